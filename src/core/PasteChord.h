// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The key chords a paste is made with. Here, at the bottom, because the
// paste table (insertion/) names them and the backends that press the keys
// (a Wayland virtual keyboard among them, which links nothing above core)
// press them.

namespace tolka {

enum class PasteChord {
    ControlV,
    // Terminals keep Ctrl+V for the program running in them.
    ControlShiftV,
    ShiftInsert,
    ControlAltV,
};

} // namespace tolka
