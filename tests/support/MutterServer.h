// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A private headless Mutter for one test: `mutter --headless --wayland
// --no-x11 --virtual-monitor 1024x768` on a private session bus of its own
// (which activates no installed service but the accessibility bus's
// launcher, as a GNOME session does) and in a runtime directory of its own. While it runs, DBUS_SESSION_BUS_ADDRESS, WAYLAND_DISPLAY and
// XDG_RUNTIME_DIR name them for the test process and its children. Mutter
// runs as whoever runs the test (root included) and dies with the test
// process, so a crashed test leaves no compositor behind.
//
// Or GNOME Shell on the same Mutter, as Debian's GNOME desktop runs it:
// `gnome-shell --headless --wayland --no-x11 --virtual-monitor 1024x768`,
// with what it needs of a session beside it. It starts IBus itself (and
// hands every key to it), keeps its settings in a dconf of the fixture's own
// (dconf-service on the private bus, files in the fixture's folder), takes a
// second private bus for the system bus it wants, and starts in the
// overview, which the fixture leaves before start() returns, so new windows
// get the focus.

#include "EnvironmentOverride.h"
#include "SessionBus.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace tolka::test {

class MutterServer {
public:
    enum class Compositor { Mutter, GnomeShell };
    explicit MutterServer(Compositor compositor = Compositor::Mutter);
    ~MutterServer();
    MutterServer(const MutterServer &) = delete;
    MutterServer &operator=(const MutterServer &) = delete;

    // Starts the bus and Mutter, and waits, bounded, until Mutter owns its
    // remote-desktop name and has made its Wayland socket (and GNOME Shell
    // has left its overview). Returns an error
    // text, or an empty string on success. Start it before anything in the
    // process uses QDBusConnection::sessionBus().
    QString start();
    void stop();

    QString busAddress() const { return m_bus.address(); }
    QString socketPath() const { return m_socketPath; }
    // A client of this Mutter: GTK on Wayland, the private bus, no
    // accessibility bus (NO_AT_BRIDGE=1; remove it from the process's
    // environment for a client that should join it). Not started.
    // Under GNOME Shell it also shares the shell's settings and IBus (its
    // home and XDG folders are the fixture's).
    std::unique_ptr<QProcess> clientProcess(const QString &program, const QStringList &arguments) const;
    // Runs gsettings on the compositor's settings; its exit code, or -1 when
    // it did not finish in time. GNOME Shell only.
    int gsettings(const QStringList &arguments) const;
    Compositor compositor() const { return m_compositor; }
    QString log() const;

private:
    QString startGnomeShellSession(QProcessEnvironment &environment);
    QString leaveOverview();
    QProcessEnvironment sessionEnvironment() const;

    Compositor m_compositor;
    // GNOME Shell's stand-in for the system bus; started before the session
    // bus, so that one's address is the process's session bus.
    SessionBus m_systemBus;
    std::unique_ptr<QProcess> m_settings;
    SessionBus m_bus;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_socketPath;
    EnvironmentOverride m_environment;
};

} // namespace tolka::test
