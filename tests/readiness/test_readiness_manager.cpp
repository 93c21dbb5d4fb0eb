// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The permissions manager over a fake backend: how the facts read as the
// three rows, the checking state, the order of announcements, coalesced
// refreshes, and the fresh check before a dictation.

#include "readiness/ReadinessManager.h"

#include "CoordinatorFakes.h"

#include <QSignalSpy>
#include <QTest>

using namespace tolka;
using namespace tolka::test;

namespace {

// Keeps the answer of a task in an optional, which stays empty while the task is held up. That
// lets a test tell "not answered yet" from "answered no". The task belongs to the coroutine; the
// result belongs to the caller and must outlive it.
template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T> &result)
{
    result = co_await std::move(task);
}

// For tasks without a value, as there is no optional of void. The flag turns true only after the
// awaited task has ended.
QCoro::Task<> capture(QCoro::Task<> task, bool &done)
{
    co_await std::move(task);
    done = true;
}

// Notes how many checks had started when the refresh was answered.
QCoro::Task<> checksWhenRefreshed(ReadinessManager &manager, const FakeReadinessBackend &backend, int &checks)
{
    // The count is read on resuming, not on asking, so it tells which check answered the request.
    co_await manager.refreshed();
    checks = backend.checks;
}

// The reason text is compared as well, so a test can see it pass through the manager unchanged.
const PasteKeystrokes noDisplay = PasteKeystrokes::no(QStringLiteral("No X display"));

// Gives the manager's state at the moment of the call, for example "2/keys/idle". The first part
// is the number behind SoundInput, 0 for Unknown and 2 for Ready, so reordering that enum would
// break the expected strings.
QString describe(const ReadinessManager &manager)
{
    return QStringLiteral("%1/%2/%3")
        .arg(int(manager.soundInput()))
        .arg(manager.pasteAvailable() ? "keys" : "nokeys")
        .arg(manager.checking() ? "checking" : "idle");
}

} // namespace

// Building a manager starts the first check, so the fake's count is already 1 before a test asks
// for anything. A closed gate holds a check half-way and opening it lets the check finish within
// the call, so the tests step through the states without an event loop. Facts set on the fake
// while the gate is closed are the ones the held check reports.
class ReadinessManagerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // "ready" follows the sound input alone, while "all" needs the paste keystrokes too. The
    // second row, with an input but no display, is where the two differ.
    void factsReadAsTheRows_data()
    {
        QTest::addColumn<SoundInput>("sound");
        QTest::addColumn<bool>("keystrokes");
        QTest::addColumn<SimpleStatus>("microphone");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("all");
        QTest::newRow("input ready, keystrokes available")
            << SoundInput::Ready << true << SimpleStatus::Granted << true << true;
        QTest::newRow("input ready, no X display")
            << SoundInput::Ready << false << SimpleStatus::Granted << true << false;
        // A server that answered but has no input reads as Denied. When no server answered,
        // nothing is known, and the row below expects NotDetermined.
        QTest::newRow("server without a real input")
            << SoundInput::Missing << true << SimpleStatus::Denied << false << false;
        QTest::newRow("no server answered")
            << SoundInput::Unknown << true << SimpleStatus::NotDetermined << false << false;
        QTest::newRow("nothing works") << SoundInput::Unknown << false << SimpleStatus::NotDetermined << false << false;
    }

    void factsReadAsTheRows()
    {
        QFETCH(SoundInput, sound);
        QFETCH(bool, keystrokes);
        auto backend = std::make_shared<FakeReadinessBackend>();
        backend->soundInput = sound;
        backend->pasteKeystrokes = keystrokes ? PasteKeystrokes::yes() : noDisplay;
        ReadinessManager manager(backend);
        QCOMPARE(manager.soundInput(), sound);
        QTEST(manager.microphoneStatus(), "microphone");
        // The same in every row: neither the sound input nor the display has a say in it.
        QCOMPARE(manager.speechRecognitionStatus(), SimpleStatus::Granted);
        QCOMPARE(manager.pasteAvailable(), keystrokes);
        // The reason must be empty when keystrokes are available, and otherwise be the backend's
        // own words.
        QCOMPARE(manager.pasteKeystrokes().reason, keystrokes ? QString() : QStringLiteral("No X display"));
        QTEST(manager.readyForDictation(), "ready");
        QTEST(manager.allGranted(), "all");
    }

    // With firstCheck the check under test is the one the constructor starts. Otherwise it is a
    // later refresh, and "before" has already been published by then.
    void checkingLastsUntilTheFactsArePublished_data()
    {
        QTest::addColumn<bool>("firstCheck");
        QTest::addColumn<SoundInput>("before");
        QTest::addColumn<SoundInput>("after");
        QTest::newRow("start-up: nothing known yet") << true << SoundInput::Unknown << SoundInput::Ready;
        QTest::newRow("the server came up since") << false << SoundInput::Unknown << SoundInput::Ready;
        QTest::newRow("the microphone was unplugged") << false << SoundInput::Ready << SoundInput::Missing;
        QTest::newRow("nothing changed") << false << SoundInput::Ready << SoundInput::Ready;
    }

    void checkingLastsUntilTheFactsArePublished()
    {
        QFETCH(bool, firstCheck);
        QFETCH(SoundInput, before);
        QFETCH(SoundInput, after);
        auto backend = std::make_shared<FakeReadinessBackend>();
        backend->soundInput = before;
        // Closed before the manager exists, or the constructor's check would be over before anyone
        // could look at it.
        if (firstCheck)
            backend->gate.close();
        ReadinessManager manager(backend);
        if (!firstCheck) {
            // The first check ran through the open gate inside the constructor. The gate closes
            // only now, so that the refresh is the check that hangs.
            QVERIFY(!manager.checking());
            backend->gate.close();
            manager.refresh();
        }
        QVERIFY(manager.checking());
        // The facts of the check before stay until the new ones are in.
        QCOMPARE(manager.soundInput(), before);
        // Changed while the check is held. The fake hands out its facts after the gate, so this
        // check, already under way, brings the new value.
        backend->soundInput = after;
        backend->gate.open();
        QVERIFY(!manager.checking());
        QCOMPARE(manager.soundInput(), after);
        // One check from the constructor, plus one if the test called refresh().
        QCOMPARE(backend->checks, 1 + (firstCheck ? 0 : 1));
    }

    void aBackendThatAnswersAtOnceNeverShowsChecking()
    {
        auto backend = std::make_shared<FakeReadinessBackend>();
        ReadinessManager manager(backend);
        // The spy is attached after the constructor's check, so it counts the refresh alone.
        QSignalSpy checking(&manager, &ReadinessManager::checkingChanged);
        manager.refresh();
        QCOMPARE(checking.count(), 0);
        // The check did take place: one from the constructor and one from the refresh. The silence
        // above is not due to a skipped check.
        QCOMPARE(backend->checks, 2);
    }

    void everyAssignmentIsAnnouncedAfterItIsStored()
    {
        auto backend = std::make_shared<FakeReadinessBackend>();
        backend->soundInput = SoundInput::Unknown;
        backend->pasteKeystrokes = noDisplay;
        ReadinessManager manager(backend);
        QStringList order;
        // Each entry holds the state as a listener sees it at that moment. An announcement sent
        // before the value was stored would show the old value here.
        const auto subscription = subscribe(manager, [&] { order << QStringLiteral("changed ") + describe(manager); });
        // Builds a listener that writes its name and the current state. The name is copied, as the
        // parameter is gone once this returns; the list and the manager are the test's own and
        // stay by reference.
        const auto note = [&](const char *name) {
            return [&, name] { order << QString::fromLatin1(name) + QLatin1Char(' ') + describe(manager); };
        };
        connect(&manager, &ReadinessManager::checkingChanged, this, note("checking"));
        connect(&manager, &ReadinessManager::soundInputChanged, this, note("sound"));
        connect(&manager, &ReadinessManager::pasteKeystrokesChanged, this, note("keys"));

        backend->gate.close();
        manager.refresh();
        // Both facts change during the held check, so neither can show up in the first two
        // entries.
        backend->soundInput = SoundInput::Ready;
        backend->pasteKeystrokes = PasteKeystrokes::yes();
        backend->gate.open();
        // Four assignments, each told by its own signal and then by the general one. In "sound
        // 2/nokeys/checking" the sound input is already new while the keystrokes are still old, so
        // each value is announced before the next is stored. Checking ends last, when both facts
        // are in.
        QCOMPARE(order,
                 (QStringList{
                     "checking 0/nokeys/checking",
                     "changed 0/nokeys/checking",
                     "sound 2/nokeys/checking",
                     "changed 2/nokeys/checking",
                     "keys 2/keys/checking",
                     "changed 2/keys/checking",
                     "checking 2/keys/idle",
                     "changed 2/keys/idle",
                 }));

        // Unchanged facts are announced all the same.
        order.clear();
        manager.refresh();
        // The gate is open, so the check ends at once and no "checking" entry appears; the two
        // facts give two entries each.
        QCOMPARE(order,
                 (QStringList{"sound 2/keys/idle", "changed 2/keys/idle", "keys 2/keys/idle", "changed 2/keys/idle"}));
    }

    void refreshesDuringACheckCoalesceIntoOneMore()
    {
        auto backend = std::make_shared<FakeReadinessBackend>();
        ReadinessManager manager(backend);
        // The constructor's check is already done, so the refresh below starts the second check
        // and leaves it hanging.
        backend->gate.close();
        backend->soundInput = SoundInput::Unknown;
        manager.refresh();
        QCOMPARE(backend->checks, 2);

        // Asked while the first check still runs: answered by a check that
        // starts after it, not by the one that was already reading.
        int answeredAfter = 0;
        // The first of three requests made while check 2 is held; this one also waits for an
        // answer.
        auto waiting = checksWhenRefreshed(manager, *backend, answeredAfter);
        manager.refresh();
        manager.refresh();
        // None of the three has started a check of its own.
        QCOMPARE(backend->checks, 2);
        backend->soundInput = SoundInput::Missing;
        backend->gate.open();
        // Opening the gate ends check 2, which starts check 3 for all three requests. The waiting
        // one resumes after that and so notes 3; a 2 would mean it got the facts of the check that
        // was already running.
        QCOMPARE(answeredAfter, 3);
        QCOMPARE(backend->checks, 3);
        QCOMPARE(manager.soundInput(), SoundInput::Missing);
        QVERIFY(!manager.checking());

        backend->gate.close();
        bool second = false;
        // Nothing is running now, so refreshed() starts check 4 itself. The refresh after it has
        // to wait its turn and becomes check 5.
        auto again = capture(manager.refreshed(), second);
        manager.refresh();
        QCOMPARE(backend->checks, 4);
        QVERIFY(!second);
        backend->soundInput = SoundInput::Ready;
        backend->gate.open();
        QCOMPARE(backend->checks, 5);
        QVERIFY(second);
        QCOMPARE(manager.soundInput(), SoundInput::Ready);
        QVERIFY(!manager.checking());
    }

    // "now" is what a fresh check would find. In the first row the input has gone since, yet the
    // answer is still yes: a stored Ready is taken as it is and no check is made.
    void dictationStartChecksAgainOnlyWhenNotReady_data()
    {
        QTest::addColumn<SoundInput>("atStart");
        QTest::addColumn<SoundInput>("now");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<int>("freshChecks");
        QTest::newRow("ready: no check") << SoundInput::Ready << SoundInput::Missing << true << 0;
        QTest::newRow("server came up after Tolka") << SoundInput::Unknown << SoundInput::Ready << true << 1;
        QTest::newRow("input plugged in since") << SoundInput::Missing << SoundInput::Ready << true << 1;
        QTest::newRow("still no input") << SoundInput::Missing << SoundInput::Missing << false << 1;
        QTest::newRow("still no server") << SoundInput::Unknown << SoundInput::Unknown << false << 1;
    }

    void dictationStartChecksAgainOnlyWhenNotReady()
    {
        QFETCH(SoundInput, atStart);
        QFETCH(SoundInput, now);
        QFETCH(int, freshChecks);
        auto backend = std::make_shared<FakeReadinessBackend>();
        backend->soundInput = atStart;
        ReadinessManager manager(backend);
        backend->soundInput = now;
        // Closed after the constructor's check, so a fresh check would hang here and show that the
        // answer waits for it.
        backend->gate.close();
        std::optional<bool> ready;
        auto task = capture(manager.ensureReadyForDictation(), ready);
        QCOMPARE(backend->checks, 1 + freshChecks);
        // Not answered before the fresh check is in.
        QCOMPARE(ready.has_value(), freshChecks == 0);
        // Makes no difference in the row without a fresh check, as nothing is waiting at the gate
        // then.
        backend->gate.open();
        QVERIFY(ready.has_value());
        QTEST(*ready, "ready");
    }

    void grantPermissionsChecksAfresh_data()
    {
        QTest::addColumn<SoundInput>("found");
        QTest::addColumn<bool>("answer");
        QTest::newRow("server with an input") << SoundInput::Ready << true;
        QTest::newRow("only a monitor") << SoundInput::Missing << false;
        QTest::newRow("no server") << SoundInput::Unknown << false;
    }

    void grantPermissionsChecksAfresh()
    {
        QFETCH(SoundInput, found);
        auto backend = std::make_shared<FakeReadinessBackend>();
        backend->soundInput = SoundInput::Unknown;
        ReadinessManager manager(backend);
        // The manager still holds Unknown from its constructor, so the answer can only come from a
        // new check.
        backend->soundInput = found;
        std::optional<bool> microphone;
        auto first = capture(manager.requestMicrophonePermission(), microphone);
        QVERIFY(microphone.has_value());
        QTEST(*microphone, "answer");
        QCOMPARE(manager.soundInput(), found);
        // The constructor's check and the one the request made.
        QCOMPARE(backend->checks, 2);

        std::optional<bool> speech;
        auto second = capture(manager.requestSpeechRecognitionPermission(), speech);
        QCOMPARE(speech, std::optional<bool>(true));
        // Still 2: the speech request answers yes without looking at the backend.
        QCOMPARE(backend->checks, 2);

        // No prompt for synthetic keys: the display is looked at again.
        backend->pasteKeystrokes = noDisplay;
        // This runs a whole check, not one of the display alone. The sound input is therefore read
        // again too and comes back with the same value.
        manager.requestAccessibilityPermission();
        QCOMPARE(backend->checks, 3);
        QVERIFY(!manager.pasteAvailable());
        QCOMPARE(manager.soundInput(), found);
    }

    void requestAllAsksInOrder()
    {
        auto backend = std::make_shared<FakeReadinessBackend>();
        backend->soundInput = SoundInput::Unknown;
        ReadinessManager manager(backend);
        // Taken after the constructor's check, so only the checks made by requestAll() are counted
        // below.
        const int checks = backend->checks;
        backend->soundInput = SoundInput::Ready;
        auto task = manager.requestAll();
        // The microphone's check, then the one for the keystrokes.
        QCOMPARE(backend->checks, checks + 2);
        QCOMPARE(manager.microphoneStatus(), SimpleStatus::Granted);
        QCOMPARE(manager.speechRecognitionStatus(), SimpleStatus::Granted);
    }

    void aCheckEndingAfterTheManagerIsGoneTouchesNothing()
    {
        auto backend = std::make_shared<FakeReadinessBackend>();
        backend->gate.close();
        // On the heap, so that the test can end its life while the check is still held at the
        // gate.
        auto manager = std::make_unique<ReadinessManager>(backend);
        QVERIFY(manager->checking());
        manager.reset();
        // The held check goes on here, after its manager is gone, and must not use it. The test
        // keeps its own share of the backend, so the fake outlives the manager.
        backend->gate.open();
        QCOMPARE(backend->checks, 1);
    }

    void soundSettingsAreOpenedThroughTheBackend()
    {
        auto backend = std::make_shared<FakeReadinessBackend>();
        ReadinessManager manager(backend);
        manager.openMicrophoneSettings();
        // One call in the list, and the name the fake gives it speaks of sound settings, although
        // the method is named for the microphone.
        QCOMPARE(backend->calls, QStringList{"open sound settings"});
    }
};

QTEST_GUILESS_MAIN(ReadinessManagerTest)
#include "test_readiness_manager.moc"
