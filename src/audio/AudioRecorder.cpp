/*
 * Runs one capture at a time on the engine. start() sets the failure callback, installs the tap
 * and then starts the engine; stop() takes all three down. A step that fails throws with
 * m_isRecording still false, so start() may be called again.
 */
#include "audio/AudioRecorder.h"

#include "audio/TKExceptionCatcher.h"

#include <cmath>

namespace tolka {

AudioRecorder::AudioRecorder(std::unique_ptr<AudioEngine> engine) : m_engine(std::move(engine)) {}

void AudioRecorder::start(BufferCallback onBuffer, std::function<void(std::exception_ptr)> onFailure)
{
    if (m_isRecording)
        return;
    const AudioFormat format = m_engine->inputFormat();
    // Negating the comparison also refuses a NaN rate, which "<= 0" would let through.
    if (!(format.sampleRate > 0) || format.channelCount <= 0)
        throw RecorderError::noInputAvailable();
    m_engine->removeTap();
    EngineFailureCallback onEngineFailure;
    if (onFailure)
        onEngineFailure = [onFailure = std::move(onFailure)](const QString &description) {
            onFailure(std::make_exception_ptr(RecorderError::captureInterrupted(description)));
        };
    // Set before the engine starts, so an early break is reported; an empty callback replaces an
    // earlier one.
    m_engine->setOnFailure(std::move(onEngineFailure));
    std::optional<QString> failure;
    QString raised;
    // A raised exception becomes text, so both kinds of failure share the path below.
    if (!TKExceptionCatcher::run([&] { failure = m_engine->installTap(tapBufferFrames, std::move(onBuffer)); },
                                 &raised))
        failure = raised;
    if (failure) {
        m_engine->setOnFailure({});
        throw RecorderError::tapInstallationFailed(*failure);
    }
    m_engine->prepare();
    if (const auto failure = m_engine->start()) {
        m_engine->removeTap();
        m_engine->setOnFailure({});
        throw RecorderError::engineStartFailed(*failure);
    }
    m_isRecording = true;
}

void AudioRecorder::stop()
{
    if (!m_isRecording)
        return;
    m_engine->removeTap();
    m_engine->stop();
    m_engine->setOnFailure({});
    m_isRecording = false;
}

} // namespace tolka
