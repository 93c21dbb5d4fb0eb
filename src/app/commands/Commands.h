// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The tolka executable's commands. Each takes the arguments after its name
// and returns the process exit status.

#include "cleanup/TranscriptCleaner.h"

#include <QCoroTask>
#include <QStringList>

#include <optional>

namespace tolka::app {

int runClean(const QStringList &arguments);
int runInsert(int &argc, char **argv, const QStringList &arguments);
int runTranscribe(const QStringList &arguments);
int runDiagnose(int &argc, char **argv, const QStringList &arguments);
// tolka model list|install|remove.
int runModel(const QStringList &arguments);
// The running app's control interface: `tolka hotkey press|release`,
// `tolka toggle`, `tolka paste-last`, `tolka history`.
int runHotkey(int &argc, char **argv, const QStringList &arguments);
int runToggle(int &argc, char **argv, const QStringList &arguments);
int runPasteLast(int &argc, char **argv, const QStringList &arguments);
int runHistory(int &argc, char **argv, const QStringList &arguments);

// Cleans as a dictation would, first asking the local language model, when
// the settings want it, whether it is there; says on stderr, under the
// command's name, when it is not.
QCoro::Task<QString> cleanForCommand(QString raw, CleanupSettings settings, QString command);

} // namespace tolka::app
