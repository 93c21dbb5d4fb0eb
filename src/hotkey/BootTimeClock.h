// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The clock that times key gestures: monotonic, nanosecond resolution, and
// still counting while the machine is suspended (CLOCK_BOOTTIME), so a tap
// made just before a suspend never pairs with a press made after resume.

#include <chrono>
#include <cstdint>

namespace tolka {

struct BootTimeClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<BootTimeClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};

using BootTimeInstant = BootTimeClock::time_point;

} // namespace tolka
