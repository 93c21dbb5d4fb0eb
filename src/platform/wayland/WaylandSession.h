// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Everything the Wayland backend keeps for the program's lifetime, made at
// start: the connection, and on it the clipboard, the warm virtual keyboard
// and the focused-toplevel tracker. Members are destroyed before the
// connection they were made on.

#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandDataControlClipboard.h"
#include "platform/wayland/WaylandToplevelTracker.h"
#include "platform/wayland/WaylandVirtualKeyboard.h"

#include <memory>

namespace tolka::wayland {

class WaylandSession {
public:
    // Null, with the reason in *error, when no compositor can be reached
    // at socket (empty: the one WAYLAND_DISPLAY names); the X11 backends
    // are the ones to use then.
    static std::unique_ptr<WaylandSession> open(const QString &socket, QString *error);

    WaylandConnection &connection() { return *m_connection; }
    WaylandDataControlClipboard &clipboard() { return *m_clipboard; }
    WaylandVirtualKeyboard &keyboard() { return *m_keyboard; }
    WaylandToplevelTracker &toplevels() { return *m_toplevels; }

private:
    explicit WaylandSession(std::unique_ptr<WaylandConnection> connection);

    std::unique_ptr<WaylandConnection> m_connection;
    std::unique_ptr<WaylandDataControlClipboard> m_clipboard;
    std::unique_ptr<WaylandVirtualKeyboard> m_keyboard;
    std::unique_ptr<WaylandToplevelTracker> m_toplevels;
};

} // namespace tolka::wayland
