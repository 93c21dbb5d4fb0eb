#pragma once

// Whether a Wayland toplevel's app_id belongs to a terminal emulator, which
// pastes with Ctrl+Shift+V and keeps Ctrl+V for the program running in it.
// The one list of terminal app_ids; the X11 side matches WM_CLASS names.

#include <QString>

namespace tolka::wayland {

bool isTerminalAppId(const QString &appId);

} // namespace tolka::wayland
