// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Where the hotkey's edges come from: "the hotkey went down" and "went up",
// delivered on the main thread. A backend only translates what its system
// gives (XInput raw key events, a D-Bus call from a compositor binding) into
// these two edges; the gesture rules and timers live in GlobalHotkeyManager
// and are the same for every source. A source only reports; it never grabs
// or consumes a key.

#include <QString>

#include <functional>

namespace tolka {

enum class HotkeyEdge { Pressed, Released };

class KeySource {
public:
    using EdgeHandler = std::function<void(HotkeyEdge)>;

    struct StartResult {
        bool works = false;
        // Why the source cannot deliver edges; empty when it works.
        QString reason;
    };

    virtual ~KeySource() = default;

    // A short fixed name for the log ("x11", "dbus").
    virtual QString name() const = 0;

    // Starts delivering edges to the handler on the calling (main) thread
    // until the source is destroyed. Called once. A source should report
    // only changes, but the manager tolerates a repeated edge.
    virtual StartResult start(EdgeHandler handler) = 0;
};

} // namespace tolka
