#pragma once

// The sound system as the recorder needs it: the input's format, a tap on
// the input that hands every captured buffer to a callback on the audio
// thread, and an engine that can be started (reporting failure) and stopped.

#include "audio/AudioTypes.h"

#include <QString>

#include <functional>
#include <optional>

namespace tolka {

using BufferCallback = std::function<void(const PcmBuffer &, const AudioTime &)>;
using EngineFailureCallback = std::function<void(const QString &description)>;

class AudioEngine {
public:
    virtual ~AudioEngine() = default;

    // The native format of the default input; a sample rate or channel count
    // of 0 when there is none.
    virtual AudioFormat inputFormat() = 0;
    virtual void removeTap() = 0;
    // Installs a tap delivering buffers of about frameCount frames. Returns
    // the failure's description, or nothing on success.
    virtual std::optional<QString> installTap(quint32 frameCount, BufferCallback onBuffer) = 0;
    virtual void prepare() = 0;
    // Returns the failure's description, or nothing on success.
    virtual std::optional<QString> start() = 0;
    virtual void stop() = 0;
    // Called on the audio thread, at most once per installed tap, when a
    // started capture ends on its own (the sound server went away, the input
    // disappeared). Engines that cannot fail that way ignore it.
    virtual void setOnFailure(EngineFailureCallback onFailure) { (void)onFailure; }
};

} // namespace tolka
