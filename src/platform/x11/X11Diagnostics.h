#pragma once

// What `tolka diagnose` reports of the X server.

#include <QString>

namespace tolka {

struct X11Facts {
    // DISPLAY as set; empty when unset.
    QString displayName;
    bool displayReachable = false;
    // The XInput version the server speaks, 0.0 without the extension.
    int xinputMajor = 0;
    int xinputMinor = 0;
    bool xtest = false;
};

X11Facts probeX11();

} // namespace tolka
