// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/ProcessLocale.h"

namespace tolka {

// Picks the first non-empty locale variable, strips its suffix and normalises the rest; the
// process variant feeds in the system environment.
QString localeIdentifierFromEnvironment(const QProcessEnvironment &environment)
{
    QString value;
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        value = environment.value(QString::fromLatin1(name));
        // A variable set to nothing counts as unset.
        if (!value.isEmpty())
            break;
    }
    const qsizetype cut = value.indexOf(QRegularExpression(QStringLiteral("[.@]")));
    if (cut >= 0)
        value.truncate(cut);
    // Checked after the cut, so "C.UTF-8", by now "C", also becomes en_US.
    if (value.isEmpty() || value == QLatin1String("C") || value == QLatin1String("POSIX"))
        return QStringLiteral("en_US");
    return value.replace(QLatin1Char('-'), QLatin1Char('_'));
}

QString processLocaleIdentifier()
{
    return localeIdentifierFromEnvironment(QProcessEnvironment::systemEnvironment());
}

} // namespace tolka
