// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Capture over the PulseAudio client API, which PipeWire's pulse server
// speaks too. The engine is a connection to the server, kept between
// recordings and made again when the server has gone away; each capture
// session is a record stream on the default source, ended when the session
// is destroyed. Captured audio is cut into blocks of exactly the requested
// frame count, in the source's own format, and handed to the callback on the
// PulseAudio thread; finish() hands on the partly filled last block.
//
// Every call into libpulse happens with the threaded mainloop locked; the
// stream and context callbacks run on the PulseAudio thread with the lock
// held. Every wait for the server is bounded by Options::timeout, so a dead
// or stuck server costs the caller at most that long.

#include "audio/AudioInput.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace tolka {

class PulseAudioEngine final : public AudioInput {
public:
    struct Options {
        // Empty: libpulse's default (PULSE_SERVER, then the user's server).
        QString server;
        QString applicationName = QStringLiteral("Tolka");
        // Bound for connecting and for each request to the server.
        std::chrono::milliseconds timeout{2000};
        // How much audio the server gathers before it hands it over; small,
        // so the first block reaches the callback soon after start.
        std::chrono::milliseconds fragment{10};
        // Tests only: runs between reading the default source and
        // recording from it, with the engine's lock held.
        std::function<void()> beforeRecording;
    };

    PulseAudioEngine();
    explicit PulseAudioEngine(Options options);
    ~PulseAudioEngine() override;
    PulseAudioEngine(const PulseAudioEngine &) = delete;
    PulseAudioEngine &operator=(const PulseAudioEngine &) = delete;

    QCoro::Task<std::unique_ptr<CaptureSession>> startCapture(quint32 blockFrames, BufferCallback onBuffer,
                                                              CaptureFailureCallback onFailure) override;
    // The same, waiting on the calling thread. Throws RecorderError.
    std::unique_ptr<CaptureSession> startCaptureNow(quint32 blockFrames, BufferCallback onBuffer,
                                                    CaptureFailureCallback onFailure);

    // The default source's native format, read from the server; a sample
    // rate or channel count of 0 when there is none. Waits on the server.
    AudioFormat inputFormat();

    // The description of the last thing that went wrong talking to the
    // server (for logs and diagnostics).
    QString lastError() const;

    struct State;

private:
    std::shared_ptr<State> d;
};

} // namespace tolka
