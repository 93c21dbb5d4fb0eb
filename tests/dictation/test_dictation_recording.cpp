// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// One recording over a fake capture and the transcription service with a
// scripted engine: every captured frame reaches the recognizer, through the
// conversion and past the end of the capture; failures of either part; and
// a recording dropped mid-way.

#include "AwaitWithWatchdog.h"
#include "CoordinatorFakes.h"
#include "ScriptedSpeechEngine.h"

#include "dictation/DictationRecording.h"
#include "speech/SpeechTranscriptionService.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTest>

#include <cmath>
#include <thread>

using namespace tolka;
using namespace tolka::test;

namespace {

// Runs a real recording and the real transcription service between a fake audio input and a
// scripted speech engine. A test starts a recording through the fixture, pushes blocks of a sine
// tone into the input's callback from a separate thread, and finishes or drops the recording. It
// then compares the text, the reported errors and the number of frames the engine analyzed. The
// recording's callbacks point back into the fixture, so the fixture has to outlive the recording.
const AudioFormat mic48kStereo{48000, 2, SampleType::Float32, true};

// Makes a 440 Hz tone at half amplitude. The start is counted from the beginning of the recording,
// not of the block, so the wave runs on without a jump from one block to the next.
PcmBuffer micBlock(quint32 frames, qint64 start)
{
    PcmBuffer buffer(mic48kStereo, frames);
    buffer.setFrameLength(frames);
    for (quint32 frame = 0; frame < frames; ++frame) {
        const float value = float(0.5 * std::sin(2 * M_PI * 440 * double(start + frame) / 48000));
        // The channels are interleaved, so frame 3 fills samples 6 and 7. Both carry the same
        // value.
        buffer.samples<float>()[2 * frame] = value;
        buffer.samples<float>()[2 * frame + 1] = value;
    }
    return buffer;
}

struct Fixture {
    Fixture()
    {
        auto engineOwned = std::make_unique<ScriptedEngine>();
        // Taken before the engine is moved into the service, which owns it from then on. The
        // pointer is valid for as long as the service lives.
        engine = engineOwned.get();
        service = std::make_unique<SpeechTranscriptionService>(std::move(engineOwned));
    }

    // Waits until the start has succeeded or failed, and leaves the recording's ownership with the
    // caller.
    Outcome<std::unique_ptr<DictationRecording>> start()
    {
        return awaitWithWatchdog(DictationRecording::start(
            *service, input, QStringLiteral("en_US"), [this](const QString &text) { liveTexts << text; },
            [this](std::exception_ptr error) {
                errors << userMessage(error);
                // Kept so that a test can prove on which thread an error was delivered.
                errorThreads << QThread::currentThread();
            }));
    }
    // Whole blocks, from a thread of their own as the sound server's.
    void capture(int blocks)
    {
        // The join means all blocks have been handed over when this returns, and the position can
        // be read again without a lock.
        std::thread([&] {
            for (int i = 0; i < blocks; ++i) {
                input.callback(micBlock(DictationRecording::captureBlockFrames, position), AudioTime{position, 0});
                // Carries on across calls, so the position is also where a partly filled last
                // block has to begin.
                position += DictationRecording::captureBlockFrames;
            }
        }).join();
    }

    ScriptedEngine *engine = nullptr;
    std::unique_ptr<SpeechTranscriptionService> service;
    FakeAudioInput input;
    qint64 position = 0;
    QStringList liveTexts;
    QStringList errors;
    QList<QThread *> errorThreads;
};

} // namespace

class DictationRecordingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyCapturedFrameReachesTheRecognizer_data()
    {
        QTest::addColumn<int>("blocks");
        QTest::addColumn<int>("lastBlockFrames");
        QTest::newRow("whole blocks, then a partly filled last block") << 10 << 700;
        // The capture ends before one full block exists, so all the audio there is comes from the
        // last, partial block.
        QTest::newRow("stopped within the first block") << 0 << 300;
        QTest::newRow("stopped right after a whole block") << 4 << 0;
    }
    void everyCapturedFrameReachesTheRecognizer()
    {
        QFETCH(int, blocks);
        QFETCH(int, lastBlockFrames);
        Fixture f;
        f.input.format = mic48kStereo;
        f.engine->script.atEnd = {final("good night")};
        auto started = f.start();
        QVERIFY(started.value);
        std::unique_ptr<DictationRecording> recording = std::move(*started.value);
        QCOMPARE(f.input.blockFrames, DictationRecording::captureBlockFrames);
        f.capture(blocks);
        // The partial block is left with the fake input instead of going through the callback.
        // With 0 there is no such block at all.
        if (lastBlockFrames > 0)
            f.input.lastBlock = micBlock(quint32(lastBlockFrames), f.position);

        const auto finished = awaitWithWatchdog(recording->finish());
        QVERIFY(finished.finished);
        QVERIFY2(!finished.error, qPrintable(userMessage(finished.error)));
        QCOMPARE(*finished.value, QStringLiteral("good night"));
        QVERIFY(!f.input.running);
        // 48 kHz in, 16 kHz out: a third of every frame captured, the last
        // block's and the resampler's delay included, to within a frame.
        const double captured = double(blocks) * DictationRecording::captureBlockFrames + lastBlockFrames;
        // For no whole blocks and 300 frames this is 100. A total that three does not divide
        // leaves a fraction, hence the tolerance of one frame.
        const double expected = captured / 3;
        const qint64 analyzed = f.engine->framesAnalyzed.load();
        QVERIFY2(std::abs(double(analyzed) - expected) <= 1.0,
                 qPrintable(QStringLiteral("%1 frames analyzed of %2").arg(analyzed).arg(expected)));
    }

    // Audio that can wait is slowed to the recognizer's pace, which bounds the queue. A live
    // microphone cannot wait, so its blocks are accepted however far behind the recognizer is.
    void aCaptureThatCanWaitIsHeldBackByTheRecognizer_data()
    {
        QTest::addColumn<bool>("canWait");
        QTest::addColumn<int>("deliveredWhilePaused");
        constexpr int blocks = 100;
        // The block that finds the queue full is the one that waits.
        QTest::newRow("a file's reader waits while the queue is full")
            << true << int(SpeechTranscriptionService::pacedQueueBlocks) - 1;
        QTest::newRow("a microphone's blocks are all taken at once") << false << blocks;
    }
    void aCaptureThatCanWaitIsHeldBackByTheRecognizer()
    {
        QFETCH(bool, canWait);
        QFETCH(int, deliveredWhilePaused);
        constexpr int blocks = 100;
        Fixture f;
        f.input.format = mic48kStereo;
        f.input.waitsForConsumer = canWait;
        // Shared with the engine, which stays paused until the flag is cleared and its waiters are
        // notified.
        auto paused = std::make_shared<std::atomic<bool>>(true);
        f.engine->script.paused = paused;
        f.engine->script.atEnd = {final("good night")};
        auto resume = [paused] {
            paused->store(false);
            paused->notify_all();
        };
        // A failed check returns from the test at once. Without this guard the engine would stay
        // paused while everything is torn down.
        auto resumeOnExit = qScopeGuard(resume);
        auto started = f.start();
        QVERIFY(started.value);
        std::unique_ptr<DictationRecording> recording = std::move(*started.value);

        std::atomic<int> delivered{0};
        BufferCallback feed = f.input.callback;
        std::thread reader([&] {
            for (int i = 0; i < blocks; ++i) {
                feed(micBlock(DictationRecording::captureBlockFrames,
                              qint64(i) * DictationRecording::captureBlockFrames),
                     AudioTime{});
                // Counted after the callback returns, so the block that is being held back is not
                // included. That is why the expected number is one below the queue's limit.
                ++delivered;
            }
        });
        // Destroying a thread that was not joined ends the program. The engine is resumed first,
        // because the reader may be blocked in the callback and the join would then not return.
        auto joinOnExit = qScopeGuard([&] {
            resume();
            reader.join();
        });
        QTRY_COMPARE_WITH_TIMEOUT(delivered.load(), deliveredWhilePaused, 5000);
        // It stays held back, not merely slowed.
        QTest::qWait(100);
        QCOMPARE(delivered.load(), deliveredWhilePaused);

        resume();
        QTRY_COMPARE_WITH_TIMEOUT(delivered.load(), blocks, 10000);
        const auto finished = awaitWithWatchdog(recording->finish());
        QVERIFY2(!finished.error, qPrintable(userMessage(finished.error)));
        QCOMPARE(*finished.value, QStringLiteral("good night"));
        // Nothing was lost by waiting: a third of every frame, at 16 kHz.
        const double expected = double(blocks) * DictationRecording::captureBlockFrames / 3;
        QVERIFY(std::abs(double(f.engine->framesAnalyzed.load()) - expected) <= 1.0);
    }

    // The recognizer is started before the capture, so a capture failure has to release it, or the
    // service would stay occupied for the next recording.
    void aCaptureThatCannotStartCancelsTheRecognizer()
    {
        Fixture f;
        f.input.startFailure = QStringLiteral("device busy");
        const auto started = f.start();
        QVERIFY(started.finished);
        QCOMPARE(userMessage(started.error), QStringLiteral("Couldn't start audio capture: device busy"));
        QCOMPARE(f.engine->analyzersMade.load(), 1);
        // The next recording gets the recognizer back and runs.
        f.input.startFailure.reset();
        f.engine->script.afterBuffer = {{final("again")}};
        auto again = f.start();
        QVERIFY(again.value);
        f.capture(1);
        QCOMPARE(*awaitWithWatchdog((*again.value)->finish()).value, QStringLiteral("again"));
    }

    // The failure comes from a foreign thread, while the error callback must run on the main
    // thread, where its receiver can work without locks.
    void aCaptureThatBreaksOffIsReportedOnTheMainThread()
    {
        Fixture f;
        auto started = f.start();
        QVERIFY(started.value);
        std::thread([&] { f.input.onFailure(QStringLiteral("the sound server went away")); }).join();
        QTRY_COMPARE_WITH_TIMEOUT(f.errors.size(), 1, 10000);
        QCOMPARE(f.errors.first(), QStringLiteral("Audio capture stopped: the sound server went away"));
        QCOMPARE(f.errorThreads, QList<QThread *>{qApp->thread()});
    }

    void aReportAfterTheRecordingIsGoneIsDropped()
    {
        Fixture f;
        auto started = f.start();
        QVERIFY(started.value);
        // Copied first, as the sound system may still hold the callback when the recording is
        // gone. Calling it then must be harmless.
        CaptureFailureCallback report = f.input.onFailure;
        started.value->reset();
        QVERIFY(!f.input.running);
        report(QStringLiteral("late"));
        // Gives a wrongly queued report the chance to arrive; without running the event loop the
        // next check would pass regardless.
        QTest::qWait(50);
        QVERIFY(f.errors.isEmpty());
    }

    void aBreakOffReportedAsTheRecordingFinishesIsDropped()
    {
        Fixture f;
        f.engine->script.afterBuffer = {{final("all of it")}};
        auto started = f.start();
        QVERIFY(started.value);
        f.capture(1);
        // The stream broke off just as the key went up: the report is
        // queued for the main thread when the recording finishes.
        f.input.onFailure(QStringLiteral("the input went away"));
        // The finish wins over the queued report: the complete text is returned and the break is
        // not announced as an error afterwards.
        const auto finished = awaitWithWatchdog((*started.value)->finish());
        QCOMPARE(*finished.value, QStringLiteral("all of it"));
        QTest::qWait(50);
        QVERIFY(f.errors.isEmpty());
    }

    void droppingARecordingEndsCaptureAndRecognizer()
    {
        Fixture f;
        // The script has an answer for a second buffer, but one block is captured, so "a b" must
        // not appear.
        f.engine->script.afterBuffer = {{partial("a")}, {partial("a b")}};
        auto started = f.start();
        QVERIFY(started.value);
        f.capture(1);
        QTRY_COMPARE_WITH_TIMEOUT(f.liveTexts, QStringList{"a"}, 10000);
        // Destroying the recording without finishing it ends the capture and frees the recognizer,
        // which the second recording below depends on.
        started.value->reset();
        QVERIFY(!f.input.running);
        QCOMPARE(f.input.calls, (QStringList{"start", "end"}));
        QTest::qWait(50);
        QCOMPARE(f.liveTexts, QStringList{"a"});
        QVERIFY(f.errors.isEmpty());

        f.engine->script.afterBuffer = {{final("next")}};
        auto next = f.start();
        QVERIFY(next.value);
        f.capture(1);
        QCOMPARE(*awaitWithWatchdog((*next.value)->finish()).value, QStringLiteral("next"));
    }
};

// The QCoreApplication made here supplies the main thread and the event loop that queued reports
// are delivered through.
QTEST_GUILESS_MAIN(DictationRecordingTest)
#include "test_dictation_recording.moc"
