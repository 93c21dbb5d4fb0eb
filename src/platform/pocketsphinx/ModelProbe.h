// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// PocketSphinx ends the whole process when a model it loads is damaged: its
// fatal-error path calls exit() from whichever thread is loading, and a
// truncated file can crash it outright. So a model that did not come with the
// system is loaded first in a short-lived child, the tolka executable run
// with the hidden command below, and Tolka loads it itself only once the
// child has.

#include <QString>

#include <chrono>
#include <optional>

namespace tolka {

inline constexpr char modelProbeCommand[] = "__probe-speech-model";

// The child's side: loads the model in directory. Returns the exit status,
// 0 when it loads; otherwise the library's own error is on stderr.
int runModelProbe(const QString &directory);

// The parent's side: runs program with the probe command. Nothing when the
// model loads; otherwise why not, in words for the user. Blocks the calling
// thread for up to timeout.
std::optional<QString> probeModel(const QString &program, const QString &directory,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(60));

} // namespace tolka
