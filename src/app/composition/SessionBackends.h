// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Which desktop this session runs, and the clipboard, paste keystroke and
// readiness facts that desktop gives a client. The app and the commands that
// paste (`tolka insert`) open the same backends, so both reach the focused
// window the way the session allows.

#include "hotkey/HotkeyUsability.h"

#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace tolka {
class Clipboard;
class PasteKeystroke;
class ReadinessBackend;
class X11SyntheticKeys;
namespace portal {
class PortalGlobalShortcuts;
class PortalRemoteDesktop;
} // namespace portal
namespace wayland {
class WaylandPasteKeystroke;
} // namespace wayland
} // namespace tolka

namespace tolka::app {

// Which desktop's mechanisms a Wayland session uses, from
// XDG_CURRENT_DESKTOP: KDE Plasma's, GNOME's, or else the wlroots ones.
// X11 when no compositor answers.
enum class SessionDesktop { X11, Wlroots, Kde, Gnome };
SessionDesktop sessionDesktop(const QString &currentDesktop);

struct SessionBackends {
    SessionDesktop desktop = SessionDesktop::X11;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<PasteKeystroke> keystroke;
    std::shared_ptr<ReadinessBackend> readiness;
    // PRIMARY, for the applications that paste it (xterm); an X11 selection,
    // reached through XWayland in a Wayland session.
    std::shared_ptr<Clipboard> primarySelection;
    // The Wayland paste keystroke, which learns from the control source's
    // edges whether the hotkey is still down; null off wlroots.
    std::weak_ptr<wayland::WaylandPasteKeystroke> waylandKeystroke;
    // The hotkey through the desktop portal, on KDE and GNOME when a hotkey
    // was asked for; null elsewhere.
    std::shared_ptr<portal::PortalGlobalShortcuts> shortcuts;
    // The paste keystroke's fallback through the desktop portal, on KDE and
    // GNOME; null elsewhere. The readiness follows its answers.
    std::shared_ptr<portal::PortalRemoteDesktop> remoteDesktop;
    // How the hotkey reaches Tolka: press-to-toggle on GNOME while no
    // global-shortcuts portal answers (a custom shortcut running
    // `tolka toggle`), else hold or double tap. The portal's answer comes
    // later, on the main thread.
    std::shared_ptr<std::atomic<HotkeyGestures>> gestures;
};

// Opens this session's backends. hotkeyName, when given, is the hotkey the
// desktop portal is asked to bind on KDE and GNOME; the commands watch no
// hotkey and pass none. The paste keystroke tells syntheticKeys which keys
// are its own, so the X11 key source can ignore them.
SessionBackends openSessionBackends(std::shared_ptr<X11SyntheticKeys> syntheticKeys,
                                    const std::optional<QString> &hotkeyName);

} // namespace tolka::app
