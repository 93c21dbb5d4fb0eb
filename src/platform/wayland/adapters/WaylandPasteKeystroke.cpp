// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/wayland/adapters/WaylandPasteKeystroke.h"

#include "platform/wayland/WaylandLog.h"
#include "platform/wayland/WaylandSession.h"
#include "platform/wayland/WaylandVirtualKeyboard.h"

namespace tolka::wayland {

// Sends paste chords through the session's virtual keyboard and answers questions about readiness
// and focus by asking the session on each call. The session must not be null, as it is used
// unchecked. The one state kept here is whether the hotkey is down, which setHotkeyHeld() updates
// and modifiersHeld() reports.
WaylandPasteKeystroke::WaylandPasteKeystroke(std::shared_ptr<WaylandSession> session, QObject *parent)
    : PasteKeystroke(parent), m_session(std::move(session))
{ }

bool WaylandPasteKeystroke::isTrusted()
{
    return m_session->keyboard().isReady();
}

bool WaylandPasteKeystroke::modifiersHeld()
{
    return m_hotkeyHeld;
}

void WaylandPasteKeystroke::setHotkeyHeld(bool held)
{
    // Compared before the flag is overwritten, so only a change from held to not held counts; a
    // repeated false announces nothing.
    const bool released = m_hotkeyHeld && !held;
    m_hotkeyHeld = held;
    // Emitted after the flag is stored, so a directly connected slot that asks modifiersHeld()
    // gets false.
    if (released)
        Q_EMIT modifiersReleased();
}

QStringList WaylandPasteKeystroke::focusedApplication()
{
    const QString appId = m_session->toplevels().focusedAppId();
    return appId.isEmpty() ? QStringList() : QStringList{appId};
}

void WaylandPasteKeystroke::postPaste(tolka::PasteChord chord)
{
    WaylandVirtualKeyboard &keyboard = m_session->keyboard();
    bool posted = false;
    switch (chord) {
    case tolka::PasteChord::ControlAltV:
        // Only X11 terminals (rxvt-unicode) paste with it; a Wayland client
        // that names itself so takes the common chord.
        posted = keyboard.postPaste(tolka::PasteChord::ControlV);
        break;
    case tolka::PasteChord::ControlV:
    case tolka::PasteChord::ControlShiftV:
    case tolka::PasteChord::ShiftInsert:
        posted = keyboard.postPaste(chord);
        break;
    }
    if (!posted)
        qCWarning(waylandLog, "cannot paste: %s", qUtf8Printable(keyboard.reason()));
    else
        qCDebug(waylandLog, "pasted with %s", qUtf8Printable(tolka::describeChord(chord)));
}

} // namespace tolka::wayland
