// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A private sway for one test: headless, software-rendered, no input
// devices and no XWayland unless asked for, with its own runtime directory, so its socket is
// the only one there and nothing reaches the developer's session.
// WAYLAND_DISPLAY is set for the test process, as an absolute path, while
// it runs.
//
// Sway refuses to run as root. When the tests run as root (as CI does) the
// compositor and every client started through clientProcess() run as an
// unprivileged user, "tolka-test", made on first use and reused after
// (never removed, since tests running side by side share it). The runtime
// directory (0700) belongs to that user. The test process itself stays
// root and connects through the absolute socket path, which root may open
// in another user's directory; its in-process clients (the code under test)
// therefore need no change of user.

#include "EnvironmentOverride.h"
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace tolka::test {

class SwayServer {
public:
    SwayServer();
    ~SwayServer();
    SwayServer(const SwayServer &) = delete;
    SwayServer &operator=(const SwayServer &) = delete;

    // Starts sway with the given lines added to its configuration and waits,
    // bounded, until it has run its configuration. Returns an error text, or
    // an empty string on success. "@SCRATCH@" in the lines stands for
    // scratchDir().
    struct Options {
        // XWayland started with the compositor; xDisplay() names it.
        bool xwayland = false;
        // NAME=VALUE entries for the compositor's environment, which the
        // programs its bindings run inherit.
        QStringList environment;
    };
    QString start(const QString &extraConfig = {}) { return start(extraConfig, Options{}); }
    QString start(const QString &extraConfig, const Options &options);
    void stop();
    bool isRunning() const;

    // SIGSTOP and SIGCONT: a compositor that accepts connections but never
    // answers, as when it hangs. False when its process was not found.
    bool freeze();
    bool thaw();

    // XWayland's display name (":1"), when started with it.
    QString xDisplay() const { return m_xDisplay; }
    // The absolute path of the compositor's socket.
    QString socketPath() const { return m_socketPath; }
    // A folder the compositor's user may write, for files the test and its
    // clients exchange.
    QString scratchDir() const;
    // The user clients run as; empty when the tests do not run as root.
    static QString clientUser();

    // A process that runs program as the compositor's user in its session:
    // a clean environment with WAYLAND_DISPLAY, XDG_RUNTIME_DIR and HOME set,
    // GTK on Wayland, plus the given NAME=VALUE entries. Not started.
    std::unique_ptr<QProcess> clientProcess(const QString &program, const QStringList &arguments,
                                            const QStringList &environment = {}) const;
    // A path the compositor's user can run a test helper from: as root, a
    // copy in the fixture's folder, since the build tree may sit in a folder
    // only root can enter; otherwise the path itself. Empty on failure.
    QString stageExecutable(const QString &path) const;
    // Runs a short client to its end while the event loop keeps running (so
    // clients in the test process go on serving it). Returns its exit code,
    // or -1 when it did not finish within the bound (it is killed then).
    int runClient(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
                  const QByteArray &input = {}, int timeoutMs = 10000) const;

    // The compositor's log, for failure messages.
    QString log() const;

private:
    // Makes sure the unprivileged user exists; an error text or empty.
    static QString ensureClientUser();
    QString handOver(const QString &path) const;
    // sway's own process id (under runuser, that process's child); 0 when
    // it is not running.
    qint64 compositorPid() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_runtimeDir;
    QString m_socketPath;
    QString m_xDisplay;
    EnvironmentOverride m_environment;
};

} // namespace tolka::test
