#pragma once

// Key names as the hotkey setting holds them: X keysym names ("Control_R",
// "F13"), with "fn" for XF86Fn. Uses the application's own X connection.

#include "hotkey/HotkeyUsability.h"

#include <QString>

namespace tolka::x11 {

// The name of the keysym a key event carried (Qt gives it as the event's
// native virtual key); empty for a keysym without a name.
QString hotkeyNameForKeysym(quint32 keysym);

// Whether the named hotkey can work here: a keysym name that some key of
// the current keymap sends, on a server with the XInput extension to watch
// it by.
HotkeyUsability hotkeyUsability(const QString &hotkeyName);

} // namespace tolka::x11
