// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// An awaitable that suspends until resumeAll(), which resumes every waiter
// at once on the calling thread. Lets fakes hold a coroutine and let it go
// synchronously, without going through the event loop.

#include <coroutine>
#include <vector>

namespace tolka::test {

class Waiters {
public:
    struct Awaiter {
        Waiters &waiters;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { waiters.m_handles.push_back(handle); }
        void await_resume() const noexcept { }
    };

    Awaiter wait() { return Awaiter{*this}; }
    void resumeAll()
    {
        auto handles = std::move(m_handles);
        m_handles.clear();
        for (auto handle : handles)
            handle.resume();
    }
    bool empty() const { return m_handles.empty(); }

private:
    std::vector<std::coroutine_handle<>> m_handles;
};

} // namespace tolka::test
