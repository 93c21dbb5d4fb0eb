// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The privacy rule for log message arguments, applied here and nowhere else:
// numbers and booleans are public, strings are "<private>" unless the user
// opted in with TOLKA_LOG_PRIVATE=1 (they may hold what the user said or
// typed). Each component declares its own logging category, "tolka.<component>",
// in a header of its own folder (hotkey/HotkeyLog.h, platform/x11/X11Log.h,
// ...); their debug lines are off unless enabled through QT_LOGGING_RULES
// (for example "tolka.*.debug=true").
//
//     qCDebug(hotkeyLog, "edge source=%s down=%s", qUtf8Printable(publicArg(name)),
//             qUtf8Printable(logArg(down)));

#include <QString>

#include <concepts>

namespace tolka {

inline constexpr char applicationId[] = "app.tolka.Tolka";

// Whether private arguments are printed.
bool privateLoggingEnabled();

// A message argument as it may be printed.
QString logArg(bool value);
template <typename T>
requires(std::integral<T> && !std::same_as<T, bool>) || std::floating_point<T> QString logArg(T value)
{
    return QString::number(value);
}
// Strings are private.
QString logArg(const QString &value);
QString logArg(const char *value);

// A string argument that is not public: "<private>" unless the user opted
// in with TOLKA_LOG_PRIVATE=1. The same as logArg(QString).
QString privateArg(const QString &value);

// A string the program chose itself (a backend's name, an enumerator), never
// one that came from the user, a file or another program: always printed.
QString publicArg(const QString &value);

} // namespace tolka
