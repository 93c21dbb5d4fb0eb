#include "core/Timers.h"

#include <QCoroTimer>

namespace tolka {

namespace {

class SystemTimers final : public Timers {
public:
    QCoro::Task<> sleep(std::chrono::milliseconds delay) override { co_await QCoro::sleepFor(delay); }
};

} // namespace

std::shared_ptr<Timers> systemTimers()
{
    static const auto timers = std::make_shared<SystemTimers>();
    return timers;
}

} // namespace tolka
