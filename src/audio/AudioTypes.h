// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Audio formats and PCM buffers of our own, independent of any sound API.

#include <QtGlobal>

#include <cstdint>
#include <vector>

namespace tolka {

enum class SampleType { Int16, Int32, Float32 };

int bytesPerSample(SampleType type);

struct AudioFormat {
    double sampleRate = 0;
    int channelCount = 0;
    SampleType sampleType = SampleType::Float32;
    // Samples of all channels alternate within a frame.
    bool interleaved = true;

    int bytesPerFrame() const { return channelCount * bytesPerSample(sampleType); }
    friend bool operator==(const AudioFormat &, const AudioFormat &) = default;
};

// A buffer of interleaved PCM frames. frameLength frames of frameCapacity are
// valid.
class PcmBuffer {
public:
    PcmBuffer() = default;
    PcmBuffer(AudioFormat format, quint32 frameCapacity);

    const AudioFormat &format() const { return m_format; }
    quint32 frameCapacity() const { return m_frameCapacity; }
    quint32 frameLength() const { return m_frameLength; }
    void setFrameLength(quint32 frames);

    std::uint8_t *data() { return m_bytes.data(); }
    const std::uint8_t *data() const { return m_bytes.data(); }
    std::size_t byteLength() const { return std::size_t(m_frameLength) * m_format.bytesPerFrame(); }

    template <typename T>
    T *samples()
    {
        return reinterpret_cast<T *>(m_bytes.data());
    }
    template <typename T>
    const T *samples() const
    {
        return reinterpret_cast<const T *>(m_bytes.data());
    }

private:
    AudioFormat m_format;
    quint32 m_frameCapacity = 0;
    quint32 m_frameLength = 0;
    std::vector<std::uint8_t> m_bytes;
};

// When a buffer was captured: the frame position on the source's clock and
// the monotonic host time in nanoseconds.
struct AudioTime {
    qint64 samplePosition = 0;
    qint64 hostTimeNs = 0;
};

} // namespace tolka
