// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/mutter/GnomeCustomShortcut.h"

namespace tolka::mutter {

QString gnomeAccelerator(const QString &hotkeyDisplayName)
{
    const QString name = hotkeyDisplayName.trimmed();
    if (name.isEmpty() || name.compare(QLatin1String("fn"), Qt::CaseInsensitive) == 0)
        return {};
    // Only ASCII letters, digits and underscores pass, so the name needs no escaping inside the
    // binding line's single quotes: "Control_R" passes, "Ctrl+F8" gives an empty string.
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('_'))
            return {};
    }
    return name;
}

QStringList gnomeCustomShortcutCommands(const QString &hotkeyDisplayName, const QStringList &existingPaths)
{
    const QString accelerator = gnomeAccelerator(hotkeyDisplayName);
    if (accelerator.isEmpty())
        return {};
    const QString path = QString::fromLatin1(gnomeCustomShortcutPath);
    QStringList paths = existingPaths;
    // gsettings replaces the whole list, so the existing paths must be written back with ours,
    // which is added once even when already present.
    if (!paths.contains(path))
        paths.append(path);
    QStringList quoted;
    for (const QString &entry : std::as_const(paths))
        quoted.append(QLatin1Char('\'') + entry + QLatin1Char('\''));
    const QString schema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:") + path;
    return {
        QStringLiteral("gsettings set org.gnome.settings-daemon.plugins.media-keys custom-keybindings \"[%1]\"")
            .arg(quoted.join(QStringLiteral(", "))),
        QStringLiteral("gsettings set %1 name 'Tolka'").arg(schema),
        QStringLiteral("gsettings set %1 command 'tolka toggle'").arg(schema),
        QStringLiteral("gsettings set %1 binding '%2'").arg(schema, accelerator),
    };
}

} // namespace tolka::mutter
