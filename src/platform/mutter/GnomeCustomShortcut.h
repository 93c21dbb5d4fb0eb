// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// How to bind the hotkey on GNOME 43 to 47, which have no global-shortcuts
// portal: a custom keyboard shortcut that runs `tolka toggle`, set with
// gsettings. A custom shortcut fires on the key's press only, so there the
// hotkey starts and stops a hands-free recording. QtCore only; diagnose
// and the README show these lines.

#include <QString>
#include <QStringList>

namespace tolka::mutter {

// The dconf path of Tolka's custom shortcut.
inline constexpr char gnomeCustomShortcutPath[] =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/tolka/";

// The accelerator GNOME's settings take for an X keysym name ("F8" stays
// "F8", "Control_R" stays "Control_R"); empty for "fn" or a name no keysym
// has, which no custom shortcut can bind.
QString gnomeAccelerator(const QString &hotkeyDisplayName);

// The gsettings command lines, in order, that add the shortcut for the
// hotkey to the existing list (existingPaths, as `gsettings get
// org.gnome.settings-daemon.plugins.media-keys custom-keybindings` lists
// them). Empty when the hotkey cannot be bound.
QStringList gnomeCustomShortcutCommands(const QString &hotkeyDisplayName, const QStringList &existingPaths = {});

} // namespace tolka::mutter
