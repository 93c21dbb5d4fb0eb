// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/x11/X11Diagnostics.h"

#include "platform/x11/X11Display.h"
#include "platform/x11/X11KeySource.h"
#include "platform/x11/X11PasteKeystroke.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace tolka {

X11Facts probeX11(const QString &hotkeyName)
{
    X11Facts facts;
    facts.displayName = qEnvironmentVariable("DISPLAY");
    const X11DisplayHandle display = openX11Display();
    if (!display)
        return facts;
    facts.displayReachable = true;
    int opcode = 0;
    int event = 0;
    int error = 0;
    if (XQueryExtension(display.get(), "XInputExtension", &opcode, &event, &error)) {
        // The server answers with the highest version it has, at most the
        // one asked for.
        int major = 2;
        int minor = 4;
        if (XIQueryVersion(display.get(), &major, &minor) == Success) {
            facts.xinputMajor = major;
            facts.xinputMinor = minor;
        }
    }
    facts.xtest = hasXTest(display.get());
    facts.hotkeyKeycodes = x11HotkeyKeycodes(display.get(), hotkeyName);
    facts.focusedWindow = x11FocusedWindow(display.get());
    return facts;
}

} // namespace tolka
