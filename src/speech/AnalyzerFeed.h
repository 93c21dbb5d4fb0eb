#pragma once

// The recorder callback of one transcription: converts every captured
// buffer into the analyzer's format and appends it to the analyzer's input.
// Runs on the audio thread; touches only its own state and the producer end.

#include "audio/AudioEngine.h"

#include <memory>

namespace tolka {

class AnalyzerInputStream;

BufferCallback makeAnalyzerFeed(AudioFormat targetFormat, std::shared_ptr<AnalyzerInputStream> input);

} // namespace tolka
