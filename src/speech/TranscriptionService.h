#pragma once

// What the coordinator needs of on-device transcription. Every operation is
// a coroutine that runs on the service's own thread and resumes the caller on
// its thread. onTranscript and onError always arrive on the main thread.

#include "core/Failure.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>

namespace tolka {

class AudioRecorder;

struct SpeechModelStatus {
    bool isSupported = false;
    bool isInstalled = false;
    friend bool operator==(const SpeechModelStatus &, const SpeechModelStatus &) = default;
};

class TranscriptionError : public Failure {
public:
    enum class Code { OnDeviceUnavailable, LocaleNotSupported, ModelAssetsNotInstalled, NoCompatibleAudioFormat, NotRecording };

    explicit TranscriptionError(Code code) : Failure(messageFor(code)), m_code(code) {}
    Code code() const { return m_code; }

    static QString messageFor(Code code);

private:
    Code m_code;
};

using TranscriptCallback = std::function<void(const QString &)>;
using ErrorCallback = std::function<void(std::exception_ptr)>;

class TranscriptionService {
public:
    virtual ~TranscriptionService() = default;

    // Never fails.
    virtual QCoro::Task<SpeechModelStatus> speechModelStatus(QString localeIdentifier) = 0;
    // Throws TranscriptionError(LocaleNotSupported) or the installer's failure.
    virtual QCoro::Task<> installSpeechModel(QString localeIdentifier) = 0;
    // Starts the recorder and live transcription. Throws TranscriptionError or
    // the recorder's RecorderError; the recorder may already run then.
    virtual QCoro::Task<> start(AudioRecorder &recorder, QString localeIdentifier, TranscriptCallback onTranscript,
                                ErrorCallback onError) = 0;
    // The whole transcript, trimmed of whitespace and newlines. Throws
    // TranscriptionError(NotRecording) without a session. Does not stop the
    // recorder.
    virtual QCoro::Task<QString> stop() = 0;
    // Ends any session; never fails.
    virtual QCoro::Task<> cancel() = 0;
};

} // namespace tolka
