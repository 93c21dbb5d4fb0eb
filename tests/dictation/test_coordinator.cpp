// The dictation coordinator against fakes of every service: the state table,
// the overlay's three-second rule, the model check, and every error path.

#include "CoordinatorFakes.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

using namespace tolka;
using namespace tolka::test;
using namespace std::chrono_literals;

namespace {

const QString permissionError = QStringLiteral("Grant microphone and speech-recognition permissions first.");

// Collects the general log's debug lines.
QStringList *capturedLines = nullptr;
QtMessageHandler previousHandler = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (capturedLines && qstrcmp(context.category, "app.tolka.Tolka.general") == 0)
        capturedLines->append(message);
    else if (previousHandler)
        previousHandler(type, context, message);
}

struct LogCapture {
    LogCapture()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("app.tolka.Tolka.general.debug=true"));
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
    void init() { qputenv("TOLKA_LOG_PRIVATE", "1"); }

    void successfulDictationPastesTheCleanedText()
    {
        CoordinatorFixture f;
        f.coordinator->startHotkeyMonitoring();
        QCOMPARE(f.hotkey->startCalls, 1);
        f.settings->setTextTone(TextTone::Polite);

        f.hotkey->down();
        QCOMPARE(f.coordinator->state(), TolkaState::recording());
        QVERIFY(f.engine->running);
        f.transcription->onTranscript(QStringLiteral("hello wor"));
        QCOMPARE(f.coordinator->liveTranscript(), QStringLiteral("hello wor"));

        f.hotkey->up();
        QCOMPARE(f.coordinator->state(), TolkaState::idle());
        QVERIFY(!f.engine->running);
        QCOMPARE(f.inserter->inserted, QStringList{"hello world."});
        QCOMPARE(f.coordinator->liveTranscript(), QStringLiteral("hello world."));
        QCOMPARE(f.coordinator->lastError(), std::nullopt);
        QCOMPARE(f.cleaner->snapshots.size(), 1);
        QCOMPARE(f.cleaner->snapshots.first().textTone, TextTone::Polite);
        QCOMPARE(f.overlayLog, (QStringList{"show", "show", "show", "hide"}));
        QCOMPARE(f.overlaysMade, 1);
    }

    void stateChangesAnnounceWillChangeBeforeStoring()
    {
        CoordinatorFixture f;
        QStringList order;
        auto subscription = subscribe(*f.coordinator, [&] {
            order << QStringLiteral("will:%1").arg(int(f.coordinator->state().kind()));
        });
        connect(f.coordinator.get(), &TolkaCoordinator::stateChanged, [&] {
            order << QStringLiteral("changed:%1").arg(int(f.coordinator->state().kind()));
        });
        f.coordinator->startRecording();
        // liveTranscript and lastError are assigned first, then the state.
        QCOMPARE(order, (QStringList{"will:0", "will:0", "will:0", "changed:1"}));
    }

    void settingsAndPermissionChangesAreForwarded()
    {
        CoordinatorFixture f;
        int signals_ = 0;
        auto subscription = subscribe(*f.coordinator, [&] { ++signals_; });
        f.settings->setAiCleanupEnabled(true);
        QCOMPARE(signals_, 1);
        f.coordinator->permissions().refresh();
        QCOMPARE(signals_, 4);
    }

    void missingPermissionShowsTheErrorThenHidesTheOverlay_data()
    {
        QTest::addColumn<int>("microphone");
        QTest::addColumn<int>("speech");
        QTest::newRow("microphone denied") << 2 << 3;
        QTest::newRow("speech not determined") << 3 << 0;
        QTest::newRow("both restricted") << 1 << 2;
    }

    void missingPermissionShowsTheErrorThenHidesTheOverlay()
    {
        QFETCH(int, microphone);
        QFETCH(int, speech);
        CoordinatorFixture f;
        f.permissions->microphone = microphone;
        f.permissions->speech = speech;
        f.coordinator->permissions().refresh();

        f.coordinator->startRecording();
        QCOMPARE(f.coordinator->state(), TolkaState::error(permissionError));
        QCOMPARE(f.coordinator->lastError(), permissionError);
        QCOMPARE(f.transcription->startCalls, 0);
        QCOMPARE(f.overlayLog, QStringList{"show"});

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
        QTest::addColumn<int>("hiddenAtMs");
        QTest::addColumn<int>("hidesInAll");
        // The first timer finds an equal error and hides at 3 s; the second
        // finds it equal too and hides the hidden card again.
        QTest::newRow("same message") << permissionError << 3000 << 2;
        // The first timer finds another error; the second hides at 1 s + 3 s.
        QTest::newRow("different message") << QStringLiteral("Not currently recording.") << 4000 << 1;
    }

    void twoErrorsWithinThreeSeconds()
    {
        QFETCH(QString, secondMessage);
        QFETCH(int, hiddenAtMs);
        CoordinatorFixture f;
        f.permissions->microphone = 0;
        f.coordinator->permissions().refresh();
        f.coordinator->startRecording();
        f.timers->advance(1000ms);
        if (secondMessage == permissionError) {
            f.coordinator->startRecording();
        } else {
            // A failure reported while recording reaches the same error path.
            f.permissions->microphone = 3;
            f.coordinator->permissions().refresh();
            f.coordinator->startRecording();
            QCOMPARE(f.coordinator->state(), TolkaState::recording());
            f.transcription->onError(std::make_exception_ptr(TranscriptionError(TranscriptionError::Code::NotRecording)));
            QVERIFY(!f.engine->running);
            QCOMPARE(f.transcription->cancelCalls, 1);
        }
        QCOMPARE(f.coordinator->state(), TolkaState::error(secondMessage));

        QCOMPARE(f.overlayLog.count("hide"), 0);
        f.timers->advance(std::chrono::milliseconds(hiddenAtMs - 1000 - 1));
        QCOMPARE(f.overlayLog.count("hide"), 0);
        f.timers->advance(1ms);
        QCOMPARE(f.overlayLog.count("hide"), 1);
        f.timers->advance(10s);
        QTEST(int(f.overlayLog.count("hide")), "hidesInAll");
    }

    void aNewDictationDuringTheErrorTimerIsNotHidden()
    {
        CoordinatorFixture f;
        f.permissions->microphone = 0;
        f.coordinator->permissions().refresh();
        f.coordinator->startRecording();
        f.permissions->microphone = 3;
        f.coordinator->permissions().refresh();
        f.timers->advance(1000ms);
        f.coordinator->startRecording();
        QCOMPARE(f.coordinator->state(), TolkaState::recording());
        QCOMPARE(f.coordinator->lastError(), std::nullopt);
        f.timers->advance(5000ms);
        QCOMPARE(f.overlayLog, (QStringList{"show", "show"}));
    }

    void modelIsInstalledOnceThenNotAskedAgain()
    {
        LogCapture log;
        CoordinatorFixture f;
        f.transcription->modelStatus = {true, false};
        f.coordinator->startRecording();
        QCOMPARE(f.transcription->modelStatusCalls, 1);
        QCOMPARE(f.transcription->installCalls, 1);
        QCOMPARE(f.coordinator->state(), TolkaState::recording());
        QCOMPARE(f.coordinator->confirmedInstalledLocaleIdentifier(), QStringLiteral("en_US"));
        QCOMPARE(log.lines, QStringList{QString::fromUtf8(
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

    void failedInstallIsCheckedAgainNextTime()
    {
        CoordinatorFixture f;
        f.transcription->modelStatus = {true, false};
        f.transcription->installFailure = std::make_exception_ptr(Failure(QStringLiteral("The network is down.")));
        f.coordinator->startRecording();
        QCOMPARE(f.coordinator->state(), TolkaState::error(QStringLiteral("The network is down.")));
        QCOMPARE(f.coordinator->confirmedInstalledLocaleIdentifier(), std::nullopt);
        QCOMPARE(f.transcription->cancelCalls, 1);
        QCOMPARE(f.transcription->startCalls, 0);

        f.transcription->installFailure = {};
        f.coordinator->startRecording();
        QCOMPARE(f.transcription->modelStatusCalls, 2);
        QCOMPARE(f.coordinator->state(), TolkaState::recording());
    }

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
        QTest::newRow("recorder cannot start") << true << QStringLiteral("Couldn't start audio capture: no server");
        QTest::newRow("transcriber unavailable") << false
                                                 << TranscriptionError::messageFor(TranscriptionError::Code::OnDeviceUnavailable);
    }

    void startFailureStopsTheRecorder()
    {
        QFETCH(bool, engineFails);
        CoordinatorFixture f;
        if (engineFails) {
            f.engine->startFailure = QStringLiteral("no server");
        } else {
            f.transcription->startFailure =
                std::make_exception_ptr(TranscriptionError(TranscriptionError::Code::OnDeviceUnavailable));
        }
        // The fake starts the recorder before it fails only in the first row.
        f.coordinator->startRecording();
        QTEST(f.coordinator->state().message(), "message");
        QVERIFY(!f.engine->running);
        QVERIFY(!f.coordinator->audioRecorder().isRecording());
        QCOMPARE(f.transcription->cancelCalls, 1);
    }

    void emptyTranscriptIsNoSpeech()
    {
        CoordinatorFixture f;
        f.transcription->transcript = QString();
        f.coordinator->startRecording();
        f.transcription->onTranscript(QStringLiteral("uh"));
        f.coordinator->stopRecording();
        QCOMPARE(f.coordinator->state(), TolkaState::error(QStringLiteral("No speech detected.")));
        QCOMPARE(f.coordinator->liveTranscript(), QStringLiteral("uh"));
        QVERIFY(f.cleaner->snapshots.isEmpty());
        QVERIFY(f.inserter->inserted.isEmpty());
        // Not through the error handler: nothing is cancelled.
        QCOMPARE(f.transcription->cancelCalls, 0);
    }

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
        QTest::newRow("no accessibility") << QStringLiteral("Hello.") << false
                                          << TextInsertionError::messageFor(TextInsertionError::Code::AccessibilityNotGranted);
        QTest::newRow("cleans to empty") << QString() << true << QStringLiteral("Nothing to insert.");
    }

    void insertionFailures()
    {
        QFETCH(QString, cleaned);
        QFETCH(bool, trusted);
        CoordinatorFixture f;
        f.cleaner->result = cleaned;
        f.inserter->accessibilityGranted = trusted;
        f.coordinator->startRecording();
        f.coordinator->stopRecording();
        QTEST(f.coordinator->state().message(), "message");
        QTEST(f.coordinator->lastErrorText(), "message");
        QCOMPARE(f.coordinator->liveTranscript(), cleaned);
    }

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
        f.inserter->accessibilityGranted = trusted;
        f.inserter->taken = taken;
        f.coordinator->startRecording();
        f.coordinator->stopRecording();
        QCOMPARE(f.coordinator->lastErrorText(), error);
        QCOMPARE(f.recent.entries().size(), 1);
        QCOMPARE(f.recent.entries().first().text, QStringLiteral("hello world."));
        QCOMPARE(f.recent.entries().first().landed, error.isEmpty());
    }

    void pastingAgainGoesThroughTheInsertion()
    {
        CoordinatorFixture f;
        f.inserter->taken = false;
        f.coordinator->startRecording();
        f.coordinator->stopRecording();
        QVERIFY(f.inserter->inserted.isEmpty());
        f.inserter->taken = true;
        f.coordinator->pasteAgain(f.recent.entries().first().text);
        QCOMPARE(f.inserter->inserted, QStringList{"hello world."});
        QCOMPARE(f.coordinator->state(), TolkaState::idle());
        // Not a new dictation.
        QCOMPARE(f.recent.entries().size(), 1);

        // Not while one is being recorded.
        f.coordinator->startRecording();
        f.coordinator->pasteAgain(QStringLiteral("other"));
        QCOMPARE(f.coordinator->state(), TolkaState::recording());
        QCOMPARE(f.inserter->inserted, QStringList{"hello world."});
    }

    void inputsWhileBusyAreIgnored()
    {
        CoordinatorFixture f;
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

    void secondStartDuringASlowModelCheckIsIgnored()
    {
        CoordinatorFixture f;
        f.transcription->modelStatusGate.close();
        f.coordinator->startRecording();
        f.coordinator->startRecording();
        QCOMPARE(f.transcription->modelStatusCalls, 1);
        // A key-up during the check does not stop the recording that follows.
        f.coordinator->stopRecording();
        f.transcription->modelStatusGate.open();
        QCOMPARE(f.transcription->startCalls, 1);
        QCOMPARE(f.coordinator->state(), TolkaState::recording());

        // Once it has run, the next dictation may start again.
        f.coordinator->stopRecording();
        f.coordinator->startRecording();
        QCOMPARE(f.transcription->startCalls, 2);
    }

    void settingsAreSnapshotBeforeCleanup()
    {
        CoordinatorFixture f;
        f.settings->setDictionaryWords({"QCoro"});
        f.settings->setConciseTextEnabled(true);
        f.settings->setAiCleanupEnabled(false);
        f.coordinator->startRecording();
        f.coordinator->stopRecording();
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
        f.transcription->transcript = QString();
        f.coordinator->startRecording();
        f.coordinator->stopRecording();
        QCOMPARE(log.lines, (QStringList{"raw transcript: hello world", "cleaned transcript: hello world.",
                                         "error: No speech detected."}));
    }

    void logArgumentsArePrivateUnlessOptedIn()
    {
        qunsetenv("TOLKA_LOG_PRIVATE");
        LogCapture log;
        CoordinatorFixture f;
        f.coordinator->startRecording();
        f.coordinator->stopRecording();
        QCOMPARE(log.lines, (QStringList{"<private>", "<private>"}));
    }

    void requestPermissionsInOrder()
    {
        CoordinatorFixture f;
        f.permissions->microphone = 0;
        f.permissions->speech = 0;
        f.coordinator->permissions().refresh();
        const TolkaState before = f.coordinator->state();
        auto task = f.coordinator->requestPermissions();
        QCOMPARE(f.permissions->calls, (QStringList{"microphone", "speech", "accessibility"}));
        QCOMPARE(f.coordinator->permissions().microphoneStatus(), SimpleStatus::Granted);
        QCOMPARE(f.coordinator->permissions().speechRecognitionStatus(), SimpleStatus::Granted);
        QCOMPARE(f.coordinator->state(), before);
    }
};

QTEST_GUILESS_MAIN(CoordinatorTest)
#include "test_coordinator.moc"
