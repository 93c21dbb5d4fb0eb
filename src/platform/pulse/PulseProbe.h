#pragma once

// Asks the sound server (PulseAudio, or PipeWire's pulse server) whether
// there is a microphone to record from. Each call connects afresh, never
// starts a server, and gives up after the bound.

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

} // namespace tolka
