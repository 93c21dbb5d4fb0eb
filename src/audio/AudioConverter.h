// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A streaming format converter from one fixed input format to one output
// format (rate, channel count and sample type). It pulls its input: each
// convert() asks the input block for buffers as often as it needs to fill
// the output, and keeps whatever it holds back (a resampler's filter state,
// input it had no room for) for the next call, so one converter serves a
// whole recording.

#include "audio/AudioTypes.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tolka {

enum class ConverterInputStatus { HaveData, NoDataNow };

class AudioConverter {
public:
    // Answers a request for input: a buffer with HaveData, or nullptr with
    // NoDataNow (try again at the next convert). The end of the stream is
    // flush().
    using InputBlock = std::function<const PcmBuffer *(ConverterInputStatus &status)>;

    virtual ~AudioConverter() = default;

    // Appends converted frames to output, up to its capacity. Returns the
    // failure's description, or nothing on success.
    virtual std::optional<QString> convert(PcmBuffer &output, const InputBlock &input) = 0;
    // Ends the stream: returns, in the output format, what the converter
    // still holds (the input it had no room for, and a resampler's filter
    // delay, about a millisecond). Nothing is converted afterwards.
    virtual PcmBuffer flush() = 0;
};

// Makes a converter between two formats, or nullptr when it cannot convert
// between them.
using AudioConverterFactory =
    std::function<std::unique_ptr<AudioConverter>(const AudioFormat &from, const AudioFormat &to)>;

} // namespace tolka
