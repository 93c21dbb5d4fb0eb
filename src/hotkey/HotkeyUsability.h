// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Whether the hotkey the settings name can start a dictation on this
// session, and if not, why: a name that is no key at all, a key that no key
// of this keyboard sends (most PC keyboards keep Fn to themselves), or a
// session that cannot watch the keyboard. Found by the platform's backend;
// told to the user by the popup.

#include <QString>

namespace tolka {

struct HotkeyUsability {
    enum class State { Works, NotAKeyName, NoKeySendsIt, CannotWatchKeys };

    State state = State::Works;
    // The hotkey's name as the settings hold it.
    QString hotkeyName;

    bool works() const { return state == State::Works; }
    friend bool operator==(const HotkeyUsability &, const HotkeyUsability &) = default;
};

// How the hotkey reaches Tolka. Where the desktop reports only the key's
// press (a custom shortcut running `tolka toggle`, as on GNOME before 48),
// each press starts or stops a recording and there is no hold.
enum class HotkeyGestures { HoldOrDoubleTap, PressToToggle };

} // namespace tolka
