// The transcription service over a scripted engine: its errors, where its
// callbacks run, how results reach the live text, and stop and cancel.

#include "AwaitWithWatchdog.h"
#include "CoordinatorFakes.h"

#include "speech/AnalyzerInputStream.h"
#include "audio/AudioRecorder.h"
#include "speech/SpeechTranscriptionService.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>
#include <mutex>

using namespace tolka;
using namespace tolka::test;
using Code = TranscriptionError::Code;

namespace {

const AudioFormat analyzerFormat{16000, 1, SampleType::Int16, true};

// What the scripted analyzer does: after the n-th buffer it reports
// afterBuffer[n]; at the end of the input, atEnd. It fails instead at
// buffer failAt.
struct Script {
    QList<QList<TranscriptionResult>> afterBuffer;
    QList<TranscriptionResult> atEnd;
    int failAt = -1;
};

class ScriptedAnalyzer final : public SpeechAnalyzer {
public:
    ScriptedAnalyzer(Script script, std::atomic<QThread *> &analyzeThread)
        : analyzeThread(analyzeThread), m_script(std::move(script))
    {
    }

    void analyze(AnalyzerInputStream &input, const ResultHandler &onResult) override
    {
        analyzeThread = QThread::currentThread();
        PcmBuffer buffer;
        int index = 0;
        for (;;) {
            const auto next = input.next(buffer, std::chrono::seconds(1));
            if (m_cancelled)
                return;
            if (next == AnalyzerInputStream::Next::TimedOut)
                continue;
            if (next == AnalyzerInputStream::Next::End)
                break;
            if (index == m_script.failAt)
                throw Failure(QStringLiteral("decoder broke"));
            for (const TranscriptionResult &result : m_script.afterBuffer.value(index))
                onResult(result);
            ++index;
        }
        for (const TranscriptionResult &result : m_script.atEnd)
            onResult(result);
    }
    void cancel() override { m_cancelled = true; }

    std::atomic<QThread *> &analyzeThread;

private:
    Script m_script;
    std::atomic<bool> m_cancelled{false};
};

class InstallRequest final : public AssetInstallationRequest {
public:
    InstallRequest(std::function<void()> action) : m_action(std::move(action)) {}
    void downloadAndInstall() override { m_action(); }

private:
    std::function<void()> m_action;
};

// An engine that knows "en-US" only. Called on the service's thread; the
// test reads its fields once the service has answered.
class ScriptedEngine final : public SpeechEngine {
public:
    bool available = true;
    bool installed = true;
    bool hasFormat = true;
    std::exception_ptr installFailure;
    Script script;
    std::atomic<int> downloads{0};
    std::atomic<int> analyzersMade{0};
    std::atomic<QThread *> engineThread{nullptr};

    bool isAvailable() override { return note(available); }
    std::optional<QString> supportedLocale(const QString &identifier) override
    {
        note(true);
        if (identifier == QLatin1String("en_US") || identifier == QLatin1String("en-US"))
            return QStringLiteral("en-US");
        return std::nullopt;
    }
    bool isInstalled(const QString &) override { return note(installed); }
    std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(const QString &) override
    {
        if (installed)
            return nullptr;
        return std::make_unique<InstallRequest>([this] {
            ++downloads;
            if (installFailure)
                std::rethrow_exception(installFailure);
            installed = true;
        });
    }
    std::optional<AudioFormat> bestAvailableAudioFormat(const QString &) override
    {
        if (!hasFormat)
            return std::nullopt;
        return analyzerFormat;
    }
    std::unique_ptr<SpeechAnalyzer> makeAnalyzer(const QString &) override
    {
        ++analyzersMade;
        return std::make_unique<ScriptedAnalyzer>(script, analyzeThread);
    }

    std::atomic<QThread *> analyzeThread{nullptr};

private:
    bool note(bool value)
    {
        engineThread = QThread::currentThread();
        return value;
    }
};

TranscriptionResult partial(const QString &text)
{
    return {text, false};
}
TranscriptionResult final(const QString &text)
{
    return {text, true};
}

PcmBuffer silence(quint32 frames = 320)
{
    PcmBuffer buffer(analyzerFormat, frames);
    buffer.setFrameLength(frames);
    return buffer;
}

std::optional<Code> transcriptionCode(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const TranscriptionError &failure) {
        return failure.code();
    } catch (...) {
    }
    return std::nullopt;
}

// A service over a scripted engine and a recorder over a fake input, with
// the callbacks' calls and threads recorded.
struct Fixture {
    Fixture()
    {
        auto engineOwned = std::make_unique<ScriptedEngine>();
        engine = engineOwned.get();
        service = std::make_unique<SpeechTranscriptionService>(std::move(engineOwned));
        auto audioOwned = std::make_unique<FakeAudioEngine>();
        audio = audioOwned.get();
        audio->format = analyzerFormat;
        recorder = std::make_unique<AudioRecorder>(std::move(audioOwned));
    }

    Outcome<void> start(const QString &locale = QStringLiteral("en_US"))
    {
        return awaitWithWatchdog(service->start(
            *recorder, locale,
            [this](const QString &text) {
                liveTexts.append(text);
                callbackThreads.append(QThread::currentThread());
            },
            [this](std::exception_ptr error) {
                errors.append(error);
                callbackThreads.append(QThread::currentThread());
            }));
    }
    void feed(int buffers)
    {
        for (int i = 0; i < buffers; ++i)
            audio->callback(silence(), AudioTime{});
    }
    Outcome<QString> stop()
    {
        recorder->stop();
        return awaitWithWatchdog(service->stop());
    }

    ScriptedEngine *engine = nullptr;
    FakeAudioEngine *audio = nullptr;
    std::unique_ptr<AudioRecorder> recorder;
    std::unique_ptr<SpeechTranscriptionService> service;
    QStringList liveTexts;
    QList<std::exception_ptr> errors;
    QList<QThread *> callbackThreads;
};

} // namespace

Q_DECLARE_METATYPE(Script)

class TranscriptionServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stopWithoutTranscriptionIsNotRecording()
    {
        Fixture fixture;
        const auto stopped = awaitWithWatchdog(fixture.service->stop());
        QVERIFY(stopped.finished);
        QCOMPARE(transcriptionCode(stopped.error), Code::NotRecording);
        QCOMPARE(userMessage(stopped.error), QStringLiteral("Not currently recording."));
    }

    void stopAfterCancelIsNotRecording()
    {
        Fixture fixture;
        QVERIFY(!fixture.start().error);
        fixture.feed(2);
        QVERIFY(awaitWithWatchdog(fixture.service->cancel()).finished);
        const auto stopped = fixture.stop();
        QVERIFY(stopped.finished);
        QCOMPARE(transcriptionCode(stopped.error), Code::NotRecording);
    }

    void modelStatus_data()
    {
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("isSupported");
        QTest::addColumn<bool>("isInstalled");
        QTest::newRow("installed") << true << true << "en_US" << true << true;
        QTest::newRow("supported, not installed") << true << false << "en_US" << true << false;
        QTest::newRow("unknown language") << true << true << "xx_XX" << false << false;
        QTest::newRow("no on-device recognition, even for a supported language")
            << false << true << "en_US" << false << false;
    }

    void modelStatus()
    {
        QFETCH(bool, available);
        QFETCH(bool, installed);
        QFETCH(QString, locale);
        Fixture fixture;
        fixture.engine->available = available;
        fixture.engine->installed = installed;
        const auto status = awaitWithWatchdog(fixture.service->speechModelStatus(locale));
        QVERIFY(status.finished);
        QTEST(status.value->isSupported, "isSupported");
        QTEST(status.value->isInstalled, "isInstalled");
        QCOMPARE(fixture.engine->engineThread.load(), fixture.service->executorThread());
    }

    void install_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("downloadFails");
        QTest::addColumn<int>("downloads");
        QTest::addColumn<QString>("error");
        QTest::newRow("already installed: nothing to download") << true << "en_US" << false << 0 << "";
        QTest::newRow("not installed: downloaded once") << false << "en_US" << false << 1 << "";
        QTest::newRow("download fails: its error unchanged") << false << "en_US" << true << 1 << "no network";
        QTest::newRow("unsupported locale")
            << false << "xx_XX" << false << 0
            << TranscriptionError::messageFor(Code::LocaleNotSupported);
    }

    void install()
    {
        QFETCH(bool, installed);
        QFETCH(QString, locale);
        QFETCH(bool, downloadFails);
        Fixture fixture;
        fixture.engine->installed = installed;
        if (downloadFails)
            fixture.engine->installFailure = std::make_exception_ptr(Failure(QStringLiteral("no network")));
        QThread *const caller = QThread::currentThread();
        QThread *resumedOn = nullptr;
        auto install = [&]() -> QCoro::Task<> {
            std::exception_ptr failure;
            try {
                co_await fixture.service->installSpeechModel(locale);
            } catch (...) {
                failure = std::current_exception();
            }
            resumedOn = QThread::currentThread();
            if (failure)
                std::rethrow_exception(failure);
        };
        const auto outcome = awaitWithWatchdog(install());
        QVERIFY(outcome.finished);
        QCOMPARE(resumedOn, caller);
        QTEST(fixture.engine->downloads.load(), "downloads");
        QFETCH(QString, error);
        QCOMPARE(outcome.error ? userMessage(outcome.error) : QString(), error);
    }

    void startFailures_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("code");
        QTest::newRow("no on-device recognition") << "unavailable" << int(Code::OnDeviceUnavailable);
        QTest::newRow("unknown language") << "locale" << int(Code::LocaleNotSupported);
        QTest::newRow("model not installed") << "model" << int(Code::ModelAssetsNotInstalled);
        QTest::newRow("no audio format") << "format" << int(Code::NoCompatibleAudioFormat);
    }

    void startFailures()
    {
        QFETCH(QString, situation);
        Fixture fixture;
        fixture.engine->available = situation != QLatin1String("unavailable");
        fixture.engine->installed = situation != QLatin1String("model");
        fixture.engine->hasFormat = situation != QLatin1String("format");
        const auto started = fixture.start(situation == QLatin1String("locale") ? QStringLiteral("xx_XX")
                                                                                : QStringLiteral("en_US"));
        QVERIFY(started.finished);
        QFETCH(int, code);
        QCOMPARE(transcriptionCode(started.error), Code(code));
        // Nothing was set up: no recorder, no analyzer, no transcription.
        QVERIFY(!fixture.recorder->isRecording());
        QCOMPARE(fixture.engine->analyzersMade.load(), 0);
        QCOMPARE(transcriptionCode(fixture.stop().error), Code::NotRecording);
    }

    void recorderFailurePassesThroughAndCancelClears()
    {
        Fixture fixture;
        fixture.audio->startFailure = QStringLiteral("device busy");
        const auto started = fixture.start();
        QVERIFY(started.finished);
        QCOMPARE(userMessage(started.error), QStringLiteral("Couldn't start audio capture: device busy"));
        bool isRecorderError = false;
        try {
            std::rethrow_exception(started.error);
        } catch (const RecorderError &) {
            isRecorderError = true;
        } catch (...) {
        }
        QVERIFY(isRecorderError);
        const auto cancelled = awaitWithWatchdog(fixture.service->cancel());
        QVERIFY(cancelled.finished);
        QVERIFY(!cancelled.error);
        QCOMPARE(transcriptionCode(fixture.stop().error), Code::NotRecording);
    }

    void liveAndFinalText_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<int>("buffers");
        QTest::addColumn<QStringList>("liveTexts");
        QTest::addColumn<QString>("stopped");

        Script mixed;
        mixed.afterBuffer = {{partial("t1")}, {partial("t2")}, {final("t3")}, {partial("t4")}, {final("t5")}};
        QTest::newRow("volatile, volatile, final, volatile, final")
            << mixed << 5 << QStringList{"t1", "t2", "t3", "t3 t4", "t3 t5"} << "t3 t5";

        Script trailing;
        trailing.afterBuffer = {{final("one")}};
        trailing.atEnd = {final("")};
        QTest::newRow("an empty final after text: trailing space shown, trimmed at stop")
            << trailing << 1 << QStringList{"one", "one "} << "one";

        Script silent;
        silent.afterBuffer = {{partial("")}, {final("")}};
        QTest::newRow("empty results: no live text") << silent << 2 << QStringList{} << "";

        Script unfinished;
        unfinished.afterBuffer = {{final(" hello")}, {partial("world ")}};
        QTest::newRow("stop trims, keeping a volatile that never became final")
            << unfinished << 2 << QStringList{" hello", " hello world "} << "hello world";

        Script lastWords;
        lastWords.afterBuffer = {{partial("good")}};
        lastWords.atEnd = {final("good night")};
        QTest::newRow("the end of input's final result is in the stopped text")
            << lastWords << 1 << QStringList{"good", "good night"} << "good night";
    }

    void liveAndFinalText()
    {
        QFETCH(Script, script);
        QFETCH(int, buffers);
        Fixture fixture;
        fixture.engine->script = script;
        QVERIFY(!fixture.start().error);
        QVERIFY(fixture.recorder->isRecording());
        fixture.feed(buffers);
        const auto stopped = fixture.stop();
        QVERIFY(stopped.finished);
        QVERIFY(!stopped.error);
        // Every live text reached the caller before stop returned.
        QTEST(fixture.liveTexts, "liveTexts");
        QTEST(*stopped.value, "stopped");
        for (QThread *thread : fixture.callbackThreads)
            QCOMPARE(thread, qApp->thread());
        // Decoding runs off the service's thread, so stop and cancel can run.
        QVERIFY(fixture.engine->analyzeThread.load() != nullptr);
        QVERIFY(fixture.engine->analyzeThread.load() != fixture.service->executorThread());
    }

    void nextStartResetsTheTranscript()
    {
        Fixture fixture;
        fixture.engine->script.afterBuffer = {{final("first")}};
        QVERIFY(!fixture.start().error);
        fixture.feed(1);
        QCOMPARE(*fixture.stop().value, QStringLiteral("first"));

        fixture.liveTexts.clear();
        fixture.engine->script.afterBuffer = {{final("second")}};
        QVERIFY(!fixture.start().error);
        fixture.feed(1);
        QCOMPARE(*fixture.stop().value, QStringLiteral("second"));
        QCOMPARE(fixture.liveTexts, QStringList{"second"});
    }

    void analyzerFailureReachesOnErrorAndStop()
    {
        Fixture fixture;
        fixture.engine->script.afterBuffer = {{partial("almost")}};
        fixture.engine->script.failAt = 1;
        QVERIFY(!fixture.start().error);
        fixture.feed(2);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.errors.size(), 1, 10000);
        QCOMPARE(userMessage(fixture.errors.first()), QStringLiteral("decoder broke"));
        for (QThread *thread : fixture.callbackThreads)
            QCOMPARE(thread, qApp->thread());
        const auto stopped = fixture.stop();
        QVERIFY(stopped.finished);
        QCOMPARE(userMessage(stopped.error), QStringLiteral("decoder broke"));
        // What the failed stop left, cancel clears.
        QVERIFY(awaitWithWatchdog(fixture.service->cancel()).finished);
        QCOMPARE(transcriptionCode(fixture.stop().error), Code::NotRecording);
    }

    void captureBreakingOffReachesOnError()
    {
        Fixture fixture;
        QVERIFY(!fixture.start().error);
        QVERIFY(fixture.audio->onFailure);
        // As the sound server's thread would report it.
        std::thread([&] { fixture.audio->onFailure(QStringLiteral("the sound server went away")); }).join();
        QTRY_COMPARE_WITH_TIMEOUT(fixture.errors.size(), 1, 10000);
        QCOMPARE(userMessage(fixture.errors.first()), QStringLiteral("Audio capture stopped: the sound server went away"));
        QCOMPARE(fixture.callbackThreads, QList<QThread *>{qApp->thread()});
        fixture.recorder->stop();
        QVERIFY(awaitWithWatchdog(fixture.service->cancel()).finished);
    }

    void captureFailureAfterCancelIsIgnored()
    {
        Fixture fixture;
        QVERIFY(!fixture.start().error);
        auto report = fixture.audio->onFailure;
        QVERIFY(awaitWithWatchdog(fixture.service->cancel()).finished);
        report(QStringLiteral("late"));
        QTest::qWait(50);
        QVERIFY(fixture.errors.isEmpty());
    }

    void cancelDuringDecodingEndsIt()
    {
        Fixture fixture;
        fixture.engine->script.afterBuffer = {{partial("a")}, {partial("a b")}};
        QVERIFY(!fixture.start().error);
        fixture.feed(1);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.liveTexts, QStringList{"a"}, 10000);
        fixture.recorder->stop();
        QVERIFY(awaitWithWatchdog(fixture.service->cancel()).finished);
        QVERIFY(fixture.errors.isEmpty());
        // A new transcription starts cleanly after the cancelled one.
        fixture.engine->script.afterBuffer = {{final("again")}};
        QVERIFY(!fixture.start().error);
        fixture.feed(1);
        QCOMPARE(*fixture.stop().value, QStringLiteral("again"));
    }

    void cancelNotAwaitedThenStart()
    {
        // The coordinator fires cancel and may start the next dictation at
        // once; the two run in order on the service's thread.
        Fixture fixture;
        fixture.engine->script.afterBuffer = {{partial("a")}};
        QVERIFY(!fixture.start().error);
        fixture.feed(1);
        fixture.recorder->stop();
        fixture.service->cancel();
        fixture.engine->script.afterBuffer = {{final("next")}};
        QVERIFY(!fixture.start().error);
        fixture.feed(1);
        const auto stopped = fixture.stop();
        QVERIFY(!stopped.error);
        QCOMPARE(*stopped.value, QStringLiteral("next"));
    }
};

QTEST_GUILESS_MAIN(TranscriptionServiceTest)
#include "test_transcription_service.moc"
