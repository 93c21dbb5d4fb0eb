// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Window-manager hints through the EWMH and ICCCM properties, for what Qt's
// window flags do not cover: skipping the taskbar and the pager, being on
// every workspace, staying above, and refusing the input focus.
//
// They are written on the window before it is mapped. Qt merges its own
// _NET_WM_STATE atoms with those already there when it maps a window, and a
// window manager reads the properties as the window appears. On a platform
// other than X11 this does nothing. Under XWayland a window that refuses
// the focus also bypasses the window manager, the compositor, which would
// focus it as it maps.

#include "windowing/WindowManagerHints.h"

#include <QByteArrayList>

class QWindow;

namespace tolka::x11 {

// The _NET_WM_STATE atoms the hints ask for.
QByteArrayList netWmStates(const WindowManagerHints &hints);

void applyWindowManagerHints(QWindow &window, const WindowManagerHints &hints);

} // namespace tolka::x11
