// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What a dictation needs of on-device transcription: the model check and
// installation, and one recognizer job per recording. Every operation is a
// coroutine that runs on the service's own thread and resumes the caller on
// its thread. onTranscript and onError always arrive on the main thread.

#include "audio/AudioInput.h"
#include "core/Failure.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

namespace tolka {

struct SpeechModelStatus {
    bool isSupported = false;
    bool isInstalled = false;
    friend bool operator==(const SpeechModelStatus &, const SpeechModelStatus &) = default;
};

class TranscriptionError : public Failure {
public:
    enum class Code { LocaleNotSupported, ModelAssetsNotInstalled, NoCompatibleAudioFormat, NotRecording };

    explicit TranscriptionError(Code code) : Failure(messageFor(code)), m_code(code) { }
    Code code() const { return m_code; }

    static QString messageFor(Code code);

private:
    Code m_code;
};

using TranscriptCallback = std::function<void(const QString &)>;
using ErrorCallback = std::function<void(std::exception_ptr)>;

// One recording's recognizer, from start() until finish() or destruction.
class RecognitionJob {
public:
    // Cancels a job that has not finished: the recognizer stops at once and
    // reports nothing more. Never waits.
    virtual ~RecognitionJob() = default;
    // The capture callback: converts each captured block into the
    // recognizer's format and queues it. Runs on the audio thread; never
    // blocks.
    virtual BufferCallback audioFeed() = 0;
    // The same for a capture that can wait (see AudioInput): blocks while
    // the recognizer has a few blocks queued still to decode, so the
    // capture goes no faster than the recognizer.
    virtual BufferCallback pacedAudioFeed() { return audioFeed(); }
    // Once capture has ended: hands on what the converter still holds, ends
    // the input and returns the whole transcript, trimmed of whitespace and
    // newlines. Throws the recognizer's failure, or
    // TranscriptionError(NotRecording) when called again.
    virtual QCoro::Task<QString> finish() = 0;
};

class TranscriptionService {
public:
    virtual ~TranscriptionService() = default;

    // Never fails.
    virtual QCoro::Task<SpeechModelStatus> speechModelStatus(QString localeIdentifier) = 0;
    // Throws TranscriptionError(LocaleNotSupported) or the installer's failure.
    virtual QCoro::Task<> installSpeechModel(QString localeIdentifier) = 0;
    // Starts a recognizer for the locale. onTranscript receives the whole
    // live text so far, onError the recognizer's failure. Throws
    // TranscriptionError.
    virtual QCoro::Task<std::unique_ptr<RecognitionJob>> start(QString localeIdentifier,
                                                               TranscriptCallback onTranscript,
                                                               ErrorCallback onError) = 0;
};

} // namespace tolka
