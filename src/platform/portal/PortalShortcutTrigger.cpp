// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/portal/PortalShortcutTrigger.h"

namespace tolka::portal {

std::optional<QString> preferredTrigger(const QString &hotkeyDisplayName)
{
    const QString name = hotkeyDisplayName.trimmed();
    if (name.isEmpty() || name.compare(QLatin1String("fn"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    // Keysym names are ASCII letters, digits and underscores ("F8",
    // "Control_R", "XF86AudioMute"); anything else would make the portal
    // reject the whole shortcut list.
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('_'))
            return std::nullopt;
    }
    return name;
}

} // namespace tolka::portal
