// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The process locale as an identifier like "en_US", from the POSIX
// environment the way setlocale(LC_MESSAGES) reads it: LC_ALL, then
// LC_MESSAGES, then LANG. The codeset and modifier are dropped ("de_DE.UTF-8"
// is "de_DE"); the C and POSIX locales are English, "en_US".

#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>

namespace tolka {

QString localeIdentifierFromEnvironment(const QProcessEnvironment &environment);
QString processLocaleIdentifier();

} // namespace tolka
