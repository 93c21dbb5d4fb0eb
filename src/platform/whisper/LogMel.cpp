#include "platform/whisper/LogMel.h"

namespace tolka::whisper {

LogMel::LogMel(int melBins) : m_melBins(melBins) {}
LogMel::~LogMel() = default;

int LogMel::framesFor(std::size_t) { return 2; }

void LogMel::compute(std::span<const float>, int, std::span<float>) {}

float LogMel::sampleAt(std::span<const float>, long) const { return 0.0f; }

} // namespace tolka::whisper
