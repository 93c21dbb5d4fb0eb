// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// An Xlib connection of our own, separate from Qt's, for the few requests
// Qt has no API for (XTest, the keymap, selection owners).

#include <memory>

// Xlib's own declaration; its header defines macros (None, Bool, Status)
// that break Qt headers included after it, so only sources include it.
typedef struct _XDisplay Display;

namespace tolka {

struct X11DisplayCloser {
    void operator()(Display *display) const;
};
using X11DisplayHandle = std::unique_ptr<Display, X11DisplayCloser>;

// The display named by DISPLAY, or null when none is reachable.
X11DisplayHandle openX11Display();

bool hasXTest(Display *display);

// Whether synthetic key presses can be posted: an X display is reachable
// and offers the XTest extension.
bool x11CanPostKeystrokes();

// While alive, X protocol errors (a window that vanished between two
// requests) are ignored instead of ending the process through Xlib's
// default handler. Main thread only: the handler is process-wide.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display *display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap &) = delete;
    X11ErrorTrap &operator=(const X11ErrorTrap &) = delete;

private:
    Display *m_display;
    void *m_previous;
};

} // namespace tolka
