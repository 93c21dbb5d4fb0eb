// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What a window of the app asks of the window manager beyond Qt's window
// flags. The app lives in the tray, so none of its windows belongs in the
// taskbar or the pager.

#include <functional>

class QWindow;

namespace tolka {

struct WindowManagerHints {
    bool skipTaskbar = true;
    bool skipPager = true;
    // On every workspace.
    bool sticky = false;
    bool above = false;
    bool acceptsFocus = true;
};

// Applies the hints before the window is first shown. A platform without
// such hints does nothing.
using ApplyWindowHints = std::function<void(QWindow &, const WindowManagerHints &)>;

} // namespace tolka
