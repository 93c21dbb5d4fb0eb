// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "hotkey/FnGestureRecognizer.h"

namespace tolka {

FnPressOutcome FnGestureRecognizer::handlePress(BootTimeInstant now)
{
    if (m_activeMode == ActiveMode::Toggle) {
        // The arming and the hold flag stay: this press's own release arms
        // the next double tap.
        m_activeMode.reset();
        return {FnGestureAction::HotkeyUp, false};
    }
    if (m_lastReleaseTime && now - *m_lastReleaseTime <= m_doubleTapWindow) {
        m_lastReleaseTime.reset();
        m_awaitingHoldConfirmation = false;
        m_activeMode = ActiveMode::Toggle;
        return {FnGestureAction::HotkeyDown, false};
    }
    m_awaitingHoldConfirmation = true;
    return {FnGestureAction::None, true};
}

bool FnGestureRecognizer::handleRelease(BootTimeInstant now)
{
    m_lastReleaseTime = now;
    m_awaitingHoldConfirmation = false;
    if (m_activeMode == ActiveMode::Hold) {
        m_activeMode.reset();
        return true;
    }
    return false;
}

bool FnGestureRecognizer::confirmHold()
{
    if (!m_awaitingHoldConfirmation || m_activeMode)
        return false;
    m_awaitingHoldConfirmation = false;
    m_activeMode = ActiveMode::Hold;
    return true;
}

} // namespace tolka
