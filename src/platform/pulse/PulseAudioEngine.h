#pragma once

// The audio engine over the PulseAudio client API, which PipeWire's pulse
// server speaks too. The engine is a connection to the server, kept between
// recordings and made again when the server has gone away, and a record
// stream on the default source. Captured audio is cut into blocks of exactly
// the tap's frame count, in the source's own format, and handed to the tap's
// callback on the PulseAudio thread.
//
// Every call into libpulse happens with the threaded mainloop locked; the
// stream and context callbacks run on the PulseAudio thread with the lock
// held. Every wait for the server is bounded by Options::timeout, so a dead
// or stuck server costs the caller at most that long.

#include "audio/AudioEngine.h"

#include <QString>

#include <chrono>
#include <memory>

namespace tolka {

class PulseAudioEngine final : public AudioEngine {
public:
    struct Options {
        // Empty: libpulse's default (PULSE_SERVER, then the user's server).
        QString server;
        QString applicationName = QStringLiteral("Tolka");
        // Bound for connecting and for each request to the server.
        std::chrono::milliseconds timeout{2000};
        // How much audio the server gathers before it hands it over; small,
        // so the first block reaches the tap soon after start.
        std::chrono::milliseconds fragment{10};
    };

    PulseAudioEngine();
    explicit PulseAudioEngine(Options options);
    ~PulseAudioEngine() override;
    PulseAudioEngine(const PulseAudioEngine &) = delete;
    PulseAudioEngine &operator=(const PulseAudioEngine &) = delete;

    AudioFormat inputFormat() override;
    void removeTap() override;
    std::optional<QString> installTap(quint32 frameCount, BufferCallback onBuffer) override;
    void prepare() override;
    std::optional<QString> start() override;
    void stop() override;
    void setOnFailure(EngineFailureCallback onFailure) override;

    // The description of the last thing that went wrong talking to the
    // server (for logs and diagnostics).
    QString lastError() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace tolka
