// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Awaitable delays on the calling thread's event loop. Behind an interface so
// tests can advance time by hand instead of waiting it out.

#include <QCoroTask>

#include <chrono>
#include <memory>

namespace tolka {

class Timers {
public:
    virtual ~Timers() = default;
    // Resumes the awaiting coroutine on its own thread after the delay.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds delay) = 0;
};

// Qt timers on the event loop, precise to the millisecond: a sleep never
// ends before its delay has passed.
std::shared_ptr<Timers> systemTimers();

} // namespace tolka
