// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/kde/KWinRestrictedGlobal.h"

#include "platform/kde/KdeLog.h"
#include "platform/wayland/WaylandConnection.h"

namespace tolka::kde {

// Carries a restricted global from Pending to Ready, or to the state that says why it cannot be
// used. start() waits for the list of globals if need be, setUp() checks the offered version and
// hands over to the subclass's bind(), and setState() logs and signals each change. A disconnect
// goes through release() first.
KWinRestrictedGlobal::KWinRestrictedGlobal(wayland::WaylandConnection &connection, Global global, QObject *parent)
    : QObject(parent), m_connection(connection), m_global(std::move(global))
{ }

KWinRestrictedGlobal::~KWinRestrictedGlobal()
{
    // The subclass has destroyed its objects by now; KWin hears of it here.
    if (m_connection.isAlive())
        m_connection.flush();
}

// With the globals already listed, setUp() runs inside the subclass's constructor and stateChanged
// goes out before a caller can connect, so read state() after construction.
void KWinRestrictedGlobal::start()
{
    connect(&m_connection, &wayland::WaylandConnection::disconnected, this, [this] {
        // Released before the state changes, so slots on stateChanged find nothing still bound.
        release();
        setState(State::Disconnected);
    });
    if (m_connection.hasGlobals())
        setUp();
    else
        connect(&m_connection, &wayland::WaylandConnection::globalsReady, this, &KWinRestrictedGlobal::setUp,
                Qt::SingleShotConnection);
}

QString KWinRestrictedGlobal::reason() const
{
    switch (m_state) {
    case State::Ready:
        return {};
    case State::Pending:
        return QStringLiteral("the compositor has not answered yet");
    case State::NotOffered:
        return m_global.notOffered;
    case State::TooOld:
        return m_global.tooOld;
    case State::Disconnected:
        return QStringLiteral("the connection to the compositor was lost");
    }
    return {};
}

void KWinRestrictedGlobal::setUp()
{
    const uint32_t offered = m_connection.offeredVersion(m_global.interfaceName);
    // Version 0 means not announced; tested first, because it is also below the minimum and would
    // pass for TooOld.
    if (offered == 0) {
        setState(State::NotOffered);
        return;
    }
    if (offered < m_global.minimumVersion) {
        setState(State::TooOld);
        return;
    }
    if (!bind(offered)) {
        setState(State::NotOffered);
        return;
    }
    // Sends the requests that bind() queued.
    m_connection.flush();
    setState(State::Ready);
}

void KWinRestrictedGlobal::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    qCDebug(kdeLog, "%s: %s", m_global.logName,
            qUtf8Printable(reason().isEmpty() ? QStringLiteral("ready") : reason()));
    Q_EMIT stateChanged(state);
}

} // namespace tolka::kde
