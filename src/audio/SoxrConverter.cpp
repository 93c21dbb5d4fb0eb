// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "audio/SoxrConverter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace tolka {

namespace {

// Converts PCM by mixing channels into a float queue, m_pending, from which libsoxr resamples into
// the output's sample type. create() checks the formats and sets up the resampler, which the
// converter then owns. convert() alternates between pulling a buffer through mixIn() and calling
// drain(), which removes only the frames libsoxr consumed. flush() empties the queue before
// signalling the end of input, so it has to be the last call.
soxr_datatype_t soxrType(SampleType type)
{
    switch (type) {
    case SampleType::Int16:
        return SOXR_INT16_I;
    case SampleType::Int32:
        return SOXR_INT32_I;
    case SampleType::Float32:
        return SOXR_FLOAT32_I;
    }
    return SOXR_FLOAT32_I;
}

// Planar samples would be misread, since mixIn() indexes by frame and then channel; zero channels
// would make its modulo and the pending frame count divide by zero.
bool usable(const AudioFormat &format)
{
    return format.channelCount > 0 && std::isfinite(format.sampleRate) && format.sampleRate > 0 && format.interleaved;
}

// index counts samples, not frames. Integers are scaled by their negative full scale: an Int16 of
// -32768 becomes -1.0 and 16384 becomes 0.5.
float sampleAt(const PcmBuffer &buffer, std::size_t index)
{
    switch (buffer.format().sampleType) {
    case SampleType::Int16:
        return float(buffer.samples<qint16>()[index]) / 32768.0f;
    case SampleType::Int32:
        return float(double(buffer.samples<qint32>()[index]) / 2147483648.0);
    case SampleType::Float32:
        return buffer.samples<float>()[index];
    }
    return 0;
}

} // namespace

std::unique_ptr<AudioConverter> SoxrConverter::create(const AudioFormat &from, const AudioFormat &to)
{
    if (!usable(from) || !usable(to))
        return nullptr;
    soxr_error_t error = nullptr;
    // The input side is float whatever from.sampleType is, because mixIn() converts the samples
    // before libsoxr sees them. For the same reason the resampler is created with the output's
    // channel count.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, soxrType(to.sampleType));
    soxr_io_spec_t ioWithoutDither = io;
    // Dither would turn digital silence into noise for the recognizer.
    ioWithoutDither.flags |= SOXR_NO_DITHER;
    // Medium quality is far beyond what speech recognition can hear, and
    // intermediate phase keeps the delay before the last words short.
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, SOXR_INTERMEDIATE_PHASE);
    // One thread: this runs on the audio thread and must not fan out.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_t resampler = soxr_create(from.sampleRate, to.sampleRate, unsigned(to.channelCount), &error, &ioWithoutDither,
                                   &quality, &runtime);
    if (error || !resampler) {
        soxr_delete(resampler);
        return nullptr;
    }
    return std::unique_ptr<AudioConverter>(new SoxrConverter(from, to, resampler));
}

SoxrConverter::SoxrConverter(AudioFormat from, AudioFormat to, soxr *resampler)
    : m_from(from), m_to(to), m_resampler(resampler)
{
    // Room for a few microphone blocks, so the audio thread does not grow
    // the buffer in the common case.
    m_pending.reserve(std::size_t(8192) * m_to.channelCount);
}

SoxrConverter::~SoxrConverter()
{
    soxr_delete(m_resampler);
}

void SoxrConverter::mixIn(const PcmBuffer &buffer)
{
    const int inChannels = m_from.channelCount;
    const int outChannels = m_to.channelCount;
    const std::size_t frames = buffer.frameLength();
    const std::size_t start = m_pending.size();
    m_pending.resize(start + frames * outChannels);
    // Taken after the resize, which may move the storage. New frames go behind any left over from
    // earlier calls, keeping the stream in order.
    float *out = m_pending.data() + start;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const std::size_t first = frame * inChannels;
        if (inChannels > outChannels) {
            // Input channel i folds onto output channel i mod n; each output
            // is the average of the channels it receives.
            std::fill(out, out + outChannels, 0.0f);
            for (int c = 0; c < inChannels; ++c)
                out[c % outChannels] += sampleAt(buffer, first + c);
            // The divisor is the number of inputs folded onto output c. With 5 inputs and 2
            // outputs, output 0 gets (5 - 0 + 1) / 2 = 3 and output 1 gets (5 - 1 + 1) / 2 = 2.
            for (int c = 0; c < outChannels; ++c)
                out[c] /= float((inChannels - c + outChannels - 1) / outChannels);
        } else {
            // With equal channel counts the modulo changes nothing and this is a plain copy.
            for (int c = 0; c < outChannels; ++c)
                out[c] = sampleAt(buffer, first + c % inChannels);
        }
        out += outChannels;
    }
}

std::optional<QString> SoxrConverter::drain(PcmBuffer &output, bool flush)
{
    const std::size_t frameBytes = std::size_t(m_to.bytesPerFrame());
    const std::size_t room = output.frameCapacity() - output.frameLength();
    if (room == 0)
        return std::nullopt;
    const std::size_t pendingFrames = m_pending.size() / m_to.channelCount;
    std::size_t used = 0;
    std::size_t produced = 0;
    // A null input pointer is how libsoxr is told that the stream has ended. Its lengths count
    // frames, not single samples.
    soxr_error_t error = soxr_process(m_resampler, flush ? nullptr : m_pending.data(), flush ? 0 : pendingFrames, &used,
                                      output.data() + output.frameLength() * frameBytes, room, &produced);
    if (error)
        return QString::fromUtf8(error);
    // libsoxr may stop early once the output is full; unused frames stay at the front for the next
    // call.
    if (!flush)
        m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(used * m_to.channelCount));
    output.setFrameLength(output.frameLength() + quint32(produced));
    return std::nullopt;
}

std::optional<QString> SoxrConverter::convert(PcmBuffer &output, const InputBlock &input)
{
    if (!(output.format() == m_to))
        return QStringLiteral("The output buffer is not in the converter's format");
    while (output.frameLength() < output.frameCapacity()) {
        // An input block that leaves the status untouched thus ends the loop.
        ConverterInputStatus status = ConverterInputStatus::NoDataNow;
        const PcmBuffer *buffer = input(status);
        if (status == ConverterInputStatus::HaveData && buffer) {
            if (!(buffer->format() == m_from))
                return QStringLiteral("The input buffer is not in the converter's format");
            mixIn(*buffer);
        }
        // Runs even when no buffer came, so frames queued by an earlier call still get out.
        if (const auto error = drain(output, false))
            return error;
        if (status != ConverterInputStatus::HaveData)
            break;
    }
    return std::nullopt;
}

PcmBuffer SoxrConverter::flush()
{
    const std::size_t pendingFrames = m_pending.size() / m_to.channelCount;
    // 4800 pending frames going from 48000 to 16000 Hz make 1600 output frames; soxr_delay() adds
    // what the resampler holds, already in output frames, and 64 more are spare.
    const double tail = double(pendingFrames) * m_to.sampleRate / m_from.sampleRate + soxr_delay(m_resampler);
    PcmBuffer output(m_to, quint32(std::ceil(tail)) + 64);
    if (drain(output, false))
        return PcmBuffer(m_to, 0);
    // libsoxr lets its filter out over as many calls as the output needs.
    for (;;) {
        const quint32 before = output.frameLength();
        // Stops on an error, when a call adds nothing, or when the buffer is full. After an error,
        // the frames already written are still returned.
        if (drain(output, true) || output.frameLength() == before || output.frameLength() == output.frameCapacity())
            break;
    }
    return output;
}

} // namespace tolka
