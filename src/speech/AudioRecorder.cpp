/*
 * Starts and stops capture on the one engine it owns; a second start() or stop() in a row does
 * nothing. m_isRecording is set only once the engine runs, so a start() that threw can be
 * repeated.
 */
#include "speech/AudioRecorder.h"

#include <cmath>

namespace tolka {

AudioRecorder::AudioRecorder(std::unique_ptr<AudioEngine> engine) : m_engine(std::move(engine)) {}

void AudioRecorder::start(BufferCallback onBuffer)
{
    if (m_isRecording)
        return;
    const AudioFormat format = m_engine->inputFormat();
    if (!(format.sampleRate > 0) || format.channelCount == 0)
        throw RecorderError::noInputAvailable();
    m_engine->removeTap();
    if (const auto failure = m_engine->installTap(tapBufferFrames, std::move(onBuffer)))
        throw RecorderError::tapInstallationFailed(*failure);
    m_engine->prepare();
    if (const auto failure = m_engine->start()) {
        // Takes the tap back here, because stop() returns early while m_isRecording is false.
        m_engine->removeTap();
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
    m_isRecording = false;
}

} // namespace tolka
