// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "insertion/PasteKeystroke.h"

// What `tolka diagnose` reports of the X server.

#include <QList>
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
    // The keycodes that send the hotkey asked about.
    QList<int> hotkeyKeycodes;
    // The window a paste would reach now, as the paste finds it.
    FocusedWindow focusedWindow;
};

// Everything over one connection.
X11Facts probeX11(const QString &hotkeyName);

} // namespace tolka
