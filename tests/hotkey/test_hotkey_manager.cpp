// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The global hotkey manager over scripted key sources and hand-driven time:
// which callbacks a gesture raises and when, how two sources combine, what
// it logs, and that the gesture state advances with or without callbacks.

#include "hotkey/GlobalHotkeyManager.h"

#include "LogCapture.h"
#include "ManualTimers.h"
#include "ScriptedKeySource.h"

#include <QTest>

using namespace tolka;
using namespace tolka::test;
using namespace std::chrono_literals;

namespace {

// Runs a GlobalHotkeyManager on two scripted sources, "keys" and "bus", with time that moves only
// when a test moves it. ManagerFixture wires these together and records each callback as text with
// its time, such as "down@150". Tests that play a script call start() first, because that is when
// a source receives its edge handler. Results are then compared as callback lists, as a one-line
// gesture state and as captured log lines.
constexpr char hotkeyCategory[] = "tolka.hotkey";

// The callbacks capture this, so a fixture must stay where it was built. The offered start result
// applies to "keys"; "bus" keeps the default, which works.
struct ManagerFixture {
    explicit ManagerFixture(bool withCallbacks = true, KeySource::StartResult offered = {true, {}})
    {
        GlobalHotkeyManager::Dependencies dependencies;
        auto keyboard = std::make_unique<ScriptedKeySource>(QStringLiteral("keys"), offered);
        auto control = std::make_unique<ScriptedKeySource>(QStringLiteral("bus"));
        // The plain pointers are taken before ownership moves into the dependencies. They stay
        // usable only as long as the sources' new owner keeps them. "keys" comes first, so script
        // steps without a source name go to it.
        sources = {keyboard.get(), control.get()};
        dependencies.sources.push_back(std::move(keyboard));
        dependencies.sources.push_back(std::move(control));
        dependencies.timers = timers;
        // Clock and timers share one time, so gesture times and hold timers agree. The lambda
        // holds a plain pointer and does not keep the timers alive itself.
        dependencies.clock = [clock = timers.get()] { return BootTimeInstant(clock->now()); };
        manager = std::make_unique<GlobalHotkeyManager>(std::move(dependencies));
        if (withCallbacks)
            setCallbacks();
    }

    void setCallbacks()
    {
        manager->setOnHotkeyDown([this] { record(QStringLiteral("down")); });
        manager->setOnHotkeyUp([this] { record(QStringLiteral("up")); });
    }

    void play(const QString &script) { playScript(script, *timers, sources); }

    void record(const QString &what) { callbacks << QStringLiteral("%1@%2").arg(what).arg(timers->now().count()); }

    // Shared with the manager's dependencies, so a test can still move time after destroying the
    // manager.
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::vector<ScriptedKeySource *> sources;
    std::unique_ptr<GlobalHotkeyManager> manager;
    QStringList callbacks;
};

QString modeName(std::optional<ActiveMode> mode)
{
    if (!mode)
        return QStringLiteral("none");
    return *mode == ActiveMode::Hold ? QStringLiteral("hold") : QStringLiteral("toggle");
}

// The gesture state as one comparable text.
QString gestureState(const GlobalHotkeyManager &manager)
{
    // The armed time is given in whole milliseconds since the scripted clock's zero, or "-" when
    // no release is remembered. A release at 80 ms with nothing active gives "mode=none armed=80
    // awaiting=false down=false".
    const FnGestureRecognizer &r = manager.recognizer();
    const QString armed = r.lastReleaseTime()
        ? QString::number(
            std::chrono::duration_cast<std::chrono::milliseconds>(r.lastReleaseTime()->time_since_epoch()).count())
        : QStringLiteral("-");
    return QStringLiteral("mode=%1 armed=%2 awaiting=%3 down=%4")
        .arg(modeName(r.activeMode()), armed)
        .arg(r.awaitingHoldConfirmation() ? "true" : "false", manager.isHotkeyDown() ? "true" : "false");
}

} // namespace

// The tests with a _data() function run once per row, each time with new fixtures, so no gesture
// state carries over between rows.
class HotkeyManagerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test and each data row, so a value from the caller's environment cannot
    // affect the log lines compared here.
    void init() { qunsetenv("TOLKA_LOG_PRIVATE"); }

    void gestures_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("callbacks");
        // Edges the sources deliver; each is logged once.
        QTest::addColumn<int>("edges");

        // The end step moves time well past 150 ms, so a hold timer that wrongly survived the
        // release would show up as a callback.
        QTest::newRow("tap under 100 ms: nothing") << "down@0 up@80 end@1000" << QStringList{} << 2;
        QTest::newRow("released 1 ms before the hold threshold: nothing")
            << "down@0 up@149 end@1000" << QStringList{} << 2;
        QTest::newRow("hold: down at 150 ms, up at the release")
            << "down@0 up@400" << QStringList{"down@150", "up@400"} << 2;
        // Restarting the timer at the second press would give "down@250" instead of "down@150".
        QTest::newRow("repeated press: only logged, the hold timer is not restarted")
            << "down@0 down@100 up@300" << QStringList{"down@150", "up@300"} << 3;
        QTest::newRow("repeated release: only logged")
            << "down@0 up@400 up@450" << QStringList{"down@150", "up@400"} << 3;
        // The press at 250 is 200 ms after the release at 50. It raises "down" at once, without
        // waiting for the hold threshold.
        QTest::newRow("double tap: down at the second press, its release nothing, next press up")
            << "down@0 up@50 down@250 up@900 down@1000 up@1050" << QStringList{"down@250", "up@1000"} << 6;
        QTest::newRow("second press exactly 300 ms after the tap: a double tap")
            << "down@0 up@50 down@350 up@400" << QStringList{"down@350"} << 4;
        // 351 - 50 = 301 ms misses the window, so the press must be held: 351 + 150 = 501.
        QTest::newRow("second press 301 ms after the tap: a new hold")
            << "down@0 up@50 down@351 up@700" << QStringList{"down@501", "up@700"} << 4;
        // The release at 400 ends the hold and arms the double tap; 600 - 400 = 200 ms makes the
        // next press a toggle, which lasts until the press at 2000.
        QTest::newRow("hold, then a press 200 ms after its release: toggle recording")
            << "down@0 up@400 down@600 up@650 down@2000" << QStringList{"down@150", "up@400", "down@600", "up@2000"}
            << 5;
        // The stopping press at 1000 is released at 1050, and 1200 - 1050 = 150 ms makes the last
        // press a new double tap.
        QTest::newRow("a stopping press arms again: its release and a quick press start anew")
            << "down@0 up@50 down@250 up@300 down@1000 up@1050 down@1200"
            << QStringList{"down@250", "up@1000", "down@1200"} << 7;
        // The press and release on "bus" fall inside the hold on "keys", so they cause no
        // callback, though they count among the four logged edges.
        QTest::newRow("two sources: the second's press while the first holds is no new press")
            << "down@0 bus:down@50 bus:up@100 up@400" << QStringList{"down@150", "up@400"} << 4;
        // "keys" lets go at 200 while "bus" is still down, so the hold goes on until 500.
        QTest::newRow("two sources: the hotkey is up once both let go")
            << "down@0 bus:down@100 up@200 bus:up@500" << QStringList{"down@150", "up@500"} << 4;
        // The remembered release is shared by the sources: "keys" lets go at 50 and "bus" presses
        // 150 ms later.
        QTest::newRow("two sources: a tap on each within 300 ms is a double tap")
            << "down@0 up@50 bus:down@200 bus:up@260 bus:down@900" << QStringList{"down@200", "up@900"} << 5;
        // The stray release is logged, hence three edges, but it does not end the hold on "keys".
        QTest::newRow("two sources: a release from a source that never pressed changes nothing")
            << "down@0 bus:up@100 up@400" << QStringList{"down@150", "up@400"} << 3;
    }

    void gestures()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, callbacks);
        QFETCH(int, edges);

        LogCapture log(hotkeyCategory);
        ManagerFixture withCallbacks;
        withCallbacks.manager->start();
        withCallbacks.play(script);
        QCOMPARE(withCallbacks.callbacks, callbacks);
        // Counted before the second fixture plays the same script, because this capture would also
        // collect that fixture's edges.
        QCOMPARE(log.linesStartingWith(QStringLiteral("edge ")).size(), edges);

        // The same gestures with no callbacks set leave the same state.
        ManagerFixture silent(false);
        silent.manager->start();
        silent.play(script);
        QVERIFY(silent.callbacks.isEmpty());
        QCOMPARE(gestureState(*silent.manager), gestureState(*withCallbacks.manager));
    }

    // Callbacks set later see what the gestures made before them did.
    void stateAdvancesWithoutCallbacks_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("callbacks");

        // The hold timer fires at 150 with no callback set, but the mode still changes, so the
        // release at 300 has something to stop.
        QTest::newRow("a silent hold is stopped by the release") << "down@0 end@200"
                                                                 << "up@300" << QStringList{"up@300"};
        QTest::newRow("a silent double tap is stopped by the next press") << "down@0 up@50 down@250 up@300"
                                                                          << "down@1000" << QStringList{"up@1000"};
        // The press at 200 is 150 ms after the silent release at 50, so it raises "down"
        // immediately.
        QTest::newRow("a silent tap arms the double tap") << "down@0 up@50"
                                                          << "down@200" << QStringList{"down@200"};
    }

    void stateAdvancesWithoutCallbacks()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, callbacks);

        ManagerFixture f(false);
        f.manager->start();
        f.play(before);
        // Set between the two scripts, so the recorded list holds only what the second script
        // causes.
        f.setCallbacks();
        f.play(after);
        QCOMPARE(f.callbacks, callbacks);
    }

    void aCancelledHoldTimerDoesNothing()
    {
        ManagerFixture f;
        f.manager->start();
        f.play(QStringLiteral("down@0 up@80"));
        // The release leaves the timer queued. It still comes due at 150 during the advance, and
        // must then have no effect.
        QCOMPARE(f.timers->pendingCount(), 1);
        f.timers->advance(1000ms);
        QCOMPARE(f.timers->pendingCount(), 0);
        QVERIFY(f.callbacks.isEmpty());
        QCOMPARE(gestureState(*f.manager), QStringLiteral("mode=none armed=80 awaiting=false down=false"));
    }

    void aHoldTimerOutlivingTheManagerDoesNothing()
    {
        ManagerFixture f;
        f.manager->start();
        f.play(QStringLiteral("down@0"));
        // This destroys the manager while its hold timer is pending. From here time is moved
        // directly, because playing a script would use the sources handed to that manager.
        f.manager.reset();
        f.timers->advance(1000ms);
        QVERIFY(f.callbacks.isEmpty());
    }

    void startStartsTheSourcesOnce()
    {
        LogCapture log(hotkeyCategory);
        ManagerFixture f;
        QVERIFY(!f.manager->isActive());
        f.manager->start();
        f.manager->start();
        QVERIFY(f.manager->isActive());
        for (ScriptedKeySource *source : f.sources)
            QCOMPARE(source->startCount(), 1);
        // One line per source; a second real start would make four.
        QCOMPARE(log.linesStartingWith(QStringLiteral("start(): ")).size(), 2);

        // One start, so each edge is handled once.
        f.play(QStringLiteral("down@0 up@400"));
        QCOMPARE(f.callbacks, (QStringList{"down@150", "up@400"}));
    }

    // Booleans and the sources' own names are public; nothing here needs
    // TOLKA_LOG_PRIVATE to be readable.
    void startLines_data()
    {
        QTest::addColumn<bool>("works");
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("both sources work")
            << true << QStringList{"start(): source=keys works=true", "start(): source=bus works=true"};
        // A source that fails does not keep the next one from starting, and its reason stays
        // readable through sourceStatuses().
        QTest::newRow("the keyboard source cannot start")
            << false << QStringList{"start(): source=keys works=false", "start(): source=bus works=true"};
    }

    void startLines()
    {
        QFETCH(bool, works);
        QFETCH(QStringList, lines);

        LogCapture log(hotkeyCategory);
        ManagerFixture f(true, {works, works ? QString() : QStringLiteral("no display")});
        f.manager->start();
        QCOMPARE(log.lines(QtDebugMsg), lines);
        QCOMPARE(f.manager->sourceStatuses().size(), std::size_t(2));
        QCOMPARE(f.manager->sourceStatuses()[0].name, QStringLiteral("keys"));
        QCOMPARE(f.manager->sourceStatuses()[0].result.works, works);
        QCOMPARE(f.manager->sourceStatuses()[0].result.reason, works ? QString() : QStringLiteral("no display"));
    }

    void aSourceThatCannotStartDeliversNothing()
    {
        ManagerFixture f(true, {false, QStringLiteral("no display")});
        f.manager->start();
        // The steps name no source, so they go to "keys", the one that failed to start and
        // therefore kept no handler.
        f.play(QStringLiteral("down@0 up@400"));
        QVERIFY(f.callbacks.isEmpty());
        QVERIFY(!f.manager->isHotkeyDown());
    }

    void edgeLines()
    {
        ManagerFixture f;
        f.manager->start();
        // Created after start(), so the start lines are not among the captured ones.
        LogCapture log(hotkeyCategory);
        f.play(QStringLiteral("down@0 down@10 bus:down@20 up@30 bus:up@40"));
        // isHotkeyDown is the state before the edge is applied: false on the first press, and
        // still true on the last release. The repeated press at 10 is logged as well.
        QCOMPARE(log.lines(QtDebugMsg),
                 (QStringList{"edge source=keys down=true isHotkeyDown=false",
                              "edge source=keys down=true isHotkeyDown=true",
                              "edge source=bus down=true isHotkeyDown=true",
                              "edge source=keys down=false isHotkeyDown=true",
                              "edge source=bus down=false isHotkeyDown=true"}));
    }
};

// Runs the tests with a core application object but no GUI, so no display is needed.
QTEST_GUILESS_MAIN(HotkeyManagerTest)
#include "test_hotkey_manager.moc"
