// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ManualTimers.h"

#include "DirectResume.h"

#include <algorithm>

namespace tolka::test {

// Held by pointer so its address stays the same when the vector grows, because a suspended sleep()
// still waits on its `wakeup`.
struct ManualTimers::Pending {
    std::chrono::milliseconds deadline;
    Waiters wakeup;
    bool fired = false;
};

ManualTimers::ManualTimers() = default;
ManualTimers::~ManualTimers() = default;

QCoro::Task<> ManualTimers::sleep(std::chrono::milliseconds delay)
{
    auto pending = std::make_unique<Pending>();
    pending->deadline = m_now + delay;
    Waiters *wakeup = &pending->wakeup;
    m_pending.push_back(std::move(pending));
    co_await wakeup->wait();
}

void ManualTimers::advance(std::chrono::milliseconds by)
{
    const auto target = m_now + by;
    for (;;) {
        // Fired entries stay in the list but sort last, so the minimum is the earliest sleep still
        // waiting.
        auto due = std::min_element(m_pending.begin(), m_pending.end(), [](const auto &a, const auto &b) {
            if (a->fired != b->fired)
                return !a->fired;
            return a->deadline < b->deadline;
        });
        if (due == m_pending.end() || (*due)->fired || (*due)->deadline > target)
            break;
        // Time steps to each deadline before resuming. In advance(500) from 0, a sleep due at 100
        // that leads to a new sleep of 200 has that one fire at 300, in the same call.
        m_now = (*due)->deadline;
        (*due)->fired = true;
        (*due)->wakeup.resumeAll();
    }
    m_now = target;
}

int ManualTimers::pendingCount() const
{
    return int(std::count_if(m_pending.begin(), m_pending.end(), [](const auto &p) { return !p->fired; }));
}

} // namespace tolka::test
