// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A private headless KWin for one test: `kwin_wayland --virtual
// --no-lockscreen` on a private session bus of its own, with its own
// runtime, data and config folders, dying with the test process.
//
// The installed kwin_wayland carries a file capability (cap_sys_resource)
// that a sandbox or container cannot grant, so exec fails there with
// "Operation not permitted"; the fixture runs a plain copy (cp drops the
// capability). The copy keeps the name kwin_wayland: KWin's own Qt platform
// plugin refuses to load in a program of any other name.
//
// KWin offers its restricted globals (fake input and window management
// among them) only to a client whose executable is the Exec of an installed
// desktop entry listing them in X-KDE-Wayland-Interfaces. start() installs
// such an entry, in KWin's private data folder, for each program it is
// given, listing what Tolka's own entry (data/app.tolka.Tolka.desktop) lists.
//
// While it runs, WAYLAND_DISPLAY (an absolute path) and
// DBUS_SESSION_BUS_ADDRESS name it for the test process.

#include "EnvironmentOverride.h"
#include "SessionBus.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace tolka::test {

class KWinServer {
public:
    KWinServer();
    ~KWinServer();
    KWinServer(const KWinServer &) = delete;
    KWinServer &operator=(const KWinServer &) = delete;

    // Starts the bus and KWin, granting the app entry's interfaces to the
    // given programs (absolute paths), and waits, bounded, for KWin's
    // socket. Returns an error text, or an empty string on success.
    // With Activation::Installed the bus starts the installed services on
    // demand (the desktop portal and its KDE backend), in the session's
    // environment (see activationEnvironment()).
    QString start(const QStringList &fakeInputPrograms = {},
                  SessionBus::Activation activation = SessionBus::Activation::None);
    void stop();

    QString busAddress() const { return m_bus.address(); }
    QString socketPath() const { return m_socketPath; }
    // A client of this KWin: GTK and Qt on Wayland, the private bus. Not started.
    std::unique_ptr<QProcess> clientProcess(const QString &program, const QStringList &arguments) const;
    QString log() const;
    // The NAME=VALUE entries a Plasma session gives the services its bus
    // starts: the Wayland socket, the runtime and data folders, the desktop
    // name (which picks the portal's KDE backend) and Qt on Wayland.
    QStringList activationEnvironment() const;

private:
    SessionBus m_bus;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_socketPath;
    EnvironmentOverride m_environment;
};

} // namespace tolka::test
