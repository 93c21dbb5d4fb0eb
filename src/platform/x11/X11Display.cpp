// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/x11/X11Display.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tolka {

void X11DisplayCloser::operator()(Display *display) const
{
    if (display)
        XCloseDisplay(display);
}

X11DisplayHandle openX11Display()
{
    return X11DisplayHandle(XOpenDisplay(nullptr));
}

bool hasXTest(Display *display)
{
    if (!display)
        return false;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    return XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
}

bool x11CanPostKeystrokes()
{
    const auto display = openX11Display();
    return hasXTest(display.get());
}

namespace {

int ignoreXError(Display *, XErrorEvent *)
{
    // Xlib ignores this value; returning at all is what lets the process go on.
    return 0;
}

} // namespace

X11ErrorTrap::X11ErrorTrap(Display *display)
    : m_display(display), m_previous(reinterpret_cast<void *>(XSetErrorHandler(ignoreXError)))
{ }

X11ErrorTrap::~X11ErrorTrap()
{
    // Errors of the requests made while trapped arrive by this sync at the
    // latest.
    if (m_display)
        XSync(m_display, False);
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(m_previous));
}

} // namespace tolka
