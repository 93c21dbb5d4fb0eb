// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "speech/SpeechTranscriptionService.h"

#include "speech/SpeechLog.h"
#include "speech/AnalyzerInputStream.h"
#include "speech/AudioConversion.h"
#include "core/CharacterClasses.h"
#include "core/Trace.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QThread>
#include <QtConcurrent>

#include <coroutine>
#include <deque>

namespace tolka {

namespace {

// Resumes the awaiting coroutine on the thread of context, through its event
// loop; at once when that is the current thread.
class ResumeOn {
public:
    explicit ResumeOn(QObject *context) : m_context(context) { }
    bool await_ready() const noexcept { return m_context->thread() == QThread::currentThread(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QMetaObject::invokeMethod(
            m_context, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept { }

private:
    QObject *m_context;
};

// Keeps a cancelled analyzer until its worker has returned.
QCoro::Task<> windDownAnalyzer(std::shared_ptr<SpeechAnalyzer> analyzer,
                               std::optional<QFuture<std::exception_ptr>> task)
{
    if (task)
        co_await *task;
    analyzer.reset();
}

QObject *mainThreadContext()
{
    QObject *application = QCoreApplication::instance();
    Q_ASSERT_X(application, "SpeechTranscriptionService", "needs a QCoreApplication for its callbacks");
    return application;
}

} // namespace

// The results of one transcription, in order: pushed by the decoding worker
// through the executor's event queue, consumed by the results task. Touched
// only on the executor.
struct SpeechTranscriptionService::ResultsChannel {
    // A result, a failure, or (neither) the end.
    struct Item {
        std::optional<TranscriptSnapshot> snapshot;
        std::exception_ptr error;
    };

    QObject *executor = nullptr;
    std::deque<Item> items;
    // The last snapshot the recognizer reported.
    TranscriptSnapshot latest;
    std::coroutine_handle<> waiter;
    bool cancelled = false;

    void push(Item item)
    {
        items.push_back(std::move(item));
        if (auto handle = std::exchange(waiter, nullptr))
            handle.resume();
    }

    struct Awaiter {
        ResultsChannel &channel;
        bool await_ready() const noexcept { return !channel.items.empty(); }
        void await_suspend(std::coroutine_handle<> handle) noexcept { channel.waiter = handle; }
        Item await_resume()
        {
            Item item = std::move(channel.items.front());
            channel.items.pop_front();
            return item;
        }
    };
    Awaiter next() { return Awaiter{*this}; }
};

// One recognizer job's pieces. Made and torn down on the executor; the
// producer end, the analyzer's cancel and the converter (on the audio thread,
// until capture has ended) are what other threads touch.
struct SpeechTranscriptionService::JobState {
    std::shared_ptr<SpeechAnalyzer> analyzer;
    std::shared_ptr<AnalyzerInputStream> input;
    std::shared_ptr<LazyAudioConverterBox> converter;
    AudioFormat format;
    std::shared_ptr<ResultsChannel> results;
    std::optional<QFuture<std::exception_ptr>> analyzerTask;
    std::optional<QCoro::Task<>> resultsTask;
    bool finishing = false;
    bool finished = false;
};

namespace {

// The failure reaches the awaiter, like any other of finish().
QCoro::Task<QString> notRecording()
{
    throw TranscriptionError(TranscriptionError::Code::NotRecording);
    co_return QString();
}

} // namespace

class SpeechTranscriptionService::Job final : public RecognitionJob {
public:
    Job(QPointer<SpeechTranscriptionService> service, std::shared_ptr<JobState> state)
        : m_service(std::move(service)), m_state(std::move(state))
    { }

    ~Job() override
    {
        if (m_state->finished)
            return;
        // Both are safe from any thread, and end the decoding at once.
        m_state->analyzer->cancel();
        m_state->input->finish();
        if (m_service)
            QMetaObject::invokeMethod(
                m_service.data(),
                [service = m_service, state = m_state] {
                    if (service)
                        service->windDown(state);
                },
                Qt::QueuedConnection);
    }

    BufferCallback audioFeed() override
    {
        return [converter = m_state->converter, format = m_state->format,
                input = m_state->input](const PcmBuffer &buffer, const AudioTime &) {
            convertAndEnqueue(buffer, *converter, format, *input);
        };
    }

    BufferCallback pacedAudioFeed() override
    {
        return [converter = m_state->converter, format = m_state->format,
                input = m_state->input](const PcmBuffer &buffer, const AudioTime &) {
            convertAndEnqueue(buffer, *converter, format, *input);
            input->waitForRoom(pacedQueueBlocks);
        };
    }

    // Not a coroutine itself: the task it returns holds the job's state,
    // not the job, which may be dropped while it runs.
    QCoro::Task<QString> finish() override
    {
        if (!m_service || m_state->finishing)
            return notRecording();
        m_state->finishing = true;
        SpeechTranscriptionService *service = m_service.data();
        return service->onExecutor<QString>([service, state = m_state] { return service->finishHere(state); });
    }

private:
    QPointer<SpeechTranscriptionService> m_service;
    std::shared_ptr<JobState> m_state;
};

SpeechTranscriptionService::SpeechTranscriptionService(std::unique_ptr<SpeechEngine> engine)
    : m_thread(std::make_unique<QThread>()), m_engine(std::move(engine))
{
    Q_ASSERT(m_engine);
    m_thread->setObjectName(QStringLiteral("transcription"));
    m_workers.setMaxThreadCount(2);
    moveToThread(m_thread.get());
    m_thread->start();
}

SpeechTranscriptionService::~SpeechTranscriptionService()
{
    m_thread->quit();
    m_thread->wait();
    // The process is ending or a test is done: end any decoding at once.
    // The executor has stopped, so its fields are ours to read.
    if (auto job = m_lastJob.lock()) {
        job->analyzer->cancel();
        job->input->finish();
    }
    m_workers.waitForDone();
}

template <typename T>
QCoro::Task<T> SpeechTranscriptionService::onExecutor(std::function<QCoro::Task<T>()> body)
{
    QObject caller; // lives on the caller's thread, to come back to
    co_await ResumeOn(this);
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await body();
            result.emplace(true);
        } else {
            result.emplace(co_await body());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    co_await ResumeOn(&caller);
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*result);
}

QCoro::Task<SpeechModelStatus> SpeechTranscriptionService::speechModelStatus(QString localeIdentifier)
{
    return onExecutor<SpeechModelStatus>([this, localeIdentifier] { return modelStatusHere(localeIdentifier); });
}

QCoro::Task<> SpeechTranscriptionService::warmUp(QString localeIdentifier)
{
    return onExecutor<void>([this, localeIdentifier]() -> QCoro::Task<> {
        const auto locale = m_engine->supportedLocale(localeIdentifier);
        if (!locale || !m_engine->isInstalled(*locale))
            co_return;
        try {
            m_engine->preload(*locale);
        } catch (const std::exception &error) {
            // The first transcription tries again and reports it.
            qCDebug(speechLog, "preloading the speech model failed: %s", error.what());
        }
    });
}

QCoro::Task<> SpeechTranscriptionService::installSpeechModel(QString localeIdentifier)
{
    return onExecutor<void>([this, localeIdentifier] { return installHere(localeIdentifier); });
}

QCoro::Task<std::unique_ptr<RecognitionJob>> SpeechTranscriptionService::start(QString localeIdentifier,
                                                                               TranscriptCallback onTranscript,
                                                                               ErrorCallback onError)
{
    return onExecutor<std::unique_ptr<RecognitionJob>>(
        [=, this] { return startHere(localeIdentifier, onTranscript, onError); });
}

QCoro::Task<SpeechModelStatus> SpeechTranscriptionService::modelStatusHere(QString localeIdentifier)
{
    const auto locale = m_engine->supportedLocale(localeIdentifier);
    if (!locale)
        co_return SpeechModelStatus{};
    co_return SpeechModelStatus{true, m_engine->isInstalled(*locale)};
}

QCoro::Task<> SpeechTranscriptionService::installHere(QString localeIdentifier)
{
    const auto locale = m_engine->supportedLocale(localeIdentifier);
    if (!locale)
        throw TranscriptionError(TranscriptionError::Code::LocaleNotSupported);
    std::shared_ptr<AssetInstallationRequest> request = m_engine->assetInstallationRequest(*locale);
    if (!request)
        co_return;
    qCDebug(speechLog, "installing the speech model for %s", qUtf8Printable(*locale));
    QFuture<std::exception_ptr> installation = QtConcurrent::run(&m_workers, [request]() -> std::exception_ptr {
        try {
            request->downloadAndInstall();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    });
    const std::exception_ptr failure = co_await installation;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<std::unique_ptr<RecognitionJob>> SpeechTranscriptionService::startHere(QString localeIdentifier,
                                                                                   TranscriptCallback onTranscript,
                                                                                   ErrorCallback onError)
{
    if (m_windDown && !m_windDown->isReady())
        co_await *m_windDown;

    const auto locale = m_engine->supportedLocale(localeIdentifier);
    if (!locale)
        throw TranscriptionError(TranscriptionError::Code::LocaleNotSupported);
    if (!m_engine->isInstalled(*locale))
        throw TranscriptionError(TranscriptionError::Code::ModelAssetsNotInstalled);
    const auto format = m_engine->bestAvailableAudioFormat(*locale);
    if (!format)
        throw TranscriptionError(TranscriptionError::Code::NoCompatibleAudioFormat);

    auto job = std::make_shared<JobState>();
    job->analyzer = m_engine->makeAnalyzer(*locale);
    job->input = std::make_shared<AnalyzerInputStream>();
    job->format = *format;
    job->converter = std::make_shared<LazyAudioConverterBox>(*format);
    job->results = std::make_shared<ResultsChannel>();
    job->results->executor = this;
    job->analyzerTask = runAnalyzer(job);
    job->resultsTask.emplace(consumeResults(QPointer(this), job->results, std::move(onTranscript), std::move(onError)));
    m_lastJob = job;
    co_return std::make_unique<Job>(QPointer(this), std::move(job));
}

QFuture<std::exception_ptr> SpeechTranscriptionService::runAnalyzer(const std::shared_ptr<JobState> &job)
{
    // The worker reaches the channel only through events posted to the
    // executor, so every result is queued before the future reports the end.
    // The worker holds the analyzer itself, so the analyzer outlives it
    // however the job ends.
    return QtConcurrent::run(&m_workers,
                             [this, analyzer = job->analyzer, input = job->input,
                              channel = job->results]() -> std::exception_ptr {
                                 std::exception_ptr failure;
                                 try {
                                     analyzer->analyze(*input, [this, channel](TranscriptSnapshot snapshot) {
                                         QMetaObject::invokeMethod(
                                             this,
                                             [channel, snapshot = std::move(snapshot)] {
                                                 channel->push({snapshot, nullptr});
                                             },
                                             Qt::QueuedConnection);
                                     });
                                 } catch (...) {
                                     failure = std::current_exception();
                                 }
                                 // However the decoding ended, a capture held back for it goes on.
                                 input->stopTaking();
                                 QMetaObject::invokeMethod(
                                     this,
                                     [channel, failure] {
                                         if (failure)
                                             channel->push({std::nullopt, failure});
                                         channel->push({});
                                     },
                                     Qt::QueuedConnection);
                                 return failure;
                             });
}

QCoro::Task<> SpeechTranscriptionService::consumeResults(QPointer<SpeechTranscriptionService> service,
                                                         std::shared_ptr<ResultsChannel> channel,
                                                         TranscriptCallback onTranscript, ErrorCallback onError)
{
    for (;;) {
        ResultsChannel::Item item = co_await channel->next();
        if (channel->cancelled || !service)
            co_return;
        if (item.error) {
            co_await ResumeOn(mainThreadContext());
            onError(item.error);
            if (service)
                co_await ResumeOn(service.data());
            co_return;
        }
        if (!item.snapshot)
            co_return;
        channel->latest = std::move(*item.snapshot);
        const QString text = channel->latest.text();
        if (text.isEmpty())
            continue;
        co_await ResumeOn(mainThreadContext());
        onTranscript(text);
        if (!service)
            co_return;
        co_await ResumeOn(service.data());
    }
}

QCoro::Task<QString> SpeechTranscriptionService::finishHere(std::shared_ptr<JobState> job)
{
    // Capture has ended, so nothing converts any more: the resampler's tail
    // goes in last, then the end of the input.
    trace("recognizer-finishing", QString::number(job->input->queuedBuffers()));
    flushInto(*job->converter, *job->input);
    job->input->finish();
    if (job->analyzerTask) {
        // The decoder finishes its last utterance once the input has ended.
        const std::exception_ptr failure = co_await *job->analyzerTask;
        if (failure)
            std::rethrow_exception(failure);
    }
    trace("recognizer-ended");
    if (job->resultsTask)
        co_await *job->resultsTask;
    job->finished = true;
    co_return trimmedWhitespaceAndNewlines(job->results->latest.text());
}

void SpeechTranscriptionService::windDown(const std::shared_ptr<JobState> &job)
{
    job->results->cancelled = true;
    job->results->push({});
    // The next start waits for the cancelled decoder, so it gets the warm
    // one back.
    m_windDown.emplace(windDownAnalyzer(job->analyzer, job->analyzerTask));
}

} // namespace tolka
