// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Remembers that a signal was emitted, from the moment it is created, and
// lets a coroutine wait for that with a bound. Created before the action
// that leads to the signal, so an emission that comes before the wait
// begins is not lost. A signal from an object on the same thread resumes the
// waiting coroutine during its emission; the bound runs on the given timers.

#include "core/Timers.h"

#include <QObject>

#include <chrono>
#include <coroutine>
#include <memory>
#include <vector>

namespace tolka {

class SignalLatch {
public:
    template <typename Sender, typename Signal>
    SignalLatch(Sender *sender, Signal signal) : m_state(std::make_shared<State>())
    {
        alsoOn(sender, signal);
    }
    // Another signal that sets the latch as well.
    template <typename Sender, typename Signal>
    void alsoOn(Sender *sender, Signal signal)
    {
        m_state->connections.push_back(
            QObject::connect(sender, signal, sender, [state = std::weak_ptr<State>(m_state)] {
                if (const auto locked = state.lock())
                    locked->finish(true);
            }));
    }
    ~SignalLatch();
    SignalLatch(const SignalLatch &) = delete;
    SignalLatch &operator=(const SignalLatch &) = delete;

    bool isSet() const { return m_state->signalled; }
    // True once the signal has come, false when the bound passed first.
    QCoro::Task<bool> wait(std::shared_ptr<Timers> timers, std::chrono::milliseconds bound);

private:
    struct State {
        std::vector<QMetaObject::Connection> connections;
        std::coroutine_handle<> waiting;
        bool signalled = false;
        bool timedOut = false;
        // Which wait a bound belongs to, so an earlier one cannot end a
        // later wait.
        int waits = 0;
        void finish(bool bySignal);
    };
    std::shared_ptr<State> m_state;
};

} // namespace tolka
