// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "insertion/SignalLatch.h"

#include <functional>
#include <utility>

namespace tolka {

namespace {

QCoro::Task<> afterBound(std::shared_ptr<Timers> timers, std::chrono::milliseconds bound, std::function<void()> elapsed)
{
    co_await timers->sleep(bound);
    elapsed();
}

} // namespace

void SignalLatch::State::finish(bool bySignal)
{
    if (bySignal)
        signalled = true;
    else
        timedOut = true;
    // The handle is cleared before resuming, because the resumed coroutine may start another wait
    // and store a new one.
    if (waiting)
        std::exchange(waiting, {}).resume();
}

SignalLatch::~SignalLatch()
{
    for (const QMetaObject::Connection &connection : m_state->connections)
        QObject::disconnect(connection);
    // A wait still pending belongs to a coroutine frame being destroyed.
    m_state->waiting = {};
}

QCoro::Task<bool> SignalLatch::wait(std::shared_ptr<Timers> timers, std::chrono::milliseconds bound)
{
    // A signal stays recorded, so every wait after it returns true at once.
    if (m_state->signalled)
        co_return true;
    const auto state = m_state;
    // Without this reset, a wait after one that timed out would end immediately.
    state->timedOut = false;
    const int thisWait = ++state->waits;
    // Left to run on its own: once the latch is gone it finds nothing to
    // resume.
    afterBound(std::move(timers), bound, [weak = std::weak_ptr<State>(state), thisWait] {
        if (const auto locked = weak.lock(); locked && locked->waits == thisWait && locked->waiting)
            locked->finish(false);
    });

    struct Awaiter {
        State &state;
        bool await_ready() const noexcept { return state.signalled || state.timedOut; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { state.waiting = handle; }
        bool await_resume() const noexcept { return state.signalled; }
    };
    co_return co_await Awaiter{*state};
}

} // namespace tolka
