// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/wayland/adapters/WaylandClipboardAdapter.h"

#include "platform/wayland/WaylandSession.h"

#include <QPointer>

namespace tolka::wayland {

// Translates between the insertion's clipboard interface and the session's data-control clipboard.
// Snapshots are converted target by target in both directions, and the textSent signal is passed
// on as contentsFetched. The coroutines hold their own reference to the session and use only
// locals once they have waited.
WaylandClipboardAdapter::WaylandClipboardAdapter(std::shared_ptr<WaylandSession> session, QObject *parent)
    : Clipboard(parent), m_session(std::move(session))
{
    connect(&m_session->clipboard(), &WaylandDataControlClipboard::textSent, this,
            [this] { Q_EMIT contentsFetched(); });
}

QCoro::Task<ClipboardSnapshot> WaylandClipboardAdapter::snapshot()
{
    // The session outlives the wait even if this adapter does not.
    const std::shared_ptr<WaylandSession> session = m_session;
    const WaylandClipboardSnapshot read = co_await session->clipboard().snapshot();
    ClipboardSnapshot snapshot;
    for (const wayland::ClipboardTarget &target : read.targets)
        snapshot.append({QString::fromLatin1(target.mimeType), target.data});
    co_return snapshot;
}

void WaylandClipboardAdapter::offerText(const QString &text)
{
    m_session->clipboard().offerText(text);
}

void WaylandClipboardAdapter::restore(const ClipboardSnapshot &snapshot)
{
    WaylandClipboardSnapshot back;
    // An empty snapshot is passed back as no selection at all, not as a selection without targets.
    back.hadSelection = !snapshot.isEmpty();
    for (const tolka::ClipboardTarget &target : snapshot)
        back.targets.append({target.name.toLatin1(), target.data});
    m_session->clipboard().restore(back);
}

bool WaylandClipboardAdapter::ownsContents()
{
    return m_session->clipboard().ownsSelection();
}

QCoro::Task<bool> WaylandClipboardAdapter::holdsExactly(QString text)
{
    // Our own offer does not count as a copy by the application, so it answers false without a
    // read.
    if (ownsContents())
        co_return false;
    const std::shared_ptr<WaylandSession> session = m_session;
    const WaylandClipboardSnapshot read = co_await session->clipboard().snapshot();
    const QByteArray wanted = text.toUtf8();
    bool matches = false;
    // The whole list matters: a password manager hint after a matching text still turns the answer
    // to false.
    for (const wayland::ClipboardTarget &target : read.targets) {
        // Another Tolka pasting the same text is not the application's copy.
        if (target.mimeType == "x-kde-passwordManagerHint")
            co_return false;
        if (target.mimeType == "text/plain;charset=utf-8" || target.mimeType == "UTF8_STRING")
            matches = target.data == wanted;
    }
    co_return matches;
}

} // namespace tolka::wayland
