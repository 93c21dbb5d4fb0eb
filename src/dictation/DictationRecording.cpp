// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "dictation/DictationRecording.h"

#include "audio/RecorderError.h"
#include "core/Logging.h"
#include "dictation/DictationLog.h"

#include <QCoreApplication>

namespace tolka {

// Where a capture that broke off is reported: the sound system's thread
// posts it to the main thread, which finds it only while the recording
// lives.
struct DictationRecording::Reporter {
    ErrorCallback onError;
};

namespace {

// Kept out of the coroutine below: GCC 12 mishandles a lambda's init-capture
// in a coroutine body.
CaptureFailureCallback reportOnMainThread(std::weak_ptr<DictationRecording::Reporter> reporter)
{
    return [reporter](const QString &description) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [reporter, description] {
                if (auto alive = reporter.lock())
                    alive->onError(std::make_exception_ptr(RecorderError::captureInterrupted(description)));
            },
            Qt::QueuedConnection);
    };
}

} // namespace

QCoro::Task<std::unique_ptr<DictationRecording>> DictationRecording::start(TranscriptionService &service,
                                                                           AudioInput &input, QString localeIdentifier,
                                                                           TranscriptCallback onTranscript,
                                                                           ErrorCallback onError)
{
    std::unique_ptr<DictationRecording> recording(new DictationRecording);
    recording->m_reporter = std::make_shared<Reporter>(Reporter{onError});
    recording->m_job = co_await service.start(localeIdentifier, std::move(onTranscript), std::move(onError));
    CaptureFailureCallback onCaptureFailure = reportOnMainThread(recording->m_reporter);
    // A capture that cannot start takes the job with it, as the recording
    // goes out of scope.
    // A file would otherwise be read, converted and queued whole long
    // before the recognizer gets to the end of it.
    BufferCallback feed =
        input.canWaitForConsumer() ? recording->m_job->pacedAudioFeed() : recording->m_job->audioFeed();
    recording->m_capture =
        co_await input.startCapture(captureBlockFrames, std::move(feed), std::move(onCaptureFailure));
    co_return recording;
}

DictationRecording::~DictationRecording() = default;

QCoro::Task<QString> DictationRecording::finish()
{
    if (m_capture) {
        // The last block, partly filled, goes to the recognizer before the
        // stream ends.
        m_capture->finish();
        m_capture.reset();
    }
    // Everything captured is in; a report of the stream breaking off that
    // is still on its way to the main thread no longer matters.
    m_reporter.reset();
    co_return co_await m_job->finish();
}

QCoro::Task<> ensureSpeechModel(TranscriptionService &service, QString localeIdentifier)
{
    const SpeechModelStatus status = co_await service.speechModelStatus(localeIdentifier);
    if (!status.isSupported)
        throw TranscriptionError(TranscriptionError::Code::LocaleNotSupported);
    if (status.isInstalled)
        co_return;
    qCDebug(dictationLog, "%s",
            qUtf8Printable(privateArg(QStringLiteral("Installing on-device speech model for ") + localeIdentifier
                                      + QStringLiteral(" (one-time download, requires internet)\u2026"))));
    co_await service.installSpeechModel(localeIdentifier);
}

} // namespace tolka
