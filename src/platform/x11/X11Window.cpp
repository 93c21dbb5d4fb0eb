// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/x11/X11Window.h"

#include <QGuiApplication>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tolka::x11 {

namespace {

struct XFreeDeleter {
    void operator()(void *data) const
    {
        if (data)
            XFree(data);
    }
};

Atom atom(Display *display, const char *name)
{
    return XInternAtom(display, name, False);
}

std::vector<Atom> currentStates(Display *display, Window window, Atom netWmState)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char *raw = nullptr;
    const int status = XGetWindowProperty(display, window, netWmState, 0, 1024, False, XA_ATOM, &type, &format, &count,
                                          &remaining, &raw);
    std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
    if (status != Success || type != XA_ATOM || format != 32 || !data)
        return {};
    // Format-32 properties come back as longs, whatever the width of long.
    const auto *atoms = reinterpret_cast<const Atom *>(data.get());
    return std::vector<Atom>(atoms, atoms + count);
}

} // namespace

QByteArrayList netWmStates(const WindowManagerHints &hints)
{
    QByteArrayList states;
    if (hints.skipTaskbar)
        states << "_NET_WM_STATE_SKIP_TASKBAR";
    if (hints.skipPager)
        states << "_NET_WM_STATE_SKIP_PAGER";
    if (hints.sticky)
        states << "_NET_WM_STATE_STICKY";
    if (hints.above)
        states << "_NET_WM_STATE_ABOVE";
    return states;
}

void applyWindowManagerHints(QWindow &window, const WindowManagerHints &hints)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display *display = x11 ? x11->display() : nullptr;
    if (!display)
        return;
    // Under XWayland the compositor focuses every window it manages as it
    // maps, whatever its input hint says; a window that must not take the
    // focus bypasses it (override-redirect), which the compositor then
    // places where we say and never focuses for a utility window. XWayland
    // 23.1 and later announce themselves with an extension; Debian 12's
    // 22.1 does not, and WAYLAND_DISPLAY says it then.
    int opcode = 0, event = 0, error = 0;
    const bool xwayland = XQueryExtension(display, "XWAYLAND", &opcode, &event, &error)
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!hints.acceptsFocus && xwayland)
        window.setFlag(Qt::X11BypassWindowManagerHint);
    window.create();
    const Window id = Window(window.winId());

    const Atom netWmState = atom(display, "_NET_WM_STATE");
    std::vector<Atom> states = currentStates(display, id, netWmState);
    for (const QByteArray &name : netWmStates(hints)) {
        const Atom state = atom(display, name.constData());
        if (std::find(states.begin(), states.end(), state) == states.end())
            states.push_back(state);
    }
    XChangeProperty(display, id, netWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(states.data()), int(states.size()));

    if (hints.sticky) {
        // EWMH puts a window on every desktop with desktop number 0xFFFFFFFF;
        // the sticky state alone only pins it within one large desktop.
        const long allDesktops = 0xFFFFFFFF;
        XChangeProperty(display, id, atom(display, "_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&allDesktops), 1);
    }

    std::unique_ptr<XWMHints, XFreeDeleter> existing(XGetWMHints(display, id));
    XWMHints wmHints = existing ? *existing : XWMHints{};
    wmHints.flags |= InputHint;
    wmHints.input = hints.acceptsFocus ? True : False;
    XSetWMHints(display, id, &wmHints);
    XFlush(display);
}

} // namespace tolka::x11
