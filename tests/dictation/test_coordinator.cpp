// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The dictation coordinator against fakes of every service: the state table,
// the overlay's three-second rule, the model check, and every error path.

#include "CoordinatorFakes.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

#include <thread>

using namespace tolka;
using namespace tolka::test;
using namespace std::chrono_literals;

namespace {

// Drives the coordinator through whole dictations with fake services and compares its state, live
// text, last error, overlay log and the fakes' call counts. A test starts and stops a recording
// either through the fake hotkey, once monitoring is on, or by calling the coordinator directly.
// Where no gate is closed the fakes answer at once, so a result can be compared right after the
// call; a closed gate holds one step pending until the test opens it. Timers move when a test
// advances them. A failure reported from another thread is the exception: it needs the event loop
// to run before it shows.
const QString permissionError = QStringLiteral("Grant microphone and speech-recognition permissions first.");

// Collects the dictation log's debug lines.
QStringList *capturedLines = nullptr;
// Messages that are not collected go on to this handler, so Qt Test's own output still appears
// while a capture is active.
QtMessageHandler previousHandler = nullptr;

// Qt takes a plain function pointer as its message handler, which cannot carry an object. That is
// why the target list and the previous handler live in variables at file level, and why two
// captures must not overlap.
void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The message type is not looked at, so a warning in this category would be collected too and
    // would upset the exact line comparisons in the tests.
    if (capturedLines && qstrcmp(context.category, "tolka.dictation") == 0)
        capturedLines->append(message);
    else if (previousHandler)
        previousHandler(type, context, message);
}

// Collects log lines for as long as it lives. Tests declare it before the fixture, so it is
// destroyed after the fixture and also sees what is logged while the coordinator is torn down.
struct LogCapture {
    LogCapture()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("tolka.dictation.debug=true"));
        // The list is set before the handler goes in, and the destructor undoes the two in
        // reverse, so the installed handler does not meet a list that is already gone.
        capturedLines = &lines;
        previousHandler = qInstallMessageHandler(captureHandler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previousHandler);
        capturedLines = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }
    QStringList lines;
};

} // namespace

class CoordinatorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. It turns plain log text back
    // on even after the test that unsets the variable, so the order of the tests does not matter.
    void init() { qputenv("TOLKA_LOG_PRIVATE", "1"); }

    void successfulDictationPastesTheCleanedText()
    {
        CoordinatorFixture f;
        f.coordinator->startHotkeyMonitoring();
        QCOMPARE(f.hotkey->startCalls, 1);
        // The tone changes after monitoring has begun and before the key goes down; the snapshot
        // compared below must carry the new value.
        f.settings->setTextTone(TextTone::Polite);

        f.hotkey->down();
        QCOMPARE(f.coordinator->state(), TolkaState::recording());
        QVERIFY(f.engine->running);
        // A partial result is for display. The pasted text comes from the transcript returned at
        // the stop, "hello world", to which the fake cleaner adds the full stop.
        f.transcription->onTranscript(QStringLiteral("hello wor"));
        QCOMPARE(f.coordinator->liveTranscript(), QStringLiteral("hello wor"));

        // The stop, the cleanup and the insertion all run to their end inside this call, so idle
        // can be expected on the very next line.
        f.hotkey->up();
        QCOMPARE(f.coordinator->state(), TolkaState::idle());
        QVERIFY(!f.engine->running);
        QCOMPARE(f.inserter->inserted, QStringList{"hello world."});
        QCOMPARE(f.coordinator->liveTranscript(), QStringLiteral("hello world."));
        QCOMPARE(f.coordinator->lastError(), std::nullopt);
        QCOMPARE(f.cleaner->snapshots.size(), 1);
        QCOMPARE(f.cleaner->snapshots.first().textTone, TextTone::Polite);
        QCOMPARE(f.overlayLog, (QStringList{"show", "show", "show", "hide"}));
        // Showing the overlay again reuses the one made first: three shows above, one overlay
        // made.
        QCOMPARE(f.overlaysMade, 1);
    }

    // Pins the order a listener may rely on: by the time a change is announced, the new value can
    // already be read from the coordinator.
    void stateChangesAnnounceChangedAfterStoring()
    {
        CoordinatorFixture f;
        QStringList order;
        // Both handlers read the state back instead of using a signal argument, so an entry tells
        // what a listener would see at that moment: 0 while still idle, 1 once recording is
        // stored.
        auto subscription = subscribe(*f.coordinator, [&] {
            order << QStringLiteral("changed:%1").arg(int(f.coordinator->state().kind()));
        });
        connect(f.coordinator.get(), &TolkaCoordinator::stateChanged,
                [&] { order << QStringLiteral("state:%1").arg(int(f.coordinator->state().kind())); });
        f.coordinator->startRecording();
        // liveTranscript and lastError are assigned first, then the state.
        QCOMPARE(order, (QStringList{"changed:0", "changed:0", "state:1", "changed:1"}));
    }

    void settingsAndPermissionChangesAreForwarded()
    {
        CoordinatorFixture f;
        // Qt's headers define the bare word "signals" as a macro unless keywords are turned off,
        // so the name without the underscore would not compile.
        int signals_ = 0;
        auto subscription = subscribe(*f.coordinator, [&] { ++signals_; });
        f.settings->setAiCleanupEnabled(true);
        QCOMPARE(signals_, 1);
        f.readiness->refresh();
        // The count runs on from the settings change: 1 from there plus 2 announced by this single
        // refresh.
        QCOMPARE(signals_, 3);
    }

    // The two sound facts differ, but a dictation is refused with the same message for both.
    void missingPermissionShowsTheErrorThenHidesTheOverlay_data()
    {
        QTest::addColumn<SoundInput>("sound");
        QTest::newRow("server without an input") << SoundInput::Missing;
        QTest::newRow("no server answered") << SoundInput::Unknown;
    }

    void missingPermissionShowsTheErrorThenHidesTheOverlay()
    {
        QFETCH(SoundInput, sound);
        CoordinatorFixture f;
        f.permissions->soundInput = sound;
        // Changing the fake's answer is not enough. Facts that already say ready are not checked
        // again at a start, so without this refresh the coordinator would record on the old ones.
        f.readiness->refresh();

        f.coordinator->startRecording();
        QCOMPARE(f.coordinator->state(), TolkaState::error(permissionError));
        QCOMPARE(f.coordinator->lastError(), permissionError);
        QCOMPARE(f.transcription->startCalls, 0);
        QCOMPARE(f.overlayLog, QStringList{"show"});

        // Tests both sides of the limit: at 2999 ms the card is still up, and one more millisecond
        // hides it. Hiding concerns the card alone; the state and the last error stay.
        f.timers->advance(2999ms);
        QCOMPARE(f.overlayLog, QStringList{"show"});
        f.timers->advance(1ms);
        QCOMPARE(f.overlayLog, (QStringList{"show", "hide"}));
        QCOMPARE(f.coordinator->state(), TolkaState::error(permissionError));
        QCOMPARE(f.coordinator->lastError(), permissionError);

        // Key-up right after the permission error does nothing.
        f.coordinator->stopRecording();
        QCOMPARE(f.coordinator->state(), TolkaState::error(permissionError));
    }

    void twoErrorsWithinThreeSeconds_data()
    {
        QTest::addColumn<QString>("secondMessage");
        // Counted from the first error, not from the second one, which comes 1000 ms later.
        QTest::addColumn<int>("hiddenAtMs");
        QTest::addColumn<int>("hidesInAll");
        // The first timer finds an equal error and hides at 3 s; the second
        // finds it equal too and hides the hidden card again.
        QTest::newRow("same message") << permissionError << 3000 << 2;
        // The first timer finds another error; the second hides at 1 s + 3 s.
        QTest::newRow("different message") << QStringLiteral("Not currently recording.") << 4000 << 1;
    }

    // Each error starts its own three-second timer, due here at 3000 and 4000 ms. A timer that
    // runs out hides the card if the state still equals the error it was started for.
    void twoErrorsWithinThreeSeconds()
    {
        QFETCH(QString, secondMessage);
        QFETCH(int, hiddenAtMs);
        CoordinatorFixture f;
        f.permissions->soundInput = SoundInput::Unknown;
        f.readiness->refresh();
        f.coordinator->startRecording();
        f.timers->advance(1000ms);
        // The same message comes from simply trying again while the input is still unknown. The
        // other one needs a working recording first, so the input is made ready in that branch.
        if (secondMessage == permissionError) {
            f.coordinator->startRecording();
        } else {
            // A failure reported while recording reaches the same error path.
            f.permissions->soundInput = SoundInput::Ready;
            f.readiness->refresh();
            f.coordinator->startRecording();
            QCOMPARE(f.coordinator->state(), TolkaState::recording());
            f.transcription->onError(
                std::make_exception_ptr(TranscriptionError(TranscriptionError::Code::NotRecording)));
            // The error path has to end both halves of the recording: the capture is stopped here
            // and the recognizer cancelled once.
            QVERIFY(!f.engine->running);
            QCOMPARE(f.transcription->cancelCalls, 1);
        }
        QCOMPARE(f.coordinator->state(), TolkaState::error(secondMessage));

        QCOMPARE(f.overlayLog.count("hide"), 0);
        // 1000 ms have already passed, and this stops one millisecond short of the hide. For 3000
        // it advances 1999 ms, to 2999; for 4000 it advances 2999 ms, to 3999.
        f.timers->advance(std::chrono::milliseconds(hiddenAtMs - 1000 - 1));
        QCOMPARE(f.overlayLog.count("hide"), 0);
        f.timers->advance(1ms);
        QCOMPARE(f.overlayLog.count("hide"), 1);
        // Long enough for the second timer to run out as well, which is what brings the
        // same-message row to two hides.
        f.timers->advance(10s);
        QTEST(int(f.overlayLog.count("hide")), "hidesInAll");
    }

    // A timer left over from an error must not take away the card of a recording that began in the
    // meantime.
    void aNewDictationDuringTheErrorTimerIsNotHidden()
    {
        CoordinatorFixture f;
        f.permissions->soundInput = SoundInput::Unknown;
        f.readiness->refresh();
        f.coordinator->startRecording();
        f.permissions->soundInput = SoundInput::Ready;
        f.readiness->refresh();
        f.timers->advance(1000ms);
        f.coordinator->startRecording();
        QCOMPARE(f.coordinator->state(), TolkaState::recording());
        QCOMPARE(f.coordinator->lastError(), std::nullopt);
        // Brings the clock to 6000 ms, well past the old error's limit at 3000. The state is
        // recording by then, not that error, so no hide follows.
        f.timers->advance(5000ms);
        QCOMPARE(f.overlayLog, (QStringList{"show", "show"}));
    }

    // A locale confirmed as installed is remembered by its identifier, and later starts with that
    // locale skip both the check and the install.
    void modelIsInstalledOnceThenNotAskedAgain()
    {
        LogCapture log;
        CoordinatorFixture f;
        // The first flag says the locale is supported, the second that its model is installed.
        // Supported but not installed leads to the install.
        f.transcription->modelStatus = {true, false};
        f.coordinator->startRecording();
        QCOMPARE(f.transcription->modelStatusCalls, 1);
        QCOMPARE(f.transcription->installCalls, 1);
        QCOMPARE(f.coordinator->state(), TolkaState::recording());
        QCOMPARE(f.coordinator->confirmedInstalledLocaleIdentifier(), QStringLiteral("en_US"));
        // Compared before the recording stops, because the stop adds the transcript lines to the
        // same log.
        QCOMPARE(log.lines,
                 QStringList{QString::fromUtf8(
                     "Installing on-device speech model for en_US (one-time download, requires internet)\u2026")});
        f.coordinator->stopRecording();
        QCOMPARE(f.coordinator->state(), TolkaState::idle());

        f.coordinator->startRecording();
        QCOMPARE(f.transcription->modelStatusCalls, 1);
        QCOMPARE(f.transcription->installCalls, 1);
        QCOMPARE(f.coordinator->state(), TolkaState::recording());
        f.coordinator->stopRecording();

        // Another locale is checked again.
        f.locale = QStringLiteral("de_DE");
        f.coordinator->startRecording();
        QCOMPARE(f.transcription->modelStatusCalls, 2);
        QCOMPARE(f.coordinator->confirmedInstalledLocaleIdentifier(), QStringLiteral("de_DE"));
    }

    // A locale is confirmed after a successful install, not before. If a failed one were
    // remembered, the next start would skip the check and go on without a model.
    void failedInstallIsCheckedAgainNextTime()
    {
        CoordinatorFixture f;
        f.transcription->modelStatus = {true, false};
        f.transcription->installFailure = std::make_exception_ptr(Failure(QStringLiteral("The network is down.")));
        f.coordinator->startRecording();
        QCOMPARE(f.coordinator->state(), TolkaState::error(QStringLiteral("The network is down.")));
        QCOMPARE(f.coordinator->confirmedInstalledLocaleIdentifier(), std::nullopt);
        QCOMPARE(f.transcription->liveJobs, 0);
        QCOMPARE(f.transcription->startCalls, 0);

        f.transcription->installFailure = {};
        f.coordinator->startRecording();
        // One check for each of the two attempts; the failure left nothing behind that would save
        // the second.
        QCOMPARE(f.transcription->modelStatusCalls, 2);
        QCOMPARE(f.coordinator->state(), TolkaState::recording());
    }

    // An unsupported locale ends the start at the check, before an install is tried or the
    // recognizer is started.
    void unsupportedLocaleIsAnError()
    {
        CoordinatorFixture f;
        f.transcription->modelStatus = {false, false};
        f.coordinator->startRecording();
        QCOMPARE(f.coordinator->state(),
                 TolkaState::error(TranscriptionError::messageFor(TranscriptionError::Code::LocaleNotSupported)));
        QCOMPARE(f.transcription->installCalls, 0);
        QCOMPARE(f.transcription->startCalls, 0);
    }

    void startFailureStopsTheRecorder_data()
    {
        QTest::addColumn<bool>("engineFails");
        QTest::addColumn<QString>("message");
        // The engine supplies just the reason, "no server"; the words before it are added on the
        // way to the state.
        QTest::newRow("capture cannot start") << true << QStringLiteral("Couldn't start audio capture: no server");
        QTest::newRow("model missing at start")
            << false << TranscriptionError::messageFor(TranscriptionError::Code::ModelAssetsNotInstalled);
    }

    void startFailureStopsTheRecorder()
    {
        QFETCH(bool, engineFails);
        CoordinatorFixture f;
        if (engineFails) {
            f.engine->startFailure = QStringLiteral("no server");
        } else {
            f.transcription->startFailure =
                std::make_exception_ptr(TranscriptionError(TranscriptionError::Code::ModelAssetsNotInstalled));
        }
        // The recognizer job has started before the capture fails only in
        // the first row; either way nothing is left running.
        f.coordinator->startRecording();
        QTEST(f.coordinator->state().message(), "message");
        QVERIFY(!f.engine->running);
        QCOMPARE(f.transcription->liveJobs, 0);
        // Cancelling is for a recognizer that is running. When its own start fails there is no job
        // to cancel, so the count stays at 0.
        QCOMPARE(f.transcription->cancelCalls, engineFails ? 1 : 0);
    }

    // The transcript returned at the stop decides whether there was speech, even when a partial
    // result was shown during the recording.
    void emptyTranscriptIsNoSpeech()
    {
        CoordinatorFixture f;
        f.transcription->transcript = QString();
        f.coordinator->startRecording();
        f.transcription->onTranscript(QStringLiteral("uh"));
        f.coordinator->stopRecording();
        QCOMPARE(f.coordinator->state(), TolkaState::error(QStringLiteral("No speech detected.")));
        // An empty transcript does not replace the live text, so the last partial result stays; a
        // successful dictation would put the cleaned text there.
        QCOMPARE(f.coordinator->liveTranscript(), QStringLiteral("uh"));
        QVERIFY(f.cleaner->snapshots.isEmpty());
        QVERIFY(f.inserter->inserted.isEmpty());
        // Not through the error handler: nothing is cancelled.
        QCOMPARE(f.transcription->cancelCalls, 0);
    }

    // Unlike an empty transcript, a stop that throws goes through the error handler, which also
    // cancels the recognizer: one cancel here, none there.
    void stopFailureIsTheServiceError()
    {
        CoordinatorFixture f;
        f.transcription->stopFailure =
            std::make_exception_ptr(TranscriptionError(TranscriptionError::Code::NotRecording));
        f.coordinator->startRecording();
        f.coordinator->stopRecording();
        QCOMPARE(f.coordinator->state(), TolkaState::error(QStringLiteral("Not currently recording.")));
        QCOMPARE(f.transcription->cancelCalls, 1);
    }

    void insertionFailures_data()
    {
        QTest::addColumn<QString>("cleaned");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("message");
        QTest::newRow("no accessibility")
            << QStringLiteral("Hello.") << false
            << TextInsertionError::messageFor(TextInsertionError::Code::AccessibilityNotGranted);
        // The transcript itself is not empty in this row; the cleaner leaves nothing of it, and
        // the check before the insertion must catch that.
        QTest::newRow("cleans to empty") << QString() << true << QStringLiteral("Nothing to insert.");
    }

    void insertionFailures()
    {
        QFETCH(QString, cleaned);
        QFETCH(bool, trusted);
        CoordinatorFixture f;
        f.cleaner->result = cleaned;
        f.inserter->pasteAvailable = trusted;
        f.coordinator->startRecording();
        f.coordinator->stopRecording();
        QTEST(f.coordinator->state().message(), "message");
        QTEST(f.coordinator->lastErrorText(), "message");
        // The live text is set to the cleaned text before the insertion is tried, so it holds that
        // text even though nothing was inserted.
        QCOMPARE(f.coordinator->liveTranscript(), cleaned);
    }

    // The list of recent dictations must keep the text when the paste fails, since that is where
    // one of the messages sends the user to find it.
    void everyDictationIsRecordedWithWhetherItLanded_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("error");
        QTest::newRow("pasted") << true << true << QString();
        QTest::newRow("never asked for: an error, and kept as not landed")
            << true << false << QStringLiteral("The text was not pasted. It is in Recent dictations.");
        QTest::newRow("no way to paste: kept as not landed")
            << false << true << TextInsertionError::messageFor(TextInsertionError::Code::AccessibilityNotGranted);
    }

    void everyDictationIsRecordedWithWhetherItLanded()
    {
        QFETCH(bool, trusted);
        QFETCH(bool, taken);
        QFETCH(QString, error);
        CoordinatorFixture f;
        f.inserter->pasteAvailable = trusted;
        f.inserter->taken = taken;
        f.coordinator->startRecording();
        f.coordinator->stopRecording();
        QCOMPARE(f.coordinator->lastErrorText(), error);
        QCOMPARE(f.recent.entries().size(), 1);
        QCOMPARE(f.recent.entries().first().text, QStringLiteral("hello world."));
        // Landed is expected in the row without an error alone; the other two keep the same text
        // marked as not landed.
        QCOMPARE(f.recent.entries().first().landed, error.isEmpty());
    }

    void pastingAgainGoesThroughTheInsertion()
    {
        CoordinatorFixture f;
        f.inserter->taken = false;
        f.coordinator->startRecording();
        f.coordinator->stopRecording();
        QVERIFY(f.inserter->inserted.isEmpty());
        // The first attempt ended in an error with nothing inserted. With the fake now taking the
        // text, pasting again must also bring the state back to idle.
        f.inserter->taken = true;
        f.coordinator->pasteAgain(f.recent.entries().first().text);
        QCOMPARE(f.inserter->inserted, QStringList{"hello world."});
        QCOMPARE(f.coordinator->state(), TolkaState::idle());
        // Not a new dictation.
        QCOMPARE(f.recent.entries().size(), 1);

        // Not while one is being recorded.
        f.coordinator->startRecording();
        // Ignored, not queued: the running recording goes on and "other" does not reach the
        // inserter.
        f.coordinator->pasteAgain(QStringLiteral("other"));
        QCOMPARE(f.coordinator->state(), TolkaState::recording());
        QCOMPARE(f.inserter->inserted, QStringList{"hello world."});
    }

    // When capture breaks off, the coordinator finishes the dictation with what it has. The
    // capture's message is kept, with a sentence added if the words were pasted, but a refused
    // paste replaces it with the insertion error.
    void captureBreakingOffKeepsWhatWasHeard_data()
    {
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<bool>("recognizerFails");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QStringList>("inserted");
        QTest::addColumn<QString>("message");
        const QString stopped =
            QStringLiteral("Audio capture stopped: the sound server went away (Connection terminated)");
        QTest::newRow("words heard before the break are pasted")
            << QStringLiteral("hello wor") << false << true << QStringList{"hello wor."}
            << stopped + QStringLiteral(". What was heard before is pasted.");
        QTest::newRow("nothing heard before the break") << QString() << false << true << QStringList{} << stopped;
        // The recognizer's own "decoder broke" is not shown; the break in the capture came first
        // and its message stays.
        QTest::newRow("recognizer fails as it finishes")
            << QStringLiteral("hello wor") << true << true << QStringList{} << stopped;
        QTest::newRow("paste refused after the break")
            << QStringLiteral("hello wor") << false << false << QStringList{}
            << TextInsertionError::messageFor(TextInsertionError::Code::AccessibilityNotGranted);
    }

    void captureBreakingOffKeepsWhatWasHeard()
    {
        QFETCH(QString, transcript);
        QFETCH(bool, recognizerFails);
        QFETCH(bool, trusted);
        QFETCH(QString, message);
        CoordinatorFixture f;
        f.transcription->transcript = transcript;
        if (recognizerFails)
            f.transcription->stopFailure = std::make_exception_ptr(Failure(QStringLiteral("decoder broke")));
        f.inserter->pasteAvailable = trusted;
        f.coordinator->startHotkeyMonitoring();
        f.hotkey->down();
        QCOMPARE(f.coordinator->state(), TolkaState::recording());
        // Shown in all the rows, also in the one whose final transcript is empty. There nothing is
        // pasted, since partial results do not count as the dictation's text.
        f.transcription->onTranscript(QStringLiteral("hello wor"));

        // Reported from the sound system's thread, as the backend does.
        const CaptureFailureCallback report = f.engine->onFailure;
        // The join returns before the main thread has handled anything, so reporting a failure
        // must not wait for the main thread; if it did, the two would block each other here.
        std::thread([&] { report(QStringLiteral("the sound server went away (Connection terminated)")); }).join();
        // The report takes effect on the main thread, so the event loop has to run. This macro
        // spins it until the state matches or five seconds have passed.
        QTRY_COMPARE_WITH_TIMEOUT(f.coordinator->state(), TolkaState::error(message), 5000);
        QCOMPARE(f.coordinator->lastErrorText(), message);
        QTEST(f.inserter->inserted, "inserted");
        // The recognizer was finished, not cancelled, and the capture ended.
        QCOMPARE(f.transcription->stopCalls, 1);
        QCOMPARE(f.transcription->liveJobs, 0);
        QVERIFY(!f.engine->running);

        // The key going up afterwards finds nothing to stop.
        f.hotkey->up();
        QCOMPARE(f.transcription->stopCalls, 1);
        QCOMPARE(f.coordinator->state(), TolkaState::error(message));
    }

    // Between the key-up and the pasted text the coordinator takes neither a new start nor a
    // second stop.
    void inputsWhileBusyAreIgnored()
    {
        CoordinatorFixture f;
        // Holds the dictation in the cleanup step, which keeps the state at processing for as long
        // as the test needs.
        f.cleaner->gate.close();
        f.coordinator->startHotkeyMonitoring();
        f.hotkey->down();
        f.hotkey->up();
        QCOMPARE(f.coordinator->state(), TolkaState::processing());

        // fn pressed while processing: nothing happens.
        f.hotkey->down();
        f.hotkey->up();
        QCOMPARE(f.coordinator->state(), TolkaState::processing());
        QCOMPARE(f.transcription->startCalls, 1);
        QCOMPARE(f.transcription->stopCalls, 1);

        // The held cleanup resumes inside this call and carries the dictation through to the
        // paste.
        f.cleaner->gate.open();
        QCOMPARE(f.coordinator->state(), TolkaState::idle());
        QCOMPARE(f.inserter->inserted, QStringList{"hello world."});
    }

    void keyUpWhileIdleIsIgnored()
    {
        CoordinatorFixture f;
        f.coordinator->stopRecording();
        QCOMPARE(f.coordinator->state(), TolkaState::idle());
        QCOMPARE(f.transcription->stopCalls, 0);
        QVERIFY(f.overlayLog.isEmpty());
    }

    void keyUpWhileBeginIsPending_data()
    {
        QTest::addColumn<bool>("slowModelCheck");
        QTest::newRow("released during a slow model check") << true;
        QTest::newRow("released during a slow capture start") << false;
    }

    // A key-up that comes before the recording has begun cannot stop anything yet. It is
    // remembered and carried out once the start completes, so a short press does not leave the
    // recorder running.
    void keyUpWhileBeginIsPending()
    {
        QFETCH(bool, slowModelCheck);
        CoordinatorFixture f;
        f.coordinator->startHotkeyMonitoring();
        // The first gate holds the start at the model check, the second at the recognizer's own
        // start; the same expectations apply to both.
        Gate &gate = slowModelCheck ? f.transcription->modelStatusGate : f.transcription->startGate;
        gate.close();
        f.hotkey->down();
        // A second press while the first is pending starts nothing more.
        f.hotkey->down();
        QCOMPARE(f.transcription->modelStatusCalls, 1);
        f.hotkey->up();
        // The state does not become recording until the whole start has succeeded, so a pending
        // start still reads as idle.
        QCOMPARE(f.coordinator->state(), TolkaState::idle());
        QCOMPARE(f.transcription->stopCalls, 0);

        // The hold is over: the recording ends as soon as it has started,
        // and the dictation completes.
        gate.open();
        QCOMPARE(f.transcription->startCalls, 1);
        QCOMPARE(f.transcription->stopCalls, 1);
        QVERIFY(!f.engine->running);
        QCOMPARE(f.coordinator->state(), TolkaState::idle());
        QCOMPARE(f.inserter->inserted, QStringList{"hello world."});

        // The stop does not linger into the next dictation, which records
        // until its own key-up.
        gate.close();
        f.hotkey->down();
        gate.open();
        QCOMPARE(f.transcription->startCalls, 2);
        // A remembered stop that was not cleared would have ended this recording inside the call
        // that opened the gate.
        QCOMPARE(f.coordinator->state(), TolkaState::recording());
        f.hotkey->up();
        QCOMPARE(f.coordinator->state(), TolkaState::idle());
        QCOMPARE(f.inserter->inserted.size(), 2);
    }

    // A start that fails must discard the stop remembered for it, and that stop must neither hide
    // the error nor reach the recognizer.
    void keyUpDuringAFailingBeginLeavesTheError()
    {
        CoordinatorFixture f;
        f.transcription->modelStatusGate.close();
        f.transcription->modelStatus = {false, false};
        f.coordinator->startRecording();
        f.coordinator->stopRecording();
        f.transcription->modelStatusGate.open();
        QCOMPARE(f.coordinator->state(),
                 TolkaState::error(TranscriptionError::messageFor(TranscriptionError::Code::LocaleNotSupported)));
        QCOMPARE(f.transcription->stopCalls, 0);

        // The stop that found nothing to end does not end the next one.
        f.transcription->modelStatus = {true, true};
        f.coordinator->startRecording();
        QCOMPARE(f.coordinator->state(), TolkaState::recording());
    }

    // The recognizer starts before the capture, so it can fail while the capture start is still
    // pending. When that start completes later, it must not put recording over the error.
    void aFailureWhileCaptureStartsIsNotOverwritten()
    {
        CoordinatorFixture f;
        f.engine->startGate.close();
        f.coordinator->startRecording();
        // The recognizer is running and fails before the capture is up.
        QVERIFY(f.transcription->onError);
        f.transcription->onError(std::make_exception_ptr(Failure(QStringLiteral("decoder broke"))));
        QCOMPARE(f.coordinator->state(), TolkaState::error(QStringLiteral("decoder broke")));
        // The late capture comes up for a dictation that has already failed, so it has to be
        // stopped again, as the checks below show.
        f.engine->startGate.open();
        QCOMPARE(f.coordinator->state(), TolkaState::error(QStringLiteral("decoder broke")));
        QVERIFY(!f.engine->running);
        QCOMPARE(f.transcription->liveJobs, 0);

        // The next dictation starts as usual.
        f.coordinator->startRecording();
        QCOMPARE(f.coordinator->state(), TolkaState::recording());
    }

    void settingsAreSnapshotBeforeCleanup()
    {
        CoordinatorFixture f;
        f.settings->setDictionaryWords({"QCoro"});
        f.settings->setConciseTextEnabled(true);
        // Turning cleanup off does not bypass the cleaner: it is still called and finds the choice
        // in its snapshot.
        f.settings->setAiCleanupEnabled(false);
        f.coordinator->startRecording();
        f.coordinator->stopRecording();
        // Gives a default-constructed snapshot if the cleaner was not called, so the test fails in
        // a comparison instead of reading past the end of the list.
        const CleanupSettings snapshot = f.cleaner->snapshots.value(0);
        QCOMPARE(snapshot.dictionaryWords, QStringList{"QCoro"});
        QCOMPARE(snapshot.conciseTextEnabled, true);
        QCOMPARE(snapshot.aiCleanupEnabled, false);
    }

    void logsTheFourLines()
    {
        LogCapture log;
        CoordinatorFixture f;
        f.coordinator->startRecording();
        f.coordinator->stopRecording();
        // The first dictation logs its raw and cleaned text. This empty one logs neither, just the
        // error, which makes three lines together.
        f.transcription->transcript = QString();
        f.coordinator->startRecording();
        f.coordinator->stopRecording();
        QCOMPARE(log.lines,
                 (QStringList{"raw transcript: hello world", "cleaned transcript: hello world.",
                              "error: No speech detected."}));
    }

    void logArgumentsArePrivateUnlessOptedIn()
    {
        // init() has set the variable a moment earlier in the same process, so the logging code
        // has to notice the change while running.
        qunsetenv("TOLKA_LOG_PRIVATE");
        LogCapture log;
        CoordinatorFixture f;
        f.coordinator->startRecording();
        f.coordinator->stopRecording();
        // The whole line is replaced, not just the spoken words, but there is still one line for
        // the raw and one for the cleaned text.
        QCOMPARE(log.lines, (QStringList{"<private>", "<private>"}));
    }
};

// Creates a QCoreApplication, so the tests have an event loop but need no display.
QTEST_GUILESS_MAIN(CoordinatorTest)
#include "test_coordinator.moc"
