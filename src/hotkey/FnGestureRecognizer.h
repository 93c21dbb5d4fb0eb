// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Turns "the hotkey went down / up at this instant" into decisions to start
// or stop recording, for the two gestures: hold (down for holdThreshold,
// recording until release) and double tap (a press at most doubleTapWindow
// after a release, inclusive; recording until the next press). A plain value:
// no timer, no thread, no output of its own. Its owner filters repeats, calls
// handlePress only on an up-to-down change and handleRelease only on a
// down-to-up change, runs the hold timer when a press asks for it, and calls
// confirmHold when that timer runs out with the key still down.

#include "hotkey/BootTimeClock.h"

#include <chrono>
#include <optional>

namespace tolka {

// How the running recording was started.
enum class ActiveMode { Hold, Toggle };

enum class FnGestureAction { None, HotkeyDown, HotkeyUp };

struct FnPressOutcome {
    FnGestureAction decision = FnGestureAction::None;
    // The caller must start the hold-confirmation timer.
    bool beginHoldConfirmation = false;

    friend bool operator==(const FnPressOutcome &, const FnPressOutcome &) = default;
};

class FnGestureRecognizer {
public:
    static constexpr std::chrono::milliseconds defaultHoldThreshold{150};
    static constexpr std::chrono::milliseconds defaultDoubleTapWindow{300};

    FnPressOutcome handlePress(BootTimeInstant now);
    // True: the recording is to stop.
    bool handleRelease(BootTimeInstant now);
    // True: a recording in hold mode is to start.
    bool confirmHold();

    BootTimeClock::duration holdThreshold() const { return m_holdThreshold; }
    BootTimeClock::duration doubleTapWindow() const { return m_doubleTapWindow; }
    std::optional<ActiveMode> activeMode() const { return m_activeMode; }
    std::optional<BootTimeInstant> lastReleaseTime() const { return m_lastReleaseTime; }
    bool awaitingHoldConfirmation() const { return m_awaitingHoldConfirmation; }

private:
    BootTimeClock::duration m_holdThreshold = defaultHoldThreshold;
    BootTimeClock::duration m_doubleTapWindow = defaultDoubleTapWindow;
    std::optional<ActiveMode> m_activeMode;
    // The latest release that still arms a double tap.
    std::optional<BootTimeInstant> m_lastReleaseTime;
    bool m_awaitingHoldConfirmation = false;
};

} // namespace tolka
