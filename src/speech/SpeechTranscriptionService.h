// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// On-device transcription over a SpeechEngine, one recognizer job per
// recording. The service is an actor: it is a QObject living on a thread of
// its own, every field is touched only there, and each operation hops onto
// that thread and back to its caller's. The recognizer itself runs on a
// worker thread, so a job can finish or be cancelled while it decodes.
// Results are accumulated per job; onTranscript and onError are called on
// the main thread.

#include "speech/SpeechEngine.h"
#include "speech/TranscriptionService.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <memory>
#include <optional>

class QThread;

namespace tolka {

class AnalyzerInputStream;

class SpeechTranscriptionService final : public QObject, public TranscriptionService {
    Q_OBJECT

public:
    // How many converted blocks a capture that can wait may have queued
    // ahead of the recognizer: enough that the decoder never waits for the
    // reader, a few hundred kilobytes at most.
    static constexpr std::uint32_t pacedQueueBlocks = 16;

    explicit SpeechTranscriptionService(std::unique_ptr<SpeechEngine> engine);
    ~SpeechTranscriptionService() override;

    QCoro::Task<SpeechModelStatus> speechModelStatus(QString localeIdentifier) override;
    QCoro::Task<> installSpeechModel(QString localeIdentifier) override;
    QCoro::Task<std::unique_ptr<RecognitionJob>> start(QString localeIdentifier, TranscriptCallback onTranscript,
                                                       ErrorCallback onError) override;

    // Loads the model of an installed locale on the service's thread, so
    // the first dictation does not wait for it. Never fails.
    QCoro::Task<> warmUp(QString localeIdentifier);

    // The service's own thread.
    QThread *executorThread() const { return m_thread.get(); }

    struct ResultsChannel;
    struct JobState;

private:
    class Job;
    template <typename T>
    QCoro::Task<T> onExecutor(std::function<QCoro::Task<T>()> body);

    QCoro::Task<SpeechModelStatus> modelStatusHere(QString localeIdentifier);
    QCoro::Task<> installHere(QString localeIdentifier);
    QCoro::Task<std::unique_ptr<RecognitionJob>> startHere(QString localeIdentifier, TranscriptCallback onTranscript,
                                                           ErrorCallback onError);
    QCoro::Task<QString> finishHere(std::shared_ptr<JobState> job);
    // Ends a cancelled job's results and keeps its decoder until it returns.
    void windDown(const std::shared_ptr<JobState> &job);
    QFuture<std::exception_ptr> runAnalyzer(const std::shared_ptr<JobState> &job);

    static QCoro::Task<> consumeResults(QPointer<SpeechTranscriptionService> service,
                                        std::shared_ptr<ResultsChannel> channel, TranscriptCallback onTranscript,
                                        ErrorCallback onError);

    std::unique_ptr<QThread> m_thread;
    // Decoding and downloads block; they run here, off the executor.
    QThreadPool m_workers;
    std::unique_ptr<SpeechEngine> m_engine;

    // The last job started, for the destructor to end its decoding.
    std::weak_ptr<JobState> m_lastJob;

    // A cancelled job's decoder winding down; start() waits for it, so the
    // next job gets the warm decoder back.
    std::optional<QCoro::Task<>> m_windDown;
};

} // namespace tolka
