// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The objects that live on the GUI thread (the coordinator, the settings,
// the readiness manager, the clipboards, the insertion service) take no
// locks: their state, their timers and their connections to the display
// server are the GUI thread's. assertOnOwnThread() at their entry points
// stops a debug build at the first call from any other thread, naming the
// function called; a release build compiles it to nothing.

#include <QObject>
#include <QThread>

namespace tolka {

// The caller is named through the compilers' builtins rather than
// std::source_location, which the fuzzers' clang lacks with Debian 12's
// libstdc++.
inline void assertOnOwnThread([[maybe_unused]] const QObject *object,
                              [[maybe_unused]] const char *function = __builtin_FUNCTION(),
                              [[maybe_unused]] const char *file = __builtin_FILE(),
                              [[maybe_unused]] int line = __builtin_LINE())
{
#ifndef QT_NO_DEBUG
    if (QThread::currentThread() != object->thread())
        qFatal("%s called on a thread other than its object's (%s:%d)", function, file, line);
#endif
}

} // namespace tolka
