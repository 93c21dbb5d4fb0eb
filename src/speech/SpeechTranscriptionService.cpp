#include "speech/SpeechTranscriptionService.h"

#include "core/Logging.h"
#include "speech/AnalyzerFeed.h"
#include "speech/AnalyzerInputStream.h"
#include "audio/AudioRecorder.h"
#include "core/CharacterClasses.h"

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
    explicit ResumeOn(QObject *context) : m_context(context) {}
    bool await_ready() const noexcept { return m_context->thread() == QThread::currentThread(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QMetaObject::invokeMethod(m_context, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}

private:
    QObject *m_context;
};

// Keeps a cancelled analyzer until its worker has returned.
QCoro::Task<> windDown(std::shared_ptr<SpeechAnalyzer> analyzer, std::optional<QFuture<std::exception_ptr>> task)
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
        std::optional<TranscriptionResult> result;
        std::exception_ptr error;
    };

    QObject *executor = nullptr;
    std::deque<Item> items;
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
    // The process is ending or a test is done: end any decoding at once.
    if (m_analyzer)
        m_analyzer->cancel();
    if (m_inputContinuation)
        m_inputContinuation->finish();
    m_workers.waitForDone();
    m_thread->quit();
    m_thread->wait();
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

QCoro::Task<> SpeechTranscriptionService::start(AudioRecorder &recorder, QString localeIdentifier,
                                                TranscriptCallback onTranscript, ErrorCallback onError)
{
    return onExecutor<void>([=, this, recorder = &recorder] {
        return startHere(recorder, localeIdentifier, onTranscript, onError);
    });
}

QCoro::Task<QString> SpeechTranscriptionService::stop()
{
    return onExecutor<QString>([this] { return stopHere(); });
}

QCoro::Task<> SpeechTranscriptionService::cancel()
{
    return onExecutor<void>([this] { return cancelHere(); });
}

QCoro::Task<SpeechModelStatus> SpeechTranscriptionService::modelStatusHere(QString localeIdentifier)
{
    if (!m_engine->isAvailable())
        co_return SpeechModelStatus{};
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

QCoro::Task<> SpeechTranscriptionService::startHere(AudioRecorder *recorder, QString localeIdentifier,
                                                    TranscriptCallback onTranscript, ErrorCallback onError)
{
    if (m_windDown && !m_windDown->isReady())
        co_await *m_windDown;

    if (!m_engine->isAvailable())
        throw TranscriptionError(TranscriptionError::Code::OnDeviceUnavailable);
    const auto locale = m_engine->supportedLocale(localeIdentifier);
    if (!locale)
        throw TranscriptionError(TranscriptionError::Code::LocaleNotSupported);
    if (!m_engine->isInstalled(*locale))
        throw TranscriptionError(TranscriptionError::Code::ModelAssetsNotInstalled);
    const auto format = m_engine->bestAvailableAudioFormat(*locale);
    if (!format)
        throw TranscriptionError(TranscriptionError::Code::NoCompatibleAudioFormat);
    std::shared_ptr<SpeechAnalyzer> analyzer = m_engine->makeAnalyzer(*locale);

    auto input = std::make_shared<AnalyzerInputStream>();
    m_analyzer = std::move(analyzer);
    m_inputContinuation = input;
    m_transcript = TranscriptAccumulator{};

    m_results = std::make_shared<ResultsChannel>();
    m_results->executor = this;
    // A capture that breaks off by itself (the sound server went away) ends
    // the transcription like a failing recognizer: through onError.
    auto onCaptureFailure = [channel = std::weak_ptr<ResultsChannel>(m_results)](std::exception_ptr error) {
        if (auto alive = channel.lock())
            QMetaObject::invokeMethod(
                alive->executor, [channel, error] {
                    if (auto alive = channel.lock())
                        alive->push({std::nullopt, error});
                },
                Qt::QueuedConnection);
    };
    // Throws the recorder's error unchanged; the transcription stays
    // prepared until the caller cancels it.
    recorder->start(makeAnalyzerFeed(*format, input), onCaptureFailure);

    m_analyzerTask = runAnalyzer();
    m_resultsTask.emplace(consumeResults(QPointer(this), m_results, std::move(onTranscript), std::move(onError)));
}

QFuture<std::exception_ptr> SpeechTranscriptionService::runAnalyzer()
{
    // The worker reaches the channel only through events posted to the
    // executor, so every result is queued before the future reports the end.
    // The analyzer outlives the worker: stop, cancel and the destructor all
    // wait for the future before dropping it.
    return QtConcurrent::run(&m_workers, [this, analyzer = m_analyzer.get(), input = m_inputContinuation,
                                          channel = m_results]() -> std::exception_ptr {
        std::exception_ptr failure;
        try {
            analyzer->analyze(*input, [this, channel](TranscriptionResult result) {
                QMetaObject::invokeMethod(
                    this, [channel, result = std::move(result)] { channel->push({result, nullptr}); },
                    Qt::QueuedConnection);
            });
        } catch (...) {
            failure = std::current_exception();
        }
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
        if (!item.result)
            co_return;
        service->m_transcript.apply(item.result->text, item.result->isFinal);
        const QString combined = service->m_transcript.combinedText();
        if (combined.isEmpty())
            continue;
        co_await ResumeOn(mainThreadContext());
        onTranscript(combined);
        if (!service)
            co_return;
        co_await ResumeOn(service.data());
    }
}

QCoro::Task<QString> SpeechTranscriptionService::stopHere()
{
    if (!m_analyzer || !m_inputContinuation)
        throw TranscriptionError(TranscriptionError::Code::NotRecording);
    m_inputContinuation->finish();
    if (m_analyzerTask) {
        // The decoder finishes its last utterance once the input has ended.
        const std::exception_ptr failure = co_await *m_analyzerTask;
        if (failure)
            std::rethrow_exception(failure);
    }
    if (m_resultsTask)
        co_await *m_resultsTask;
    const QString text = trimmedWhitespaceAndNewlines(m_transcript.combinedText());
    clearTranscription();
    co_return text;
}

QCoro::Task<> SpeechTranscriptionService::cancelHere()
{
    if (m_inputContinuation)
        m_inputContinuation->finish();
    if (m_results) {
        m_results->cancelled = true;
        m_results->push({});
    }
    std::shared_ptr<SpeechAnalyzer> analyzer = m_analyzer;
    std::optional<QFuture<std::exception_ptr>> analyzerTask = m_analyzerTask;
    // Cleared before waiting, so a start() queued behind this cancel finds
    // the service idle.
    clearTranscription();
    if (!analyzer)
        co_return;
    analyzer->cancel();
    m_windDown.emplace(windDown(std::move(analyzer), std::move(analyzerTask)));
    co_await *m_windDown;
}

void SpeechTranscriptionService::clearTranscription()
{
    m_analyzer.reset();
    m_inputContinuation.reset();
    m_analyzerTask.reset();
    m_resultsTask.reset();
    m_results.reset();
}

} // namespace tolka
