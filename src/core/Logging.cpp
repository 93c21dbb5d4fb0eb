// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/Logging.h"

namespace tolka {

// Private strings all funnel into the QString overload of logArg, which checks the environment on
// each call.
bool privateLoggingEnabled()
{
    // Only the exact value 1 opts in; "true" or an unset variable keeps strings hidden.
    return qEnvironmentVariable("TOLKA_LOG_PRIVATE") == QLatin1String("1");
}

QString logArg(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString logArg(const QString &value)
{
    return privateLoggingEnabled() ? value : QStringLiteral("<private>");
}

QString logArg(const char *value)
{
    return logArg(QString::fromUtf8(value));
}

QString privateArg(const QString &value)
{
    return logArg(value);
}

QString publicArg(const QString &value)
{
    return value;
}

} // namespace tolka
