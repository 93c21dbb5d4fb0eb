// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/dbus/BindingEdgeOrder.h"

namespace tolka {

QList<HotkeyEdge> BindingEdgeOrder::arrive(HotkeyEdge edge, std::chrono::nanoseconds now)
{
    if (m_earlyRelease && now - *m_earlyRelease > m_window)
        m_earlyRelease.reset();
    if (edge == HotkeyEdge::Released) {
        if (!m_down) {
            // Passed on all the same: the hotkey manager ignores a release
            // while up, and whoever listens sees every call.
            m_earlyRelease = now;
            return {HotkeyEdge::Released};
        }
        m_down = false;
        return {HotkeyEdge::Released};
    }
    if (m_down)
        return {};
    if (m_earlyRelease) {
        m_earlyRelease.reset();
        return {HotkeyEdge::Pressed, HotkeyEdge::Released};
    }
    m_down = true;
    return {HotkeyEdge::Pressed};
}

} // namespace tolka
