// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What the commands share on their command lines: the cleanup options of
// `tolka clean` and `tolka transcribe`, one way of reporting a usage error,
// and printing help.

#include "cleanup/TranscriptCleaner.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolka::app {

// The help lines for the options addCleanupOptions() adds.
extern const char cleanupOptionsHelp[];

// --ai, --no-ai, --concise, --no-concise, --tone TONE, --word WORD.
void addCleanupOptions(QCommandLineParser &parser);

// The stored cleanup settings with the options over them; nothing, with
// the reason in *error, when the options contradict each other or name an
// unknown tone.
std::optional<CleanupSettings> cleanupSettingsFromOptions(const QCommandLineParser &parser, QString *error);

// Parses a command's arguments (after its name); -h and --help are added.
// On failure *error says why in the commands' words ("unknown option
// '--x'").
bool parseArguments(QCommandLineParser &parser, const QString &command, const QStringList &arguments, QString *error);

// "tolka COMMAND: MESSAGE; see 'tolka COMMAND --help'" on stderr; returns
// the usage error status, 2.
int usageError(const QString &command, const QString &message);

// The help on stdout; 0, or 1 with a message when it cannot be written.
int printHelp(const QString &command, const char *help);

// "tolka COMMAND: MESSAGE" on stderr; "tolka: MESSAGE" without a command.
void printError(const QString &command, const QString &message);

} // namespace tolka::app
