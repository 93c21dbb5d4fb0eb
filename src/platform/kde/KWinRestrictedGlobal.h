// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A global of KWin's that it announces only to programs it trusts with it,
// bound once the compositor has listed its globals, and the state that came
// of it: what KWin's fake input and Plasma's window management share.
//
// KWin announces such a global only to a client whose executable is the
// Exec of an installed desktop entry listing the interface in
// X-KDE-Wayland-Interfaces, so a global that is missing may be one KWin
// keeps from this program as much as one a compositor does not have. A
// subclass binds the global and drops what it bound; this class decides
// when, and keeps the state and its reason.

#include <QObject>
#include <QString>

#include <cstdint>

namespace tolka::wayland {
class WaylandConnection;
}

namespace tolka::kde {

// The connection must outlive the object.
class KWinRestrictedGlobal : public QObject {
    Q_OBJECT

public:
    enum class State {
        // The compositor has not listed its globals yet.
        Pending,
        Ready,
        // Not offered to this program (or not KWin at all).
        NotOffered,
        // Offered in a version before what the subclass uses.
        TooOld,
        Disconnected,
    };
    Q_ENUM(State)

    ~KWinRestrictedGlobal() override;

    State state() const { return m_state; }
    bool isReady() const { return m_state == State::Ready; }
    // Why the global cannot be used, with what to do; empty when ready.
    QString reason() const;

Q_SIGNALS:
    void stateChanged(State state);

protected:
    struct Global {
        const char *interfaceName;
        // The first version with everything the subclass uses.
        uint32_t minimumVersion;
        // What the debug log calls it.
        const char *logName;
        // The reasons for NotOffered and TooOld, saying what to do.
        QString notOffered;
        QString tooOld;
    };

    KWinRestrictedGlobal(wayland::WaylandConnection &connection, Global global, QObject *parent);

    // Binds the global now or once the globals are listed. Subclasses call
    // it last in their constructors, since binding calls bind().
    void start();
    // Binds the global, offered at version `offered` (at least the
    // minimum), and sets it up; false when it could not be bound.
    virtual bool bind(uint32_t offered) = 0;
    // Drops everything bound: the connection is gone.
    virtual void release() = 0;

    wayland::WaylandConnection &connection() const { return m_connection; }

private:
    void setUp();
    void setState(State state);

    wayland::WaylandConnection &m_connection;
    const Global m_global;
    State m_state = State::Pending;
};

} // namespace tolka::kde
