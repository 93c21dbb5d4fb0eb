// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What `tolka diagnose` says about a Wayland session: which compositor it
// is, whether Tolka's own connection gets the protocols the backends use,
// and the key-binding lines that make the compositor call Tolka for the
// hotkey. Wayland gives no client the keyboard outside its own windows, so
// on wlroots compositors the hotkey is the compositor's binding running
// `tolka hotkey press` and `tolka hotkey release`.

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>

namespace tolka::wayland {

struct SessionEnvironment {
    QString waylandDisplay; // WAYLAND_DISPLAY
    QString swaySocket; // SWAYSOCK
    QString hyprlandSignature; // HYPRLAND_INSTANCE_SIGNATURE
    QString currentDesktop; // XDG_CURRENT_DESKTOP
    static SessionEnvironment current();
};

enum class WlrCompositor { Other, Sway, Hyprland };

WlrCompositor wlrCompositor(const SessionEnvironment &environment);
// The compositor's name for the report: XDG_CURRENT_DESKTOP, else what the
// compositor's own variables say, else empty.
QString compositorName(const SessionEnvironment &environment);
// The lines for the compositor's configuration binding the hotkey (an X
// keysym name, or "fn"); empty for a compositor whose syntax we do not know.
QStringList hotkeyBindingLines(WlrCompositor compositor, const QString &hotkeyName);

struct WaylandSessionFacts {
    bool connected = false;
    // Why not connected.
    QString error;
    bool dataControl = false;
    // Empty when the virtual keyboard was made; else why not.
    QString keyboardProblem;
    bool foreignToplevels = false;
};

// Connects to the session's compositor (WAYLAND_DISPLAY) and waits, bounded,
// for its answers about each protocol.
QCoro::Task<WaylandSessionFacts> probeWaylandSession(std::chrono::milliseconds bound);

} // namespace tolka::wayland
