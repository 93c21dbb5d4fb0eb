// The global hotkey manager over a scripted event source and hand-driven
// time: which callbacks a gesture raises and when, what it logs, and that the
// gesture state advances with or without callbacks.

#include "hotkey/GlobalHotkeyManager.h"

#include "LogCapture.h"
#include "ManualTimers.h"
#include "ScriptedModifierSource.h"

#include <QTest>

using namespace tolka;
using namespace tolka::test;
using namespace std::chrono_literals;

namespace {

constexpr char hotkeyCategory[] = "app.tolka.Tolka.hotkey";

struct ManagerFixture {
    explicit ManagerFixture(bool withCallbacks = true,
                            ModifierEventSource::Monitors offered = {true, true})
    {
        auto scripted = std::make_unique<ScriptedModifierSource>(offered);
        source = scripted.get();
        GlobalHotkeyManager::Dependencies dependencies;
        dependencies.source = std::move(scripted);
        dependencies.timers = timers;
        dependencies.clock = [clock = timers.get()] { return ContinuousInstant(clock->now()); };
        dependencies.accessibilityTrusted = [this] { return trusted; };
        manager = std::make_unique<GlobalHotkeyManager>(std::move(dependencies));
        if (withCallbacks)
            setCallbacks();
    }

    void setCallbacks()
    {
        manager->setOnHotkeyDown([this] { record(QStringLiteral("down")); });
        manager->setOnHotkeyUp([this] { record(QStringLiteral("up")); });
    }

    void record(const QString &what) { callbacks << QStringLiteral("%1@%2").arg(what).arg(timers->now().count()); }

    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    ScriptedModifierSource *source = nullptr;
    std::unique_ptr<GlobalHotkeyManager> manager;
    QStringList callbacks;
    bool trusted = false;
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
    const FnGestureRecognizer &r = manager.recognizer();
    const QString armed = r.lastReleaseTime()
        ? QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(r.lastReleaseTime()->time_since_epoch())
                              .count())
        : QStringLiteral("-");
    return QStringLiteral("mode=%1 armed=%2 awaiting=%3 fnDown=%4")
        .arg(modeName(r.activeMode()), armed)
        .arg(r.awaitingHoldConfirmation() ? "true" : "false", manager.isFnDown() ? "true" : "false");
}

} // namespace

class HotkeyManagerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { qputenv("TOLKA_LOG_PRIVATE", "1"); }
    void cleanup() { qunsetenv("TOLKA_LOG_PRIVATE"); }

    void gestures_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("callbacks");
        // Events the source delivers; each is logged once.
        QTest::addColumn<int>("events");

        QTest::newRow("tap under 100 ms: nothing")
            << "fn@0 -@80 end@1000" << QStringList{} << 2;
        QTest::newRow("released 1 ms before the hold threshold: nothing")
            << "fn@0 -@149 end@1000" << QStringList{} << 2;
        QTest::newRow("hold: down at 150 ms, up at the release")
            << "fn@0 -@400" << QStringList{"down@150", "up@400"} << 2;
        QTest::newRow("shift pressed and released before the hold starts: only logged")
            << "fn@0 fn+shift@50 fn@100 -@300" << QStringList{"down@150", "up@300"} << 4;
        QTest::newRow("shift pressed and released during the hold recording: only logged")
            << "fn@0 fn+shift@200 fn@250 -@300" << QStringList{"down@150", "up@300"} << 4;
        QTest::newRow("repeated fn-down report: only logged, the hold timer is not restarted")
            << "fn@0 fn@100 -@300" << QStringList{"down@150", "up@300"} << 3;
        QTest::newRow("repeated fn-up report: only logged")
            << "fn@0 -@400 -@450" << QStringList{"down@150", "up@400"} << 3;
        QTest::newRow("modifiers without fn: nothing")
            << "shift@0 shift+control@100 -@500 end@900" << QStringList{} << 3;
        QTest::newRow("double tap: down at the second press, its release nothing, next press up")
            << "fn@0 -@50 fn@250 -@900 fn@1000 -@1050" << QStringList{"down@250", "up@1000"} << 6;
        QTest::newRow("second press 301 ms after the tap: a new hold")
            << "fn@0 -@50 fn@351 -@700" << QStringList{"down@501", "up@700"} << 4;
        QTest::newRow("hold, then a press 200 ms after its release: toggle recording")
            << "fn@0 -@400 fn@600 -@650 fn@2000" << QStringList{"down@150", "up@400", "down@600", "up@2000"} << 5;
        QTest::newRow("a stopping press arms again: its release and a quick press start anew")
            << "fn@0 -@50 fn@250 -@300 fn@1000 -@1050 fn@1200"
            << QStringList{"down@250", "up@1000", "down@1200"} << 7;
    }

    void gestures()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, callbacks);
        QFETCH(int, events);

        LogCapture log(hotkeyCategory);
        ManagerFixture withCallbacks;
        withCallbacks.manager->start();
        withCallbacks.source->play(script, *withCallbacks.timers);
        QCOMPARE(withCallbacks.callbacks, callbacks);
        QCOMPARE(log.linesStartingWith(QStringLiteral("flagsChanged ")).size(), events);

        // The same gestures with no callbacks set leave the same state.
        ManagerFixture silent(false);
        silent.manager->start();
        silent.source->play(script, *silent.timers);
        QVERIFY(silent.callbacks.isEmpty());
        QCOMPARE(gestureState(*silent.manager), gestureState(*withCallbacks.manager));
    }

    // Callbacks set later see what the gestures made before them did.
    void stateAdvancesWithoutCallbacks_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("callbacks");

        QTest::newRow("a silent hold is stopped by the release")
            << "fn@0 end@200" << "-@300" << QStringList{"up@300"};
        QTest::newRow("a silent double tap is stopped by the next press")
            << "fn@0 -@50 fn@250 -@300" << "fn@1000" << QStringList{"up@1000"};
        QTest::newRow("a silent tap arms the double tap")
            << "fn@0 -@50" << "fn@200" << QStringList{"down@200"};
    }

    void stateAdvancesWithoutCallbacks()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, callbacks);

        ManagerFixture f(false);
        f.manager->start();
        f.source->play(before, *f.timers);
        f.setCallbacks();
        f.source->play(after, *f.timers);
        QCOMPARE(f.callbacks, callbacks);
    }

    void aCancelledHoldTimerDoesNothing()
    {
        ManagerFixture f;
        f.manager->start();
        f.source->play(QStringLiteral("fn@0 -@80"), *f.timers);
        QCOMPARE(f.timers->pendingCount(), 1);
        f.timers->advance(1000ms);
        QCOMPARE(f.timers->pendingCount(), 0);
        QVERIFY(f.callbacks.isEmpty());
        QCOMPARE(gestureState(*f.manager), QStringLiteral("mode=none armed=80 awaiting=false fnDown=false"));
    }

    void aHoldTimerOutlivingTheManagerDoesNothing()
    {
        ManagerFixture f;
        f.manager->start();
        f.source->play(QStringLiteral("fn@0"), *f.timers);
        f.manager.reset();
        f.timers->advance(1000ms);
        QVERIFY(f.callbacks.isEmpty());
    }

    void startInstallsTheMonitorsOnce()
    {
        LogCapture log(hotkeyCategory);
        ManagerFixture f;
        QVERIFY(!f.manager->isActive());
        f.manager->start();
        f.manager->start();
        QVERIFY(f.manager->isActive());
        QCOMPARE(f.source->installCount(), 1);
        QCOMPARE(log.linesStartingWith(QStringLiteral("start(): ")).size(), 1);

        // One installation, so each event is handled once.
        f.source->play(QStringLiteral("fn@0 -@400"), *f.timers);
        QCOMPARE(f.callbacks, (QStringList{"down@150", "up@400"}));
    }

    void startLine_data()
    {
        QTest::addColumn<bool>("privateShown");
        QTest::addColumn<bool>("global");
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("line");

        QTest::newRow("both monitors, not trusted")
            << true << true << true << false << "start(): globalMonitor=true localMonitor=true accessibilityTrusted=false";
        QTest::newRow("source could not start, trusted")
            << true << false << false << true << "start(): globalMonitor=false localMonitor=false accessibilityTrusted=true";
        QTest::newRow("only the local monitor")
            << true << false << true << false << "start(): globalMonitor=false localMonitor=true accessibilityTrusted=false";
        QTest::newRow("arguments are private by default")
            << false << true << true << true
            << "start(): globalMonitor=<private> localMonitor=<private> accessibilityTrusted=<private>";
    }

    void startLine()
    {
        QFETCH(bool, privateShown);
        QFETCH(bool, global);
        QFETCH(bool, local);
        QFETCH(bool, trusted);
        QFETCH(QString, line);

        if (!privateShown)
            qunsetenv("TOLKA_LOG_PRIVATE");
        LogCapture log(hotkeyCategory);
        ManagerFixture f(true, {global, local});
        f.trusted = trusted;
        f.manager->start();
        QCOMPARE(log.lines(QtDebugMsg), QStringList{line});
        QCOMPARE(f.manager->monitors().global, global);
        QCOMPARE(f.manager->monitors().local, local);
    }

    void aSourceThatCannotStartDeliversNothing()
    {
        ManagerFixture f(true, {false, false});
        f.manager->start();
        f.source->play(QStringLiteral("fn@0 -@400"), *f.timers);
        QVERIFY(f.callbacks.isEmpty());
        QVERIFY(!f.manager->isFnDown());
    }

    void flagsChangedLines_data()
    {
        QTest::addColumn<bool>("privateShown");
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("shown") << true
                               << QStringList{"flagsChanged raw=8388608 function=true isFnDown=false",
                                              "flagsChanged raw=8519680 function=true isFnDown=true",
                                              "flagsChanged raw=131072 function=false isFnDown=true",
                                              "flagsChanged raw=0 function=false isFnDown=false"};
        const QString hidden = QStringLiteral("flagsChanged raw=<private> function=<private> isFnDown=<private>");
        QTest::newRow("private by default") << false << QStringList{hidden, hidden, hidden, hidden};
    }

    void flagsChangedLines()
    {
        QFETCH(bool, privateShown);
        QFETCH(QStringList, lines);

        if (!privateShown)
            qunsetenv("TOLKA_LOG_PRIVATE");
        ManagerFixture f;
        f.manager->start();
        LogCapture log(hotkeyCategory);
        f.source->play(QStringLiteral("fn@0 fn+shift@10 shift@20 -@30"), *f.timers);
        QCOMPARE(log.lines(QtDebugMsg), lines);
    }
};

QTEST_GUILESS_MAIN(HotkeyManagerTest)
#include "test_hotkey_manager.moc"
