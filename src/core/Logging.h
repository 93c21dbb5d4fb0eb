#pragma once

// The program's logging categories, named after the application id, and the
// privacy rule for message arguments. Debug lines are off unless enabled
// through QT_LOGGING_RULES (for example "app.tolka.Tolka.*.debug=true").

#include <QLoggingCategory>
#include <QString>

namespace tolka {

inline constexpr char applicationId[] = "app.tolka.Tolka";

Q_DECLARE_LOGGING_CATEGORY(generalLog)
Q_DECLARE_LOGGING_CATEGORY(hotkeyLog)
Q_DECLARE_LOGGING_CATEGORY(speechLog)
Q_DECLARE_LOGGING_CATEGORY(textLog)
Q_DECLARE_LOGGING_CATEGORY(platformLog)

// A message argument that is not public: "<private>" unless the user opted
// in with TOLKA_LOG_PRIVATE=1.
QString privateArg(const QString &value);

// Whether private arguments are printed.
bool privateLoggingEnabled();

} // namespace tolka
