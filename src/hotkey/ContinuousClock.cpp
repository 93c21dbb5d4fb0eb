/*
 * Builds the gesture clock's time point from the seconds and nanoseconds of one kernel reading.
 */
#include "hotkey/ContinuousClock.h"

#include <ctime>

namespace tolka {

ContinuousClock::time_point ContinuousClock::now() noexcept
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

} // namespace tolka
