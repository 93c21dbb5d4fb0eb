// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "speech/AudioConversion.h"

#include "audio/SoxrConverter.h"

#include <cmath>
#include <limits>
#include <new>

namespace tolka {

// Brings captured buffers into the target format one at a time. convertAndEnqueue() has the holder
// make its converter when none is cached, then convertBuffer() sizes an output with
// convertedCapacity() and lets the converter pull the input; flushInto() drains the same converter
// at the end. The converter carries state from buffer to buffer, so a holder serves one stream and
// calls on it must not overlap. An empty factory argument selects SoxrConverter::create.
LazyAudioConverterBox::LazyAudioConverterBox(AudioFormat targetFormat, AudioConverterFactory makeConverter)
    : targetFormat(targetFormat),
      makeConverter(makeConverter ? std::move(makeConverter) : AudioConverterFactory(&SoxrConverter::create))
{ }

std::optional<quint32> convertedCapacity(double targetRate, double inputRate, quint32 frameLength)
{
    // For example, 480 frames going from 48000 to 24000 Hz give 240 frames, plus 1024, so 1264.
    constexpr double headroom = 1024;
    const double ratio = targetRate / (inputRate <= 1.0 ? 1.0 : inputRate);
    const double frames = std::trunc(ratio * double(frameLength));
    // Tested while still a double, because casting an out-of-range or NaN value to an integer is
    // undefined.
    if (!std::isfinite(frames) || frames < 0 || frames + headroom > double(std::numeric_limits<quint32>::max()))
        return std::nullopt;
    return quint32(frames) + quint32(headroom);
}

namespace {

std::optional<PcmBuffer> makeBuffer(const AudioFormat &format, quint32 frameCapacity)
{
    // Written as a negated comparison so that a NaN rate is refused too.
    if (format.channelCount <= 0 || !(format.sampleRate > 0))
        return std::nullopt;
    try {
        return PcmBuffer(format, frameCapacity);
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
}

} // namespace

std::optional<PcmBuffer> convertBuffer(const PcmBuffer &buffer, AudioConverter &converter,
                                       const AudioFormat &targetFormat)
{
    const auto capacity = convertedCapacity(targetFormat.sampleRate, buffer.format().sampleRate, buffer.frameLength());
    if (!capacity)
        return std::nullopt;
    std::optional<PcmBuffer> output = makeBuffer(targetFormat, *capacity);
    if (!output)
        return std::nullopt;
    ConversionInputBox box{&buffer};
    // Each buffer is offered once; "no data now" rather than "end of
    // stream" keeps the converter open for the next one.
    const auto error = converter.convert(*output, [&box](ConverterInputStatus &status) -> const PcmBuffer * {
        const PcmBuffer *taken = std::exchange(box.buffer, nullptr);
        status = taken ? ConverterInputStatus::HaveData : ConverterInputStatus::NoDataNow;
        return taken;
    });
    // Whatever was already written to the output is discarded with it, so the caller never sees
    // half a buffer.
    if (error)
        return std::nullopt;
    return output;
}

void convertAndEnqueue(const PcmBuffer &buffer, LazyAudioConverterBox &holder, const AudioFormat &targetFormat,
                       AnalyzerInputStream &producer)
{
    // A factory that returns nothing leaves cached empty, so the next buffer tries again.
    if (!holder.cached)
        holder.cached = holder.makeConverter(buffer.format(), holder.targetFormat);
    std::optional<PcmBuffer> converted;
    if (holder.cached)
        converted = convertBuffer(buffer, *holder.cached, targetFormat);
    producer.yield(converted ? std::move(*converted) : buffer);
}

void flushInto(LazyAudioConverterBox &holder, AnalyzerInputStream &producer)
{
    if (!holder.cached)
        return;
    // Has to run before the producer's finish(), since the stream drops what is yielded after it.
    PcmBuffer tail = holder.cached->flush();
    if (tail.frameLength() > 0)
        producer.yield(std::move(tail));
}

} // namespace tolka
