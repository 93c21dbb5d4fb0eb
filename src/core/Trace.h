// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Latency tracing for the benchmarks. With TOLKA_TRACE=1 each event writes
// one line to stderr:
//     tolka-trace <CLOCK_MONOTONIC nanoseconds> <event> [detail]
// Events name the steps of a dictation ("hotkey-down", "capture-started",
// "paste-keystroke", ...). Details never carry dictated text.

#include <QString>

namespace tolka {

bool tracingEnabled();
void trace(const char *event, const QString &detail = QString());

} // namespace tolka
