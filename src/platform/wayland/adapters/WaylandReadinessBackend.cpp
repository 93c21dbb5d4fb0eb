// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/wayland/adapters/WaylandReadinessBackend.h"

#include "platform/wayland/OneShotWaiter.h"
#include "platform/wayland/WaylandSession.h"

#include <QCoroSignal>

namespace tolka::wayland {

PasteKeystrokes waylandPasteKeystrokes(const QString &keyboardProblem, bool dataControlOffered)
{
    if (!keyboardProblem.isEmpty())
        return PasteKeystrokes::no(QStringLiteral("No virtual keyboard: %1").arg(keyboardProblem));
    if (!dataControlOffered)
        return PasteKeystrokes::no(QStringLiteral("The compositor offers no clipboard access (wlr data-control)"));
    return PasteKeystrokes::yes();
}

WaylandReadinessBackend::WaylandReadinessBackend(std::shared_ptr<WaylandSession> session,
                                                 std::shared_ptr<ReadinessBackend> soundSide,
                                                 std::chrono::milliseconds compositorBound)
    : m_session(std::move(session)), m_soundSide(std::move(soundSide)), m_compositorBound(compositorBound)
{ }

QCoro::Task<ReadinessFacts> WaylandReadinessBackend::check()
{
    // Copies, so a check still running when the backend goes away reads
    // nothing of it.
    const auto session = m_session;
    const auto bound = m_compositorBound;
    ReadinessFacts facts = co_await m_soundSide->check();
    // At start the compositor may not have answered about the keyboard yet.
    WaylandVirtualKeyboard &keyboard = session->keyboard();
    if (keyboard.state() == WaylandVirtualKeyboard::State::Pending) {
        OneShotWaiter waiter(bound);
        QObject::connect(&keyboard, &WaylandVirtualKeyboard::stateChanged, &waiter, [&waiter] { waiter.finish(true); });
        co_await qCoro(&waiter, &OneShotWaiter::finished);
    }
    // A compositor without what the Wayland backend needs leaves the paste
    // to the other backend, whose fact stands then.
    if (keyboard.isReady() && session->clipboard().isAvailable())
        facts.pasteKeystrokes = PasteKeystrokes::yes();
    else if (!facts.pasteKeystrokes.available)
        facts.pasteKeystrokes = waylandPasteKeystrokes(keyboard.reason(), session->clipboard().isAvailable());
    co_return facts;
}

std::optional<QString> WaylandReadinessBackend::openSoundSettings()
{
    return m_soundSide->openSoundSettings();
}

} // namespace tolka::wayland
