// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The transcription service over a scripted engine: its errors, where its
// callbacks run, how results reach the live text, and how a job finishes or
// is cancelled by dropping it.

#include "AwaitWithWatchdog.h"
#include "ScriptedSpeechEngine.h"

#include "speech/AnalyzerInputStream.h"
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

// An exception_ptr can only be looked into by throwing it again, so this rethrows and catches. A
// null pointer or an exception of another type gives nullopt, which makes a comparison with an
// expected Code fail instead of ending the test with a stray exception.
std::optional<Code> transcriptionCode(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const TranscriptionError &failure) {
        return failure.code();
    } catch (...) { }
    return std::nullopt;
}

// A service over a scripted engine and the job it started last, with the
// callbacks' calls and threads recorded.
struct Fixture {
    // The plain pointer is taken before ownership moves to the service. Tests set the script and
    // read the counters through it, so it is valid only while the service lives.
    Fixture()
    {
        auto engineOwned = std::make_unique<ScriptedEngine>();
        engine = engineOwned.get();
        service = std::make_unique<SpeechTranscriptionService>(std::move(engineOwned));
    }

    // Waits for the service to start a job and keeps the job in the fixture, so the outcome handed
    // back carries only whether it ended and its error. Both callbacks also note the thread they
    // ran on.
    Outcome<void> start(const QString &locale = QStringLiteral("en_US"))
    {
        auto started = awaitWithWatchdog(service->start(
            locale,
            [this](const QString &text) {
                liveTexts.append(text);
                callbackThreads.append(QThread::currentThread());
            },
            [this](std::exception_ptr error) {
                errors.append(error);
                callbackThreads.append(QThread::currentThread());
            }));
        // A failed or timed-out start leaves job null. An earlier job still held here is dropped
        // only now, after the new start has ended.
        job = started.value ? std::move(*started.value) : nullptr;
        return Outcome<void>{started.finished, started.error};
    }
    // As the capture would, on a thread of its own.
    void feed(int buffers)
    {
        // The callback is fetched on the test's thread and only called on the other one. The join
        // means all buffers have been handed over when feed returns, not that they have been
        // decoded: tests that need the results wait for them or call stop.
        BufferCallback callback = job->audioFeed();
        std::thread([&] {
            for (int i = 0; i < buffers; ++i)
                callback(silence(), AudioTime{});
        }).join();
    }
    // Needs a job from a successful start. The job stays in the fixture afterwards, so it can be
    // finished again or dropped.
    Outcome<QString> stop() { return awaitWithWatchdog(job->finish()); }
    void cancel() { job.reset(); }

    ScriptedEngine *engine = nullptr;
    std::unique_ptr<SpeechTranscriptionService> service;
    // Declared after the service, so it is destroyed before it.
    std::unique_ptr<RecognitionJob> job;
    QStringList liveTexts;
    QList<std::exception_ptr> errors;
    // One entry for each call of either callback, in the order they came.
    QList<QThread *> callbackThreads;
};

} // namespace

// Each test makes its own Fixture, so no script, job or recorded call carries over from one test
// or row to the next.
class TranscriptionServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void finishingTwiceIsNotRecording()
    {
        Fixture fixture;
        QVERIFY(!fixture.start().error);
        fixture.feed(2);
        QVERIFY(!fixture.stop().error);
        // The fixture still holds the finished job, so this reaches the same object. It has to end
        // with an error of its own, neither hanging nor giving the text a second time.
        const auto again = fixture.stop();
        QVERIFY(again.finished);
        QCOMPARE(transcriptionCode(again.error), Code::NotRecording);
        QCOMPARE(userMessage(again.error), QStringLiteral("Not currently recording."));
    }

    void modelStatus_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("isSupported");
        QTest::addColumn<bool>("isInstalled");
        QTest::newRow("installed") << true << "en_US" << true << true;
        QTest::newRow("supported, not installed") << false << "en_US" << true << false;
        // The engine's installed flag is true here, yet the expected isInstalled is false: a
        // locale that is not supported never counts as installed.
        QTest::newRow("unknown language") << true << "xx_XX" << false << false;
    }

    void modelStatus()
    {
        QFETCH(bool, installed);
        QFETCH(QString, locale);
        Fixture fixture;
        fixture.engine->installed = installed;
        const auto status = awaitWithWatchdog(fixture.service->speechModelStatus(locale));
        QVERIFY(status.finished);
        QTEST(status.value->isSupported, "isSupported");
        QTEST(status.value->isInstalled, "isInstalled");
        // The thread the engine recorded must be the service's executor thread, whichever thread
        // awaits the status.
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
        // The count is 1 although the download fails: the attempt was made, once, and not
        // repeated.
        QTest::newRow("download fails: its error unchanged") << false << "en_US" << true << 1 << "no network";
        QTest::newRow("unsupported locale")
            << false << "xx_XX" << false << 0 << TranscriptionError::messageFor(Code::LocaleNotSupported);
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
        // The coroutine reaches its captures through this lambda object, so the lambda has a name
        // and outlives the await below. Calling a temporary lambda instead would leave the
        // captures dangling after the first suspension.
        auto install = [&]() -> QCoro::Task<> {
            std::exception_ptr failure;
            try {
                co_await fixture.service->installSpeechModel(locale);
            } catch (...) {
                // The failure is kept and thrown again only after the thread is noted, so
                // resumedOn is set on the failing rows too.
                failure = std::current_exception();
            }
            resumedOn = QThread::currentThread();
            if (failure)
                std::rethrow_exception(failure);
        };
        const auto outcome = awaitWithWatchdog(install());
        QVERIFY(outcome.finished);
        // Whatever thread the installation ran on, the awaiting coroutine must go on where it
        // began, after an error as well as after success.
        QCOMPARE(resumedOn, caller);
        QTEST(fixture.engine->downloads.load(), "downloads");
        QFETCH(QString, error);
        QCOMPARE(outcome.error ? userMessage(outcome.error) : QString(), error);
    }

    void startFailures_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("code");
        QTest::newRow("unknown language") << "locale" << int(Code::LocaleNotSupported);
        QTest::newRow("model not installed") << "model" << int(Code::ModelAssetsNotInstalled);
        QTest::newRow("no audio format") << "format" << int(Code::NoCompatibleAudioFormat);
    }

    void startFailures()
    {
        QFETCH(QString, situation);
        Fixture fixture;
        // Each situation spoils one condition and leaves the other two good, so the code that
        // comes back can only stem from that one. For "model" the format is there and the locale
        // is en_US.
        fixture.engine->installed = situation != QLatin1String("model");
        fixture.engine->hasFormat = situation != QLatin1String("format");
        const auto started =
            fixture.start(situation == QLatin1String("locale") ? QStringLiteral("xx_XX") : QStringLiteral("en_US"));
        QVERIFY(started.finished);
        QFETCH(int, code);
        QCOMPARE(transcriptionCode(started.error), Code(code));
        // Nothing was set up: no analyzer, no job.
        QCOMPARE(fixture.engine->analyzersMade.load(), 0);
        QVERIFY(!fixture.job);
    }

    void liveAndFinalText_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<int>("buffers");
        QTest::addColumn<QStringList>("liveTexts");
        QTest::addColumn<QString>("stopped");

        Script mixed;
        // Each inner list holds the results for one buffer. A volatile result replaces the
        // volatile one before it, and a final one replaces it for good: t2 takes the place of t1,
        // t3 is committed, t4 is shown after it as "t3 t4", and t5 replaces t4, giving "t3 t5".
        mixed.afterBuffer = {{partial("t1")}, {partial("t2")}, {final("t3")}, {partial("t4")}, {final("t5")}};
        QTest::newRow("volatile, volatile, final, volatile, final")
            << mixed << 5 << QStringList{"t1", "t2", "t3", "t3 t4", "t3 t5"} << "t3 t5";

        Script trailing;
        // The empty final still brings the space that separates it from "one", so the live text
        // becomes "one " while the stopped text is trimmed.
        trailing.afterBuffer = {{final("one")}};
        trailing.atEnd = {final("")};
        QTest::newRow("an empty final after text: trailing space shown, trimmed at stop")
            << trailing << 1 << QStringList{"one", "one "} << "one";

        Script silent;
        silent.afterBuffer = {{partial("")}, {final("")}};
        QTest::newRow("empty results: no live text") << silent << 2 << QStringList{} << "";

        Script unfinished;
        // The live text keeps the spaces of the results and adds one between them: " hello" and
        // "world " give " hello world ". Only stop trims the ends.
        unfinished.afterBuffer = {{final(" hello")}, {partial("world ")}};
        QTest::newRow("stop trims, keeping a volatile that never became final")
            << unfinished << 2 << QStringList{" hello", " hello world "} << "hello world";

        Script lastWords;
        lastWords.afterBuffer = {{partial("good")}};
        // This result comes only once the input has ended, so stop has to wait for it before it
        // takes the text.
        lastWords.atEnd = {final("good night")};
        QTest::newRow("the end of input's final result is in the stopped text")
            << lastWords << 1 << QStringList{"good", "good night"} << "good night";

        // A recognizer that decodes its open segment again with more audio
        // revises its tentative words; the last snapshot is the text.
        Script revising;
        revising.afterBuffer = {{snapshot("", "Eye scream")},
                                {snapshot("", "I scream,")},
                                {snapshot("I scream, ", "you scream")}};
        revising.atEnd = {snapshot("I scream, you scream.", "")};
        QTest::newRow("tentative words revised, then committed")
            << revising << 3 << QStringList{"Eye scream", "I scream,", "I scream, you scream", "I scream, you scream."}
            << "I scream, you scream.";

        Script withdrawn;
        // The second snapshot empties the text but is not expected as a live text, so "uh" remains
        // the only one, while the stopped text is empty.
        withdrawn.afterBuffer = {{snapshot("", "uh")}, {snapshot("", "")}};
        QTest::newRow("a tentative word withdrawn: nothing is left") << withdrawn << 2 << QStringList{"uh"} << "";
    }

    void liveAndFinalText()
    {
        QFETCH(Script, script);
        QFETCH(int, buffers);
        Fixture fixture;
        fixture.engine->script = script;
        QVERIFY(!fixture.start().error);
        fixture.feed(buffers);
        const auto stopped = fixture.stop();
        QVERIFY(stopped.finished);
        QVERIFY(!stopped.error);
        // Every live text reached the caller before stop returned.
        QTEST(fixture.liveTexts, "liveTexts");
        QTEST(*stopped.value, "stopped");
        // The buffers came from a thread of their own and decoding runs on another, so this shows
        // that the results are brought back to the main thread.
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

        // The fixture's record runs on across jobs, so it is cleared here; otherwise "first" would
        // still be in the list compared below.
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
        // The failure has to arrive without a stop: the macro runs the event loop until the
        // callback has come, for ten seconds at most.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.errors.size(), 1, 10000);
        QCOMPARE(userMessage(fixture.errors.first()), QStringLiteral("decoder broke"));
        for (QThread *thread : fixture.callbackThreads)
            QCOMPARE(thread, qApp->thread());
        const auto stopped = fixture.stop();
        QVERIFY(stopped.finished);
        QCOMPARE(userMessage(stopped.error), QStringLiteral("decoder broke"));
        // What the failed finish left, dropping the job clears, and the
        // next job starts cleanly.
        fixture.cancel();
        // Replaces the whole script, failAt included, so the next job does not break in the same
        // way.
        fixture.engine->script = {};
        fixture.engine->script.afterBuffer = {{final("again")}};
        QVERIFY(!fixture.start().error);
        fixture.feed(1);
        QCOMPARE(*fixture.stop().value, QStringLiteral("again"));
    }

    void cancelDuringDecodingEndsIt()
    {
        Fixture fixture;
        // Two results are scripted but one buffer is fed, so the job is still waiting for audio
        // when it is dropped.
        fixture.engine->script.afterBuffer = {{partial("a")}, {partial("a b")}};
        QVERIFY(!fixture.start().error);
        fixture.feed(1);
        // Seeing "a" first makes sure that decoding was under way before the cancel.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.liveTexts, QStringList{"a"}, 10000);
        fixture.cancel();
        // Runs the event loop for a while, so a callback that came after the cancel would be
        // recorded and fail the checks below. A cancel is not reported as an error.
        QTest::qWait(50);
        QVERIFY(fixture.errors.isEmpty());
        QCOMPARE(fixture.liveTexts, QStringList{"a"});
        // A new transcription starts cleanly after the cancelled one.
        fixture.engine->script.afterBuffer = {{final("again")}};
        QVERIFY(!fixture.start().error);
        fixture.feed(1);
        QCOMPARE(*fixture.stop().value, QStringLiteral("again"));
    }

    void droppedJobThenStart()
    {
        // A failed dictation drops its job and the next may start at once;
        // the cancel and the start run in order on the service's thread.
        Fixture fixture;
        fixture.engine->script.afterBuffer = {{partial("a")}};
        QVERIFY(!fixture.start().error);
        fixture.feed(1);
        // Nothing waits between the feed and this cancel, so "a" may or may not have been shown by
        // now. That is why only the stopped text is checked, not the live texts.
        fixture.cancel();
        fixture.engine->script.afterBuffer = {{final("next")}};
        QVERIFY(!fixture.start().error);
        fixture.feed(1);
        const auto stopped = fixture.stop();
        QVERIFY(!stopped.error);
        QCOMPARE(*stopped.value, QStringLiteral("next"));
    }
};

// Makes a QCoreApplication without a GUI, which gives the tests the event loop and the main thread
// that the callbacks are checked against.
QTEST_GUILESS_MAIN(TranscriptionServiceTest)
#include "test_transcription_service.moc"
