// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/Timers.h"

#include <QCoroTimer>
#include <QTimer>

namespace tolka {

namespace {

class SystemTimers final : public Timers {
public:
    QCoro::Task<> sleep(std::chrono::milliseconds delay) override
    {
        // The delays awaited here are fixed gesture and paste timings (a
        // 150 ms hold, 15 and 65 ms paste waits, a 3 s error card). Qt's
        // default coarse timers may fire up to 5% early or late, which moves
        // a 150 ms hold anywhere from 143 to 158 ms; precise timers never
        // fire before the delay has passed.
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        timer.start(delay);
        co_await qCoro(&timer).waitForTimeout();
    }
};

} // namespace

std::shared_ptr<Timers> systemTimers()
{
    static const auto timers = std::make_shared<SystemTimers>();
    return timers;
}

} // namespace tolka
