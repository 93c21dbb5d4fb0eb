// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A private D-Bus session bus for one test: dbus-daemon on a socket of its
// own, stopped when the object is dropped. DBUS_SESSION_BUS_ADDRESS names it
// for the test process and its children while it runs. QtDBus connects to
// the session bus once per process, so start it before anything uses
// QDBusConnection::sessionBus(), or connect to address() by name.

#include "EnvironmentOverride.h"
#include <QByteArray>
#include <QProcess>
#include <QString>

#include <QTemporaryDir>

#include <memory>

namespace tolka::test {

class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;

    // Starts the daemon and waits, bounded, for its address. Returns an
    // error text, or an empty string on success. Without activation the bus
    // starts no service on demand: a test that plays a desktop service
    // itself (a portal, the compositor's) then never meets the installed
    // one instead.
    // With Accessibility the bus activates one installed service only:
    // the accessibility bus's launcher (org.a11y.Bus, from at-spi2-core),
    // which GTK applications start on demand, as in a GNOME session.
    enum class Activation { Installed, None, Accessibility };
    enum class Access {
        // Only this process's user may connect, as on a desktop.
        SameUser,
        // Any user may: clients that tests run as another user (the
        // compositor's key bindings under SwayServer) reach the app.
        AnyUser,
    };
    QString start(Activation activation = Activation::Installed, Access access = Access::SameUser);
    void stop();

    QString address() const { return m_address; }

private:
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<QTemporaryDir> m_configDir;
    QString m_address;
    EnvironmentOverride m_environment;
};

} // namespace tolka::test
