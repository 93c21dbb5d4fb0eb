// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// An audio file as the capture's input: the file's frames, as 32-bit float
// at the file's own rate and channel count, delivered to the callback from a
// reader thread of their own, like a microphone's from the audio thread. The
// file is played once, by its one capture session.
// Reads as fast as the consumer takes them, or at the pace of real time.
// Reads any format libsndfile knows (WAV, FLAC, Ogg, AIFF, ...).

#include "audio/AudioInput.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

struct sf_private_tag;

namespace tolka {

class SoundFileEngine final : public AudioInput {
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

    AudioFormat inputFormat() const { return m_format; }
    // The reader waits for a consumer that falls behind.
    bool canWaitForConsumer() const override { return true; }
    // Throws RecorderError when the file was already played.
    QCoro::Task<std::unique_ptr<CaptureSession>> startCapture(quint32 blockFrames, BufferCallback onBuffer,
                                                              CaptureFailureCallback onFailure) override;

private:
    class Session;
    SoundFileEngine(sf_private_tag *file, AudioFormat format);
    void read();
    // Stops the reader; no buffer is delivered once it returns.
    void join();

    sf_private_tag *m_file;
    AudioFormat m_format;
    quint32 m_bufferFrames = 2048;
    BufferCallback m_onBuffer;
    std::function<void()> m_onEnd;
    bool m_realTime = false;
    std::atomic<bool> m_stopping{false};
    std::thread m_reader;
};

} // namespace tolka
