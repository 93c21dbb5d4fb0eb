// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// One recording, from the microphone to its transcript: it owns the capture
// session and the recognizer job the capture feeds. The app's dictations and
// `tolka transcribe` both run it. Live text and failures of either part
// (the recognizer failing, the capture breaking off) arrive through the two
// callbacks on the main thread. finish() ends the capture, handing on its
// last partly filled block and the resampler's tail, and returns the whole
// transcript; destroying the recording ends the capture and cancels the
// recognizer, whatever state they are in.

#include "audio/AudioInput.h"
#include "speech/TranscriptionService.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace tolka {

class DictationRecording {
public:
    // About 43 ms at 48 kHz: short enough for live text, long enough that
    // the audio thread wakes rarely.
    static constexpr quint32 captureBlockFrames = 2048;

    // Starts the recognizer for the locale, then the capture that feeds it.
    // Throws TranscriptionError or RecorderError; whatever had started is
    // ended again.
    static QCoro::Task<std::unique_ptr<DictationRecording>> start(TranscriptionService &service, AudioInput &input,
                                                                  QString localeIdentifier,
                                                                  TranscriptCallback onTranscript,
                                                                  ErrorCallback onError);

    ~DictationRecording();
    DictationRecording(const DictationRecording &) = delete;
    DictationRecording &operator=(const DictationRecording &) = delete;

    // The whole transcript, trimmed of whitespace and newlines; possibly
    // empty. Throws the recognizer's failure, or
    // TranscriptionError(NotRecording) when called again.
    QCoro::Task<QString> finish();

    // Where a capture that broke off is reported.
    struct Reporter;

private:
    DictationRecording() = default;

    std::shared_ptr<Reporter> m_reporter;
    // Declared after the job, so the capture, which feeds it, ends first.
    std::unique_ptr<RecognitionJob> m_job;
    std::unique_ptr<CaptureSession> m_capture;
};

// Makes sure the locale's speech model is there before a recording starts:
// asks the service and, when the model is supported but missing, installs
// it, saying so in the general log. Throws
// TranscriptionError(LocaleNotSupported) or the installer's failure.
QCoro::Task<> ensureSpeechModel(TranscriptionService &service, QString localeIdentifier);

} // namespace tolka
