#pragma once

// An audio file as the recorder's input: the file's frames, as 32-bit float
// at the file's own rate and channel count, delivered to the tap from a
// reader thread of their own, like a microphone's from the audio thread.
// Reads as fast as the consumer takes them, or at the pace of real time.
// Reads any format libsndfile knows (WAV, FLAC, Ogg, AIFF, ...).

#include "audio/AudioEngine.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

struct sf_private_tag;

namespace tolka {

class SoundFileEngine final : public AudioEngine {
public:
    // The rates a file may have; outside them it is refused as unreadable.
    static constexpr int minimumSampleRate = 4000;
    static constexpr int maximumSampleRate = 384000;

    // Nothing and the reason in error when the file cannot be read or its
    // rate is outside the bounds above.
    static std::unique_ptr<SoundFileEngine> open(const QString &path, QString *error);
    ~SoundFileEngine() override;

    // Called on the reader thread after the last buffer of the file.
    void setOnEnd(std::function<void()> onEnd) { m_onEnd = std::move(onEnd); }
    // Deliver each buffer when its audio would have been captured.
    void setRealTime(bool realTime) { m_realTime = realTime; }
    qint64 frameCount() const { return m_frames; }

    AudioFormat inputFormat() override { return m_format; }
    void removeTap() override;
    std::optional<QString> installTap(quint32 frameCount, BufferCallback onBuffer) override;
    void prepare() override {}
    std::optional<QString> start() override;
    void stop() override;

private:
    SoundFileEngine(sf_private_tag *file, AudioFormat format, qint64 frames);
    void read();
    void join();

    sf_private_tag *m_file;
    AudioFormat m_format;
    qint64 m_frames;
    quint32 m_bufferFrames = 2048;
    BufferCallback m_onBuffer;
    std::function<void()> m_onEnd;
    bool m_realTime = false;
    std::atomic<bool> m_stopping{false};
    std::thread m_reader;
};

} // namespace tolka
