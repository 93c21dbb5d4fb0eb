// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The per-buffer step between the microphone and the speech analyzer: every
// captured buffer is converted into the analyzer's format and appended to
// its input stream. Runs on the audio thread inside the capture callback;
// it takes no lock and never waits.
//
// The converter is made from the first buffer's format and kept for the rest
// of the transcription. Whatever fails (no converter for the formats, no
// output buffer, a conversion error) sends the captured buffer on
// unconverted; a format the analyzer cannot use shows up as its own failure.

#include "speech/AnalyzerInputStream.h"
#include "audio/AudioConverter.h"
#include "audio/AudioTypes.h"

#include <memory>
#include <optional>

namespace tolka {

// One per transcription, held by the capture callback.
class LazyAudioConverterBox {
public:
    explicit LazyAudioConverterBox(AudioFormat targetFormat, AudioConverterFactory makeConverter = {});

    const AudioFormat targetFormat;
    // None until the first buffer whose converter could be made.
    std::unique_ptr<AudioConverter> cached;
    const AudioConverterFactory makeConverter;
};

// One per conversion: the input buffer, until the converter takes it.
struct ConversionInputBox {
    const PcmBuffer *buffer = nullptr;
};

// The output capacity for a buffer of frameLength frames at inputRate:
// frameLength times target/input rate (an input rate of 1 or less counts as
// 1), truncated, plus 1024 frames of headroom. None when that is not a
// finite count that fits 32 bits.
std::optional<quint32> convertedCapacity(double targetRate, double inputRate, quint32 frameLength);

// The buffer in the target format, or none when the conversion failed.
std::optional<PcmBuffer> convertBuffer(const PcmBuffer &buffer, AudioConverter &converter,
                                       const AudioFormat &targetFormat);

void convertAndEnqueue(const PcmBuffer &buffer, LazyAudioConverterBox &holder, const AudioFormat &targetFormat,
                       AnalyzerInputStream &producer);

// At the end of the capture, once no block is on its way: appends what the
// converter still holds (the resampler's filter delay) to the input.
void flushInto(LazyAudioConverterBox &holder, AnalyzerInputStream &producer);

} // namespace tolka
