#include "speech/AnalyzerFeed.h"

#include "speech/AnalyzerInputStream.h"
#include "speech/AudioConversion.h"

namespace tolka {

BufferCallback makeAnalyzerFeed(AudioFormat targetFormat, std::shared_ptr<AnalyzerInputStream> input)
{
    // The converter holder lives as long as the recorder keeps the callback.
    auto holder = std::make_shared<LazyAudioConverterBox>(targetFormat);
    return [holder, targetFormat, input = std::move(input)](const PcmBuffer &buffer, const AudioTime &) {
        convertAndEnqueue(buffer, *holder, targetFormat, *input);
    };
}

} // namespace tolka
