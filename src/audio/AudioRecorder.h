#pragma once

// Captures the default input through an AudioEngine and hands every buffer,
// on the audio thread, to the callback given to start(). Knows nothing about
// speech. start() runs on the transcription thread, stop() and isRecording()
// on the main thread; callers never run the two at once.

#include "audio/AudioEngine.h"
#include "audio/RecorderError.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

namespace tolka {

class AudioRecorder {
public:
    static constexpr quint32 tapBufferFrames = 2048;

    explicit AudioRecorder(std::unique_ptr<AudioEngine> engine);

    // Throws RecorderError. Does nothing while already recording. onFailure,
    // if given, is called on the audio thread at most once when the started
    // capture breaks off by itself (a RecorderError of captureInterrupted);
    // the recorder still counts as recording until stop().
    void start(BufferCallback onBuffer, std::function<void(std::exception_ptr)> onFailure = {});
    void stop();
    bool isRecording() const { return m_isRecording.load(); }

    AudioEngine &engine() { return *m_engine; }

private:
    std::unique_ptr<AudioEngine> m_engine;
    std::atomic<bool> m_isRecording{false};
};

} // namespace tolka
