// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Launch at login through an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/app.tolka.Tolka.desktop. The entry is named for
// the app id because desktops start an autostart entry in a systemd scope
// named from its file name (app-<name>-….scope), and xdg-desktop-portal reads
// the app id from that scope.
//
// Tolka used to write autostart/tolka.desktop. The desktop starts every
// entry it finds, so launch at login is on when either file is enabled: it
// exists and does not say Hidden=true (which is how desktops switch a user's
// entry off). Registering writes the new file whole, atomically, and removes
// the old one; unregistering removes both. migrateLegacyEntry() moves an old
// entry to the new name, keeping the user's choice, and costs one stat when
// there is none.

#include "settings/AutostartService.h"

#include <QString>

namespace tolka {

class XdgAutostartEntry final : public AutostartService {
public:
    // The program the entry starts, as an absolute path.
    explicit XdgAutostartEntry(QString program);

    static QString entryPath();
    // autostart/tolka.desktop, the name before entries were named for the
    // app id.
    static QString legacyEntryPath();
    QString entryText() const;

    bool isEnabled() override;
    std::optional<QString> registerItem() override;
    std::optional<QString> unregisterItem() override;

    // Leaves no legacy entry behind: one alone is renamed as it is (an
    // enabled one stays enabled, a hidden one stays hidden); beside an entry
    // of the new name it is removed, unless it alone is enabled, in which
    // case the new entry is registered in its place. Returns the failure.
    std::optional<QString> migrateLegacyEntry();

private:
    QString m_program;
};

// The program as one argument of a desktop entry's Exec key: quoted when it
// holds a reserved character, and escaped for the key's string value.
QString desktopEntryExecArgument(const QString &program);

} // namespace tolka
