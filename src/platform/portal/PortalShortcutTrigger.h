// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The preferred trigger Tolka asks the GlobalShortcuts portal for, from the
// hotkey's name in the settings (an X keysym name such as "F8" or
// "Control_R"). The portal's trigger strings follow the XDG shortcuts
// format: optional modifiers joined by "+" (CTRL, ALT, SHIFT, NUM, LOGO),
// then a keysym name. "fn" is handled by the keyboard's firmware and never
// reaches the desktop, so it has no trigger; nor has an empty name, or one
// with characters no keysym name has. The desktop may still choose another
// key, or none, and the user can change it in its settings.

#include <QString>

#include <optional>

namespace tolka::portal {

std::optional<QString> preferredTrigger(const QString &hotkeyDisplayName);

} // namespace tolka::portal
