// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Asks the sound server (PulseAudio, or PipeWire's pulse server) whether
// there is a microphone to record from. Each call connects afresh, never
// starts a server, and gives up after the bound.

#include "audio/AudioTypes.h"

#include <chrono>

namespace tolka {

enum class SoundServerState {
    // No server answered within the bound.
    NotAnswering,
    // The server answered, but its default source is missing or is only
    // the monitor of an output.
    NoInput,
    // The server has a default source that is a real input.
    HasInput,
};

// Blocks the calling thread for at most the bound; a local server answers
// in a few milliseconds.
SoundServerState probeSoundServer(std::chrono::milliseconds bound = std::chrono::milliseconds(500));

// The same probe, with the default input's format as a recording would get
// it, from the same one connection (for `tolka diagnose`).
struct SoundServerFacts {
    SoundServerState state = SoundServerState::NotAnswering;
    // Set for HasInput.
    AudioFormat inputFormat;
};
SoundServerFacts probeSoundServerFacts(std::chrono::milliseconds bound);

} // namespace tolka
