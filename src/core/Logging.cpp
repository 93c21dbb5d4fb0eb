/*
 * Defines the log categories and turns message arguments into text, with the private string
 * overloads all ending in one check of the environment.
 */
#include "core/Logging.h"

namespace tolka {

Q_LOGGING_CATEGORY(generalLog, "app.tolka.Tolka.general", QtInfoMsg)
Q_LOGGING_CATEGORY(hotkeyLog, "app.tolka.Tolka.hotkey", QtInfoMsg)
Q_LOGGING_CATEGORY(speechLog, "app.tolka.Tolka.speech", QtInfoMsg)
Q_LOGGING_CATEGORY(textLog, "app.tolka.Tolka.text", QtInfoMsg)
Q_LOGGING_CATEGORY(platformLog, "app.tolka.Tolka.platform", QtInfoMsg)

bool privateLoggingEnabled()
{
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

// Without this overload a string literal would select the bool one, since a pointer converts to
// bool in preference to QString.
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
