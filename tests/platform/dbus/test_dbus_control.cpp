// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The control interface on a private session bus: the app's side registered
// on a connection of its own in this process, called from another
// connection as `tolka hotkey press` would, and the commands themselves.
// Press and release drive the same gesture rules as a key; Toggle and
// Activate reach their hooks; with no app, the commands say so and exit 1.

#include "platform/dbus/DBusControl.h"
#include "platform/dbus/DBusControlClient.h"
#include "dictation/RecentDictations.h"

#include "hotkey/GlobalHotkeyManager.h"

#include "LogCapture.h"
#include "ManualTimers.h"
#include "SessionBus.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace tolka;
using namespace tolka::test;
using namespace std::chrono_literals;

namespace {

// Applies to the start and to the run separately, so one command may take up to twice this before
// it is given up.
constexpr int commandTimeoutMs = 20000;

// The message carries no arguments, as the control's methods expect. The oversized-call test
// appends one to get a call that has to be refused.
QDBusMessage controlCall(const QString &method)
{
    return QDBusMessage::createMethodCall(QLatin1String(controlServiceName), QLatin1String(controlObjectPath),
                                          QLatin1String(controlInterfaceName), method);
}

// Calls a method from the client's connection without blocking this
// thread, which also serves the app's side; true once the reply came.
bool callAndWait(const QString &method)
{
    // The reply is produced on this very thread, so a blocking call would wait for itself until it
    // timed out. The call's own 10 s end before the 15 s of the wait, so a missing reply shows up
    // as a finished call with an error.
    QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(controlCall(method), 10000);
    if (!QTest::qWaitFor([&] { return call.isFinished(); }, 15000))
        return false;
    return !call.isError();
}

// The -1 stays when the process did not start, ran out of time or crashed. It equals none of the
// codes the tests expect, 0, 1 and 2, so such a run fails the comparison.
struct Command {
    int exitCode = -1;
    QString err;
    QString out;
};

// Runs the tolka binary while this thread's event loop keeps serving the
// app's side of the bus.
Command runTolka(const QStringList &arguments,
                 const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(qEnvironmentVariable("TOLKA_BINARY"), arguments);
    if (!process.waitForStarted(commandTimeoutMs))
        return {};
    // qWaitFor runs the event loop, where the control answers the command; QProcess's own
    // waitForFinished() would leave the command without its reply. After the kill that is no
    // longer needed, and waiting there keeps the QProcess from being destroyed while its child
    // still runs.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, commandTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // After a crash exitCode() means nothing, hence the check of the exit status.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardError()), QString::fromUtf8(process.readAllStandardOutput())};
}

// The app's side: the control on a connection of its own, its key source
// feeding a hotkey manager over hand-driven time.
struct AppSide {
    // A connection apart from sessionBus() makes each call cross the bus, as one from another
    // process would. Nothing is registered yet: a test calls registerOnBus() first and then, if it
    // needs gestures, startManager().
    AppSide()
        : connection(QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                                   QStringLiteral("app-side"))),
          control(std::make_unique<DBusControl>(connection))
    { }
    ~AppSide()
    {
        // The manager goes first, as it holds a key source made by the control and its callbacks
        // write to the list below, which plain member order would destroy before it. Disconnecting
        // last lets the next AppSide open a new connection under the same name.
        manager.reset();
        control.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("app-side"));
    }

    // Call it after registerOnBus(): a key source reports at its start whether the control got the
    // bus name, so a manager started earlier would have a source that does not work.
    void startManager()
    {
        GlobalHotkeyManager::Dependencies dependencies;
        dependencies.sources.push_back(control->makeKeySource());
        dependencies.timers = timers;
        // Clock and timers are the same object, so the times the manager reads and the deadlines
        // it sets move together. The raw pointer holds because the manager is gone before timers
        // is released.
        dependencies.clock = [clock = timers.get()] { return BootTimeInstant(clock->now()); };
        manager = std::make_unique<GlobalHotkeyManager>(std::move(dependencies));
        // Each entry carries the hand-driven time at which the callback ran, so a test checks the
        // moment as well as the order.
        manager->setOnHotkeyDown([this] { callbacks << QStringLiteral("down@%1").arg(timers->now().count()); });
        manager->setOnHotkeyUp([this] { callbacks << QStringLiteral("up@%1").arg(timers->now().count()); });
        manager->start();
    }

    // Declared before control because members are initialized in this order and the control is
    // built from it.
    QDBusConnection connection;
    std::unique_ptr<DBusControl> control;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::unique_ptr<GlobalHotkeyManager> manager;
    QStringList callbacks;
};

} // namespace

// One private bus serves all tests. Each test builds its own AppSide and destroys it at its end,
// which leaves the control's name free for the next.
class DBusControlTest : public QObject {
    Q_OBJECT

    SessionBus m_bus;

private Q_SLOTS:
    void initTestCase()
    {
        // sessionBus() connects on first use and then keeps that connection, so the private bus
        // has to be up before anything here asks for it.
        const QString error = m_bus.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    // Script steps "press@TIME" and "release@TIME", each a D-Bus call made
    // at that time and answered before time moves on.
    void callsDriveTheGestures_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("callbacks");

        // The down comes from a timer and not from a call: it fires at 150 while time is moved
        // from 0 to 400, and the release then gives the up.
        QTest::newRow("held 150 ms: push-to-talk") << "press@0 release@400" << QStringList{"down@150", "up@400"};
        // The release at 80 comes before the 150 ms are over. "end" makes no call; it only moves
        // time to 1000, so a down that was merely late would still be recorded.
        QTest::newRow("a quick tap: nothing") << "press@0 release@80 end@1000" << QStringList{};
        // The second press comes 250 ms after the first and starts at once, giving down@250 with
        // no 150 ms wait. The release at 300 changes nothing, and the press at 2000 ends it.
        QTest::newRow("two presses within 300 ms: hands-free until the next press")
            << "press@0 release@50 press@250 release@300 press@2000" << QStringList{"down@250", "up@2000"};
        // The press at 100 neither restarts the wait, which would give down@250, nor counts as the
        // second press of a double tap, since no release came between.
        QTest::newRow("a repeated press from a binding's key repeat: still one hold")
            << "press@0 press@100 release@400" << QStringList{"down@150", "up@400"};
    }

    void callsDriveTheGestures()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, callbacks);

        AppSide app;
        QVERIFY(app.control->registerOnBus().registered);
        app.startManager();
        QVERIFY(app.manager->sourceStatuses().front().result.works);
        for (const QString &step : script.split(QLatin1Char(' '))) {
            const QStringList parts = step.split(QLatin1Char('@'));
            // The script gives absolute times while advance() takes a step, so the current time is
            // subtracted: from 50 to "press@250" it moves by 200. Timers falling due on the way
            // run before the call is made.
            app.timers->advance(std::chrono::milliseconds(parts[1].toInt()) - app.timers->now());
            if (parts[0] == QLatin1String("press"))
                QVERIFY(callAndWait(QStringLiteral("HotkeyPress")));
            else if (parts[0] == QLatin1String("release"))
                QVERIFY(callAndWait(QStringLiteral("HotkeyRelease")));
        }
        QCOMPARE(app.callbacks, callbacks);
    }

    // No manager is started, as these two methods go to their hooks and not through the key
    // source. The repeated Toggle shows that a hook stays set after it has run.
    void toggleAndActivateReachTheirHooks()
    {
        AppSide app;
        QVERIFY(app.control->registerOnBus().registered);
        QStringList calls;
        app.control->setOnToggle([&] { calls << QStringLiteral("toggle"); });
        app.control->setOnActivate([&] { calls << QStringLiteral("activate"); });
        QVERIFY(callAndWait(QStringLiteral("Toggle")));
        QVERIFY(callAndWait(QStringLiteral("Activate")));
        QVERIFY(callAndWait(QStringLiteral("Toggle")));
        QCOMPARE(calls, (QStringList{"toggle", "activate", "toggle"}));
    }

    // Any process of the user may call with whatever it likes. libdbus
    // stops reading a connection while the messages it has handed out
    // exceed a bound (63 MiB by default), and reading resumes from the
    // thread that frees the last of them: the main thread, where QtDBus
    // delivers the call; the socket notifier cannot be enabled from there,
    // and the control went deaf.
    void anOversizedCallLeavesTheControlAnswering_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("argument");

        // 64 << 20 is 67,108,864 characters of one byte each, just over the 63 MiB bound. The
        // second row, 10,000 times 1,000 bytes, stays far below it but has many parts.
        QTest::newRow("History with a 64 MiB string") << "History" << QVariant(QString(64 << 20, QLatin1Char('A')));
        QTest::newRow("History with 10,000 strings of 1,000 bytes")
            << "History" << QVariant(QStringList(10000, QString(1000, QLatin1Char('x'))));
        // HotkeyPress would leave a trace if the call got through: the test counts the edges and
        // expects none.
        QTest::newRow("HotkeyPress with a 64 MiB byte array") << "HotkeyPress" << QVariant(QByteArray(64 << 20, 'B'));
    }

    void anOversizedCallLeavesTheControlAnswering()
    {
        QFETCH(QString, method);
        QFETCH(QVariant, argument);

        // Makes the warning itself a failure, even if the replies still happen to arrive.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Socket notifiers cannot be enabled")));
        AppSide app;
        QVERIFY(app.control->registerOnBus().registered);
        int edges = 0;
        auto source = app.control->makeKeySource();
        source->start([&](HotkeyEdge) { ++edges; });
        app.control->setOnHistory([] { return QStringLiteral("[\"still here\"]"); });

        // The second round can only be refused by a control that went on reading after the first.
        for (int round = 0; round < 2; ++round) {
            QDBusMessage oversized = controlCall(method);
            // One argument is enough to change the signature, so the call matches no method of the
            // control, whatever the argument holds.
            oversized << argument;
            QDBusPendingCall refused = QDBusConnection::sessionBus().asyncCall(oversized, 30000);
            QVERIFY(QTest::qWaitFor([&] { return refused.isFinished(); }, 35000));
            QVERIFY2(refused.isError(), "a call with arguments reached a method that takes none");
        }
        QCOMPARE(edges, 0);

        // A call that times out is an error too, so the refusals alone do not show that the
        // control is alive. This plain call does, because only a control that still reads and
        // replies can return the hook's text.
        QDBusPendingCall history =
            QDBusConnection::sessionBus().asyncCall(controlCall(QStringLiteral("History")), 5000);
        QVERIFY(QTest::qWaitFor([&] { return history.isFinished(); }, 8000));
        QVERIFY2(!history.isError(), qPrintable(history.error().message()));
        QCOMPARE(history.reply().arguments().value(0).toString(), QStringLiteral("[\"still here\"]"));
    }

    // One owner of the name: a second control is refused, and its key
    // source says why at the hotkey's start.
    void aSecondControlIsRefused()
    {
        AppSide first;
        QVERIFY(first.control->registerOnBus().registered);

        // A bus name belongs to a connection, so the second control sits on another one than the
        // first; on the same connection there would be no rival for the name.
        const auto second = std::make_unique<DBusControl>(QDBusConnection::sessionBus());
        const DBusControl::Registration registration = second->registerOnBus();
        QVERIFY(!registration.registered);
        QVERIFY2(registration.reason.contains(QLatin1String("app.tolka.Tolka")), qPrintable(registration.reason));
        // A control without the name still hands out a key source. The failure comes out at
        // start(), with the same reason the registration gave, so the hotkey's status can show it.
        const auto source = second->makeKeySource();
        const KeySource::StartResult started = source->start([](HotkeyEdge) {});
        QVERIFY(!started.works);
        QCOMPARE(started.reason, registration.reason);
    }

    void edgesOutlivingTheControlOrTheSourceAreDropped()
    {
        AppSide app;
        QVERIFY(app.control->registerOnBus().registered);
        int edges = 0;
        auto source = app.control->makeKeySource();
        source->start([&](HotkeyEdge) { ++edges; });
        // The slot is called directly and not over the bus, so the edge has arrived when the next
        // line counts it.
        app.control->HotkeyPress();
        QCOMPARE(edges, 1);
        // The control outlives its source here and still holds its end of the link. The release
        // that follows must reach nobody, so the count stays at 1.
        source.reset();
        app.control->HotkeyRelease();
        QCOMPARE(edges, 1);
    }

    void theCommands_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // The word the matching hook appends to the list of calls.
        QTest::addColumn<QString>("method");

        QTest::newRow("tolka hotkey press") << QStringList{"hotkey", "press"} << "press";
        QTest::newRow("tolka hotkey release") << QStringList{"hotkey", "release"} << "release";
        QTest::newRow("tolka toggle") << QStringList{"toggle"} << "toggle";
        QTest::newRow("tolka paste-last") << QStringList{"paste-last"} << "paste-last";
        QTest::newRow("tolka history") << QStringList{"history"} << "history";
    }

    // Exit 0 once the app has the call; with no app on the bus, and with no
    // bus at all, "Tolka is not running" and exit 1.
    void theCommands()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, method);

        // Run before AppSide exists, when the bus is up but the name has no owner.
        const Command none = runTolka(arguments);
        QCOMPARE(none.exitCode, 1);
        QCOMPARE(none.err, QStringLiteral("tolka: Tolka is not running\n"));

        QProcessEnvironment noBus = QProcessEnvironment::systemEnvironment();
        // Changes the child's environment only; this process stays on its private bus for the rest
        // of the test.
        noBus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/tolka-bus"));
        const Command unreachable = runTolka(arguments, noBus);
        QCOMPARE(unreachable.exitCode, 1);
        QCOMPARE(unreachable.err, QStringLiteral("tolka: Tolka is not running\n"));

        AppSide app;
        QVERIFY(app.control->registerOnBus().registered);
        QStringList calls;
        auto source = app.control->makeKeySource();
        // The source is started without a manager, so the edge is recorded as it comes. The
        // gesture rules would swallow a single press or release.
        source->start([&](HotkeyEdge edge) {
            calls << (edge == HotkeyEdge::Pressed ? QStringLiteral("press") : QStringLiteral("release"));
        });
        app.control->setOnToggle([&] { calls << QStringLiteral("toggle"); });
        app.control->setOnPasteLast([&] {
            calls << QStringLiteral("paste-last");
            // An empty string means the paste went well; any other text is the reason it did not
            // and makes the command fail.
            return QString();
        });
        app.control->setOnHistory([&] {
            calls << QStringLiteral("history");
            return QStringLiteral("[]");
        });
        const Command delivered = runTolka(arguments);
        // The error text is compared before the exit code, so that a failing run reports what the
        // command said.
        QCOMPARE(delivered.err, QString());
        QCOMPARE(delivered.exitCode, 0);
        // Handled before the command exited.
        QCOMPARE(calls, QStringList{method});
    }

    void pasteLastAndHistoryAnswerFromTheirHooks()
    {
        AppSide app;
        QVERIFY(app.control->registerOnBus().registered);
        QString whyNot = QStringLiteral("there is no recent dictation to paste");
        int pastes = 0;
        // The hook reads whyNot by reference, so clearing the string further down turns its
        // refusal into success without setting a new hook. The history hook reads entries in the
        // same way.
        app.control->setOnPasteLast([&] {
            ++pastes;
            return whyNot;
        });
        // The text names no zone, so Qt takes it as local time. The expected output shows the same
        // wall-clock time, whatever zone the machine is in.
        const QDateTime time = QDateTime::fromString(QStringLiteral("2026-03-01T09:15:30.000"), Qt::ISODateWithMs);
        QList<RecentDictation> entries;
        app.control->setOnHistory([&] { return QString::fromUtf8(RecentDictations::toJson(entries)); });

        Command command = runTolka({QStringLiteral("paste-last")});
        QCOMPARE(command.exitCode, 1);
        QCOMPARE(command.err, QStringLiteral("tolka paste-last: there is no recent dictation to paste\n"));
        whyNot.clear();
        command = runTolka({QStringLiteral("paste-last")});
        QCOMPARE(command.err, QString());
        QCOMPARE(command.exitCode, 0);
        // One run of the hook for each command, the refused one included, so the command does not
        // try again by itself.
        QCOMPARE(pastes, 2);

        command = runTolka({QStringLiteral("history")});
        QCOMPARE(command.exitCode, 0);
        // An empty history is a success with nothing printed, not an error.
        QCOMPARE(command.out, QString());
        // The output keeps the order of this list and does not sort by time: the entry 60 s later
        // comes first because it is first here. The second entry checks that text outside ASCII
        // survives JSON, the bus and standard output.
        entries = {{QStringLiteral("second line\nand its end"), time.addSecs(60), false},
                   {QString::fromUtf8("Z\xC3\xBCrich"), time, true}};
        command = runTolka({QStringLiteral("history")});
        QCOMPARE(command.err, QString());
        QCOMPARE(command.exitCode, 0);
        // A further line of the same text is indented to the column where the text starts: 19
        // characters of time, 2 spaces, 10 for "not pasted" and 2 more make 33. "pasted" is padded
        // to the same width.
        QCOMPARE(command.out,
                 QString::fromUtf8("2026-03-01 09:16:30  not pasted  second line\n"
                                   "                                 and its end\n"
                                   "2026-03-01 09:15:30  pasted      Z\xC3\xBCrich\n"));
    }

    void usage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");

        // No app is running in these rows, and a command that tried to reach one would exit 1.
        // Codes 0 and 2 therefore show that the arguments are judged before the bus is used.
        QTest::newRow("hotkey --help") << QStringList{"hotkey", "--help"} << 0;
        QTest::newRow("toggle --help") << QStringList{"toggle", "--help"} << 0;
        QTest::newRow("hotkey with no action") << QStringList{"hotkey"} << 2;
        QTest::newRow("hotkey with an unknown action") << QStringList{"hotkey", "tap"} << 2;
        QTest::newRow("toggle with an argument") << QStringList{"toggle", "now"} << 2;
        QTest::newRow("paste-last --help") << QStringList{"paste-last", "--help"} << 0;
        QTest::newRow("history --help") << QStringList{"history", "--help"} << 0;
        QTest::newRow("paste-last with an argument") << QStringList{"paste-last", "2"} << 2;
        QTest::newRow("history with an argument") << QStringList{"history", "all"} << 2;
    }

    void usage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);

        const Command command = runTolka(arguments);
        QCOMPARE(command.exitCode, exitCode);
        // Only a wrong use must print the usage on standard error. For --help the exit code alone
        // is checked.
        if (exitCode == 2)
            QVERIFY2(command.err.startsWith(QLatin1String("Usage: tolka ")), qPrintable(command.err));
    }
};

QTEST_GUILESS_MAIN(DBusControlTest)
#include "test_dbus_control.moc"
