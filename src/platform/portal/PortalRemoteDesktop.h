// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Key presses through the desktop portal's RemoteDesktop interface
// (org.freedesktop.portal.RemoteDesktop), the fallback for the paste
// keystroke where the desktop's own way is missing: KWin's fake input not
// granted to this program, or no Mutter remote-desktop interface on a GNOME
// session. Unlike those, the portal asks the user for consent in a dialog
// when the session starts.
//
// A session is made in three requests, each answered through a Request
// object: CreateSession, SelectDevices (the keyboard alone) and Start, whose
// answer waits for the user's choice in the dialog. Portal version 1 keeps
// nothing, so the user is asked once per run; from version 2 Tolka asks for
// a persistent grant and keeps the restore token the portal returns (each
// is good for one session, so every start stores the next), and the dialog
// is not shown again while the grant stands.
//
// The session is kept for the object's lifetime. When the desktop closes it
// (or the portal leaves the bus) it is opened again at the next need
// (reopenIfEnded()), in the background: whoever needs it then does not wait
// for a dialog. A refusal stands until the next run, so the user is not
// asked again and again. Everything runs on the thread that owns the object.

#include "insertion/PasteMethod.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <cstdint>

namespace tolka::portal {

inline constexpr char remoteDesktopInterface[] = "org.freedesktop.portal.RemoteDesktop";
// SelectDevices' and Start's device bits.
inline constexpr uint keyboardDevice = 1;
// SelectDevices' persist_mode: until the user revokes it.
inline constexpr uint persistUntilRevoked = 2;

// The chord's X keysyms, modifiers first: pressed in this order and
// released in the reverse.
QList<uint32_t> chordKeysyms(PasteChord chord);

class PortalRemoteDesktop final : public QObject {
    Q_OBJECT

public:
    struct Options {
        // Where the restore token is kept (portal version 2 and later);
        // empty keeps none.
        QString restoreTokenPath;
        // How long the portal may take to answer a request that asks
        // nobody.
        std::chrono::milliseconds requestBound = std::chrono::seconds(20);
        // How long the user may take to answer the consent dialog.
        std::chrono::milliseconds consentBound = std::chrono::minutes(10);
    };

    enum class Phase {
        // Not asked yet in this run.
        NotAsked,
        // The requests are on their way, or the dialog is waiting for the
        // user.
        Opening,
        Open,
        // The user (or the desktop) said no; asked again at the next run.
        Refused,
        // No portal, no RemoteDesktop, no keyboard, or no answer.
        Unavailable,
        // The desktop closed an open session; reopenIfEnded() asks again.
        Ended,
    };
    Q_ENUM(Phase)

    struct State {
        Phase phase = Phase::NotAsked;
        // Why the session cannot be used, as a sentence fragment; empty
        // while it is open.
        QString reason;
        bool works() const { return phase == Phase::Open; }
    };

    explicit PortalRemoteDesktop(QDBusConnection connection, Options options, QObject *parent = nullptr);
    // Closes an open session.
    ~PortalRemoteDesktop() override;

    // Asks for the session, through the consent dialog unless a stored
    // grant stands; completes once the portal has answered (or not within
    // the bounds). While a session is open or being opened it only reports
    // the state.
    QCoro::Task<State> open();
    // A session the desktop ended is asked for again in the background;
    // in any other state this does nothing.
    void reopenIfEnded();

    const State &state() const { return m_state; }
    bool isOpen() const { return m_state.works(); }
    // The RemoteDesktop version the portal offers; 0 until open() asked.
    uint version() const { return m_version; }
    QString sessionHandle() const { return m_sessionHandle; }

    // One keysym going down or up in the focused window. False when the
    // session is not open. The portal may handle its calls concurrently
    // (xdg-desktop-portal runs each in a thread of its own), so each key
    // event is sent once the portal has answered the one before: sent
    // together, a release could overtake its press.
    bool sendKeysym(uint32_t keysym, bool pressed);
    // The chord pressed and released.
    bool postPaste(PasteChord chord);

Q_SIGNALS:
    // open() has completed, or the session ended.
    void stateChanged();

private Q_SLOTS:
    void handleSessionClosed(const QVariantMap &details);

private:
    QCoro::Task<State> openSession();
    State finish(Phase phase, QString reason);
    void end(const QString &reason);
    void closeOnBus();
    QString readRestoreToken() const;
    void storeRestoreToken(const QString &token) const;
    void sendNextKey();

    QDBusConnection m_connection;
    Options m_options;
    State m_state{Phase::NotAsked, QStringLiteral("the remote-control session has not been asked for yet")};
    uint m_version = 0;
    QString m_sessionHandle;
    bool m_watchingService = false;
    struct KeyEvent {
        uint32_t keysym;
        bool pressed;
    };
    QList<KeyEvent> m_keys;
    bool m_keyInFlight = false;
};

} // namespace tolka::portal
