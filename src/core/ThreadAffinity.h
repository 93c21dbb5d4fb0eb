#pragma once

// The objects that live on the GUI thread (the coordinator, the settings,
// the readiness manager, the clipboards, the insertion service) take no
// locks: their state, their timers and their connections to the display
// server are the GUI thread's. assertOnOwnThread() at their entry points
// stops a debug build at the first call from any other thread, naming the
// function called; a release build compiles it to nothing.

#include <QObject>
#include <QThread>

#include <source_location>

namespace tolka {

inline void assertOnOwnThread([[maybe_unused]] const QObject *object,
                              [[maybe_unused]] std::source_location where = std::source_location::current())
{
#ifndef QT_NO_DEBUG
    if (QThread::currentThread() != object->thread())
        qFatal("%s called on a thread other than its object's (%s:%u)", where.function_name(), where.file_name(),
               unsigned(where.line()));
#endif
}

} // namespace tolka
