// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Key names as the hotkey setting holds them: X keysym names ("Control_R",
// "F13"), with "fn" for XF86Fn. Uses the application's own X connection.

#include "hotkey/HotkeyUsability.h"

#include <QString>

class QKeyEvent;

namespace tolka::x11 {

// The name of the keysym a key event carried; empty for a keysym without a
// name.
QString hotkeyNameForKeysym(quint32 keysym);

// The name of the key a Qt key event came from: the first keysym of its X
// keycode, which is what the key source matches (Qt's own keysym for the
// event follows the keyboard's state instead, and may name the other
// Control key).
QString hotkeyNameForKey(const QKeyEvent &event);

// Whether the named hotkey can work here: a keysym name that some key of
// the current keymap sends, on a server with the XInput extension to watch
// it by.
HotkeyUsability hotkeyUsability(const QString &hotkeyName);

} // namespace tolka::x11
