// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The commands' standard input and output, with every failure reported.
//
// A command started with a standard stream closed would otherwise have its
// first opened file land on that descriptor: the settings file read as the
// transcript, or the transcript written into a model file. claim() puts
// /dev/null there and remembers the stream as closed, so reading or writing
// it is an error instead.

#include <QByteArray>
#include <QString>

#include <optional>

namespace tolka::app {

// First thing in main, before anything opens a file.
void claimStandardStreams();

// For a command: a reader that went away (a closed pipe) becomes a write
// error to report, not SIGPIPE ending the command in silence. Not for the
// desktop app, whose children would inherit the ignored signal.
void reportBrokenPipes();

// All of standard input; nothing, with the reason in *error, when it is
// closed, a directory, or a read fails.
std::optional<QByteArray> readStandardInput(QString *error);

// Writes and flushes; false, with the reason in *error, when standard
// output is closed or the write fails (a full disk, /dev/full, a closed
// pipe).
bool writeStandardOutput(const QByteArray &bytes, QString *error);

// Flushes what printf and friends wrote; false, with the reason, when any
// of it failed.
bool flushStandardOutput(QString *error);

// Strict UTF-8: nothing for malformed input, as a dictation's text is
// never anything but Unicode.
std::optional<QString> decodeUtf8(const QByteArray &bytes);

} // namespace tolka::app
