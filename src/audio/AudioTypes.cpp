// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "audio/AudioTypes.h"

#include <algorithm>

namespace tolka {

// Sizes samples and allocates PCM storage, whose byte vector is fixed at construction.
int bytesPerSample(SampleType type)
{
    switch (type) {
    case SampleType::Int16:
        return 2;
    case SampleType::Int32:
    case SampleType::Float32:
        return 4;
    }
    return 0;
}

// A negative channel count would give a negative frame size; max() makes that an empty allocation
// instead of a huge one.
PcmBuffer::PcmBuffer(AudioFormat format, quint32 frameCapacity)
    : m_format(format),
      m_frameCapacity(frameCapacity),
      m_bytes(std::size_t(frameCapacity) * std::max(format.bytesPerFrame(), 0))
{ }

// Clamped, so byteLength() can't run past m_bytes.
void PcmBuffer::setFrameLength(quint32 frames)
{
    m_frameLength = std::min(frames, m_frameCapacity);
}

} // namespace tolka
