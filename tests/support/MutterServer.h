#pragma once

// A private headless Mutter for one test: `mutter --headless --wayland
// --no-x11 --virtual-monitor 1024x768` on a private session bus of its own
// (which activates no installed service but the accessibility bus's
// launcher, as a GNOME session does) and in a runtime directory of its own. While it runs, DBUS_SESSION_BUS_ADDRESS, WAYLAND_DISPLAY and
// XDG_RUNTIME_DIR name them for the test process and its children. Mutter
// runs as whoever runs the test (root included) and dies with the test
// process, so a crashed test leaves no compositor behind.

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
    MutterServer();
    ~MutterServer();
    MutterServer(const MutterServer &) = delete;
    MutterServer &operator=(const MutterServer &) = delete;

    // Starts the bus and Mutter, and waits, bounded, until Mutter owns its
    // remote-desktop name and has made its Wayland socket. Returns an error
    // text, or an empty string on success. Start it before anything in the
    // process uses QDBusConnection::sessionBus().
    QString start();
    void stop();

    QString busAddress() const { return m_bus.address(); }
    QString socketPath() const { return m_socketPath; }
    // A client of this Mutter: GTK on Wayland, the private bus, no
    // accessibility bus (NO_AT_BRIDGE=1; remove it from the process's
    // environment for a client that should join it). Not started.
    std::unique_ptr<QProcess> clientProcess(const QString &program, const QStringList &arguments) const;
    QString log() const;

private:
    SessionBus m_bus;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_socketPath;
    EnvironmentOverride m_environment;
};

} // namespace tolka::test
