// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Puts the hotkey's edges from a compositor's bindings back in order. Each
// binding runs a process of its own (`tolka hotkey press`, then `tolka
// hotkey release`), and under load the second can reach Tolka before the
// first: a quick tap then arrives as release, press, which taken as it
// came is a press that never ends (the release, coming while the key is
// up, would be dropped as a repeat).
//
// arrive() takes each edge with the time it came and returns the edges to
// pass on, in order. A release that comes while the key is up is passed on
// (a repeat, which the hotkey manager ignores) and remembered; a press
// within `window` after it is passed on followed by that release at once
// (a tap). Later than that, the waiting release is dropped: it was a
// stray one (the key was held when Tolka started). Repeated presses (a
// daemon that auto-repeats) are dropped as before.

#include "hotkey/KeySource.h"

#include <QList>

#include <chrono>
#include <optional>

namespace tolka {

class BindingEdgeOrder {
public:
    explicit BindingEdgeOrder(std::chrono::nanoseconds window = std::chrono::milliseconds(300)) : m_window(window) { }

    QList<HotkeyEdge> arrive(HotkeyEdge edge, std::chrono::nanoseconds now);

private:
    std::chrono::nanoseconds m_window;
    bool m_down = false;
    // When a release came while the key was up.
    std::optional<std::chrono::nanoseconds> m_earlyRelease;
};

} // namespace tolka
