// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The readiness check at the start of each dictation: facts that say "not
// ready" are checked again before the dictation is refused, so a sound
// server that came up after Tolka (autostart at login) is seen by the first
// hold, with no popup or settings window opened in between.

#include "CoordinatorFakes.h"

#include <QTest>

using namespace tolka;
using namespace tolka::test;

namespace {

const QString permissionError = QStringLiteral("Grant microphone and speech-recognition permissions first.");

// The coordinator as it is after its start-up check, the hotkey installed.
struct StartedFixture : CoordinatorFixture {
    explicit StartedFixture(SoundInput atStartUp)
    {
        permissions->soundInput = atStartUp;
        readiness->refresh();
        coordinator->startHotkeyMonitoring();
    }
};

} // namespace

class DictationReadinessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theFirstHoldSeesAServerThatCameUpSinceStartUp_data()
    {
        QTest::addColumn<SoundInput>("atStartUp");
        QTest::newRow("no server answered at start-up") << SoundInput::Unknown;
        QTest::newRow("only a monitor at start-up") << SoundInput::Missing;
    }

    void theFirstHoldSeesAServerThatCameUpSinceStartUp()
    {
        QFETCH(SoundInput, atStartUp);
        StartedFixture f(atStartUp);
        const int checks = f.permissions->checks;

        // The server comes up; the next check, run off the GUI thread in the
        // app, is held here until the test lets it answer.
        f.permissions->soundInput = SoundInput::Ready;
        f.permissions->gate.close();
        f.hotkey->down();
        QCOMPARE(f.permissions->checks, checks + 1);
        QCOMPARE(f.coordinator->state(), TolkaState::idle());
        QCOMPARE(f.transcription->startCalls, 0);
        QCOMPARE(f.overlayLog, QStringList{});

        f.permissions->gate.open();
        QCOMPARE(f.coordinator->state(), TolkaState::recording());
        QCOMPARE(f.transcription->startCalls, 1);
        QCOMPARE(f.coordinator->lastError(), std::nullopt);
        QCOMPARE(f.readiness->microphoneStatus(), SimpleStatus::Granted);
    }

    void stillNotReadyIsRefusedOnlyAfterTheFreshCheck_data()
    {
        QTest::addColumn<SoundInput>("sound");
        QTest::newRow("still no server") << SoundInput::Unknown;
        QTest::newRow("still no real input") << SoundInput::Missing;
    }

    void stillNotReadyIsRefusedOnlyAfterTheFreshCheck()
    {
        QFETCH(SoundInput, sound);
        StartedFixture f(sound);
        f.permissions->gate.close();
        f.hotkey->down();
        QCOMPARE(f.coordinator->state(), TolkaState::idle());
        f.permissions->gate.open();
        QCOMPARE(f.coordinator->state(), TolkaState::error(permissionError));
        QCOMPARE(f.coordinator->lastError(), permissionError);
        QCOMPARE(f.transcription->startCalls, 0);
        QCOMPARE(f.overlayLog, QStringList{"show"});
    }

    void aSecondPressDuringTheCheckStartsNothingMore()
    {
        StartedFixture f(SoundInput::Unknown);
        const int checks = f.permissions->checks;
        f.permissions->soundInput = SoundInput::Ready;
        f.permissions->gate.close();
        f.hotkey->down();
        f.coordinator->startRecording();
        QCOMPARE(f.permissions->checks, checks + 1);
        f.permissions->gate.open();
        QCOMPARE(f.coordinator->state(), TolkaState::recording());
        QCOMPARE(f.transcription->startCalls, 1);
        QCOMPARE(f.permissions->checks, checks + 1);
    }

    // A hold released while the fresh check still runs is over: the
    // recording that starts once the check answers ends at once.
    void aKeyUpDuringTheCheckEndsTheRecordingOnceStarted()
    {
        StartedFixture f(SoundInput::Unknown);
        f.permissions->soundInput = SoundInput::Ready;
        f.permissions->gate.close();
        f.hotkey->down();
        f.hotkey->up();
        QCOMPARE(f.coordinator->state(), TolkaState::idle());
        f.permissions->gate.open();
        QCOMPARE(f.transcription->startCalls, 1);
        QCOMPARE_NE(f.coordinator->state(), TolkaState::recording());
    }

    void readyFactsStartAtOnceWithoutACheck()
    {
        StartedFixture f(SoundInput::Ready);
        const int checks = f.permissions->checks;
        f.permissions->gate.close();
        f.hotkey->down();
        QCOMPARE(f.coordinator->state(), TolkaState::recording());
        QCOMPARE(f.permissions->checks, checks);
        f.permissions->gate.open();
    }
};

QTEST_GUILESS_MAIN(DictationReadinessTest)
#include "test_dictation_readiness.moc"
