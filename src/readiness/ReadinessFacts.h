// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What the system says about the things a dictation needs. Linux asks
// nobody's consent for a microphone or for synthetic keys, so each fact
// states whether the thing works right now, and why not when it does not.
// Speech recognition runs here with the installed model and needs no fact:
// it is always available.

#include "core/SharedEnums.h"

#include <QString>

namespace tolka {

enum class SoundInput {
    // No sound server answered: none is running yet (at login it may come up
    // after Tolka), or none is installed.
    Unknown,
    // A server answered, but it has no default source, or the default is only
    // the monitor of an output.
    Missing,
    // The default source is a real input.
    Ready,
};

// Whether the paste keystroke can be sent to the focused window.
struct PasteKeystrokes {
    bool available = false;
    // Why not, in words for the user ("No X display"); empty when available.
    QString reason;

    static PasteKeystrokes yes() { return {true, {}}; }
    static PasteKeystrokes no(QString why) { return {false, std::move(why)}; }
    bool operator==(const PasteKeystrokes &) const = default;
};

struct ReadinessFacts {
    SoundInput soundInput = SoundInput::Unknown;
    PasteKeystrokes pasteKeystrokes;
    bool operator==(const ReadinessFacts &) const = default;
};

// The permission rows' meaning: a server that never answered has not been
// determined, one without an input refuses, one with an input grants.
SimpleStatus microphoneStatusFor(SoundInput input);

} // namespace tolka
