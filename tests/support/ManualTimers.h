// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Timers whose time moves only when the test advances it, so a test of a
// three-second delay takes no time at all.

#include "core/Timers.h"

#include <QObject>

#include <chrono>
#include <vector>

namespace tolka::test {

class ManualTimers final : public Timers {
public:
    ManualTimers();
    ~ManualTimers() override;

    QCoro::Task<> sleep(std::chrono::milliseconds delay) override;

    // Moves time forward, resuming every sleep that falls due, in order.
    void advance(std::chrono::milliseconds by);
    std::chrono::milliseconds now() const { return m_now; }
    // Sleeps started and not yet resumed.
    int pendingCount() const;

private:
    struct Pending;
    std::vector<std::unique_ptr<Pending>> m_pending;
    std::chrono::milliseconds m_now{0};
};

} // namespace tolka::test
