#pragma once

// Turns "the hotkey went down / up at this instant" into decisions to start
// or stop recording, for the two gestures: hold (down for holdThreshold,
// recording until release) and double tap (a press at most doubleTapWindow
// after a release, inclusive; recording until the next press). A plain value:
// no timer, no thread, no output of its own. Its owner filters repeats, calls
// handlePress only on an up-to-down change and handleRelease only on a
// down-to-up change, runs the hold timer when a press asks for it, and calls
// confirmHold when that timer runs out with the key still down.

#include "hotkey/ContinuousClock.h"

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

    FnPressOutcome handlePress(ContinuousInstant now);
    // True: the recording is to stop.
    bool handleRelease(ContinuousInstant now);
    // True: a recording in hold mode is to start.
    bool confirmHold();

    ContinuousClock::duration holdThreshold() const { return m_holdThreshold; }
    ContinuousClock::duration doubleTapWindow() const { return m_doubleTapWindow; }
    std::optional<ActiveMode> activeMode() const { return m_activeMode; }
    std::optional<ContinuousInstant> lastReleaseTime() const { return m_lastReleaseTime; }
    bool awaitingHoldConfirmation() const { return m_awaitingHoldConfirmation; }

private:
    ContinuousClock::duration m_holdThreshold = defaultHoldThreshold;
    ContinuousClock::duration m_doubleTapWindow = defaultDoubleTapWindow;
    std::optional<ActiveMode> m_activeMode;
    // The latest release that still arms a double tap.
    std::optional<ContinuousInstant> m_lastReleaseTime;
    bool m_awaitingHoldConfirmation = false;
};

} // namespace tolka
