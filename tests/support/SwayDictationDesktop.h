// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A private Wayland desktop for whole dictations, set up as the README tells
// a user: sway headless whose own bindings run `tolka hotkey press` and
// `tolka hotkey release` for F8, XWayland for the app's windows, a session
// bus, and a sound server whose default source is a pipe the test speaks
// into. F8 is held by a long-lived virtual-keyboard client, as a finger
// would. The test process has its own Wayland connection to read the
// focused toplevel and the clipboard.
//
// As root (as CI runs), sway, its bindings, XWayland and the targets run as
// the unprivileged test user; the app stays root, reaches sway through the
// socket's absolute path, is let into XWayland, and the session bus lets
// the bindings' user in.

#include "PulseServer.h"
#include "SessionBus.h"
#include "SwayServer.h"

#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandDataControlClipboard.h"
#include "platform/wayland/WaylandToplevelTracker.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <memory>

namespace tolka::test {

class SwayDictationDesktop {
public:
    static constexpr int keyF8 = 66;
    static constexpr int keyEnter = 28;

    SwayDictationDesktop();
    ~SwayDictationDesktop();

    // keyClient: the wayland_key_client test helper. An error text, or an
    // empty string when everything runs.
    QString start(const QString &keyClient);
    void stop();
    // For the tolka process: private directories, the compositor and
    // XWayland, no QT_QPA_PLATFORM (the app picks XWayland by itself),
    // tracing, and the text log's debug lines with their arguments.
    QProcessEnvironment environment() const;

    SwayServer &sway() { return m_sway; }
    PulseServer &pulse() { return m_pulse; }
    tolka::wayland::WaylandConnection &connection() { return *m_connection; }
    tolka::wayland::WaylandToplevelTracker &toplevels() { return *m_toplevels; }
    tolka::wayland::WaylandDataControlClipboard &clipboard() { return *m_clipboard; }

    // Through the key client, each confirmed by the compositor.
    bool pressF8() { return key(keyF8, true); }
    bool releaseF8() { return key(keyF8, false); }
    bool tapF8(int times);
    bool pressEnter() { return key(keyEnter, true) && key(keyEnter, false); }
    // CLOCK_MONOTONIC nanoseconds just before the last key was sent.
    qint64 lastKeySent() const { return m_lastKeySent; }

private:
    bool key(int code, bool down);

    QTemporaryDir m_home;
    SessionBus m_bus;
    PulseServer m_pulse;
    SwayServer m_sway;
    std::unique_ptr<QProcess> m_keys;
    std::unique_ptr<tolka::wayland::WaylandConnection> m_connection;
    std::unique_ptr<tolka::wayland::WaylandToplevelTracker> m_toplevels;
    std::unique_ptr<tolka::wayland::WaylandDataControlClipboard> m_clipboard;
    qint64 m_lastKeySent = 0;
};

} // namespace tolka::test
