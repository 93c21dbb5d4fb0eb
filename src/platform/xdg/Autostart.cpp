// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/xdg/Autostart.h"

#include "core/ConfigFile.h"
#include "platform/xdg/XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tolka {

XdgAutostartEntry::XdgAutostartEntry(QString program) : m_program(std::move(program))
{ }

QString XdgAutostartEntry::entryPath()
{
    return xdgConfigHome() + QStringLiteral("/autostart/app.tolka.Tolka.desktop");
}

QString XdgAutostartEntry::legacyEntryPath()
{
    return xdgConfigHome() + QStringLiteral("/autostart/tolka.desktop");
}

namespace {

// The file exists and its main group does not say Hidden=true.
bool entryEnabled(const QString &path)
{
    // Desktop entries are a few lines; one as large as a settings file is
    // not one this program wrote.
    const ConfigFileRead file = readConfigFile(path, 1024 * 1024);
    if (!file.ok())
        return false;
    bool inMainGroup = false;
    for (const QByteArray &bytes : file.data.split('\n')) {
        const QString line = QString::fromUtf8(bytes).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inMainGroup || equals < 0)
            continue;
        if (line.left(equals).trimmed() == QLatin1String("Hidden")
            && line.mid(equals + 1).trimmed() == QLatin1String("true"))
            return false;
    }
    return true;
}

std::optional<QString> removeEntry(const QString &path)
{
    QFile file(path);
    if (!file.exists() || file.remove())
        return std::nullopt;
    return QStringLiteral("cannot remove %1: %2").arg(path, file.errorString());
}

} // namespace

QString desktopEntryExecArgument(const QString &program)
{
    // freedesktop.org's desktop entry rules: an argument holding a reserved
    // character goes in double quotes, inside which ", `, $ and \ take a
    // backslash; a literal % is written %%; and the whole value is then a
    // string in which a backslash is written \\.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = program.isEmpty();
    for (QChar c : program)
        quote = quote || reserved.contains(c);

    QString argument;
    for (QChar c : program) {
        if (c == QLatin1Char('%'))
            argument += QStringLiteral("%%");
        else if (quote
                 && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')))
            argument += QLatin1Char('\\') + c;
        else
            argument += c;
    }
    if (quote)
        argument = QLatin1Char('"') + argument + QLatin1Char('"');
    return argument.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('\n'), QStringLiteral("\\n"))
        .replace(QLatin1Char('\t'), QStringLiteral("\\t"))
        .replace(QLatin1Char('\r'), QStringLiteral("\\r"));
}

QString XdgAutostartEntry::entryText() const
{
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Tolka\n"
               "Comment=On-device dictation\n"
               "Exec=%1\n"
               "Icon=app.tolka.Tolka\n"
               "Terminal=false\n"
               "NoDisplay=true\n"
               "X-GNOME-Autostart-enabled=true\n")
        .arg(desktopEntryExecArgument(m_program));
}

bool XdgAutostartEntry::isEnabled()
{
    return entryEnabled(entryPath()) || entryEnabled(legacyEntryPath());
}

std::optional<QString> XdgAutostartEntry::registerItem()
{
    const QString path = entryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot create the folder of %1").arg(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.write(entryText().toUtf8());
    if (!file.commit())
        return file.errorString();
    // The desktop would start the old entry too, outside the app's scope.
    return removeEntry(legacyEntryPath());
}

std::optional<QString> XdgAutostartEntry::unregisterItem()
{
    if (std::optional<QString> failure = removeEntry(entryPath()))
        return failure;
    return removeEntry(legacyEntryPath());
}

std::optional<QString> XdgAutostartEntry::migrateLegacyEntry()
{
    const QString legacy = legacyEntryPath();
    if (!QFileInfo::exists(legacy))
        return std::nullopt;
    const QString path = entryPath();
    if (!QFileInfo::exists(path)) {
        if (!QFile::rename(legacy, path))
            return QStringLiteral("cannot rename %1 to %2").arg(legacy, path);
        return std::nullopt;
    }
    if (entryEnabled(legacy) && !entryEnabled(path))
        return registerItem();
    return removeEntry(legacy);
}

} // namespace tolka
