#include "speech/AnalyzerFeed.h"

#include "speech/AnalyzerInputStream.h"

#include <algorithm>
#include <cmath>

namespace tolka {

namespace {

// Interim sample-type conversion at an unchanged rate and channel count,
// until the resampling converter is in; other buffers pass unconverted and
// the analyzer reports the mismatch.
PcmBuffer toTargetSampleType(const PcmBuffer &buffer, const AudioFormat &target)
{
    const AudioFormat &source = buffer.format();
    if (source == target || source.sampleRate != target.sampleRate || source.channelCount != target.channelCount
        || target.sampleType != SampleType::Int16 || source.sampleType != SampleType::Float32)
        return buffer;
    PcmBuffer converted(target, buffer.frameLength());
    converted.setFrameLength(buffer.frameLength());
    const std::size_t samples = std::size_t(buffer.frameLength()) * source.channelCount;
    const float *in = buffer.samples<float>();
    qint16 *out = converted.samples<qint16>();
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = qint16(std::lround(std::clamp(in[i], -1.0f, 1.0f) * 32767.0f));
    return converted;
}

} // namespace

BufferCallback makeAnalyzerFeed(AudioFormat targetFormat, std::shared_ptr<AnalyzerInputStream> input)
{
    return [targetFormat, input = std::move(input)](const PcmBuffer &buffer, const AudioTime &) {
        input->yield(toTargetSampleType(buffer, targetFormat));
    };
}

} // namespace tolka
