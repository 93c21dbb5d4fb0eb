// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What the coordinator needs of the global hotkey: two callbacks, raised on
// the main thread, and a start that starts the key sources once.

#include <functional>

namespace tolka {

class HotkeyMonitor {
public:
    virtual ~HotkeyMonitor() = default;

    // Raised when a recording should start.
    virtual void setOnHotkeyDown(std::function<void()> callback) = 0;
    // Raised when the running recording should stop.
    virtual void setOnHotkeyUp(std::function<void()> callback) = 0;
    // Starts the key sources; a second call does nothing.
    virtual void start() = 0;
};

} // namespace tolka
