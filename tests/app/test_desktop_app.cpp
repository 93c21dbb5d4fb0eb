// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The desktop app as a user starts it, under a private Xvfb (which has no
// tray): one instance only, the tray-less window with its window-manager
// hints as xprop reads them, and Ctrl+Q quitting it; a lock left behind, a
// missing runtime directory variable, and no display at all; and, on a
// private session bus, the control interface: its key source started beside
// the keyboard's, `tolka hotkey press|release` reaching the hotkey, and a
// second start showing the running app's window.

#include "ProcessStop.h"
#include "SessionBus.h"
#include "XvfbServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <memory>

using namespace tolka::test;

namespace {

// Runs the real binary against an Xvfb display and observes it from outside: windows through
// xdotool and xprop, everything else through standard error, exit codes and the lock file.
// startTolka() returns at once with an app that keeps running, while runTolka() waits for a start
// or command that should end by itself. Since the app allows one instance and windows are found by
// title, an app must be gone before the next test starts its own. Most tests share the server in
// m_server; two bring up a separate one.
constexpr int startTimeoutMs = 30000;

using Process = OwnedProcess;

// Copies the test's own environment at the time of the call, so changes to that environment, such
// as a newly started display or bus, have to come first.
QProcessEnvironment tolkaEnvironment(const QString &loggingRules = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With no rules given, an inherited QT_LOGGING_RULES stays as it is.
    if (!loggingRules.isEmpty())
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), loggingRules);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Draws without a GPU on any machine.
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    return environment;
}

// Does not wait for the process to start: callers wait for the start, a window or a message. The
// default argument is evaluated afresh at each call.
Process startTolka(const QProcessEnvironment &environment = tolkaEnvironment())
{
    Process process(new QProcess);
    process->setProcessEnvironment(environment);
    process->start(qEnvironmentVariable("TOLKA_BINARY"), QStringList());
    return process;
}

// Returns only the trimmed standard output. A tool that is missing, fails or finds nothing gives
// an empty string, which the polling callers take as "not yet".
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// Gives the line as xdotool prints it, such as "Position: 10,10 (screen: 0)". Callers compare it
// and do not parse it; if there is no such line, the whole output is returned.
QString windowPosition(const QString &id)
{
    const QString geometry = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id});
    for (const QString &line : geometry.split(QLatin1Char('\n'))) {
        if (line.trimmed().startsWith(QLatin1String("Position:")))
            return line.trimmed();
    }
    return geometry;
}

// The -1 is outside the 0 to 255 of a real exit status, so a run that timed out cannot match an
// expected code.
struct Finished {
    int exitCode = -1;
    QString err;
};

// Runs the binary to its end. On a time-out it returns a default Finished, so the caller's check
// of the exit code fails.
Finished runTolka(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process.setProcessEnvironment(environment);
    process.start(qEnvironmentVariable("TOLKA_BINARY"), arguments);
    if (!process.waitForFinished(startTimeoutMs)) {
        process.kill();
        // Waits for the killed process to end, so that the QProcess is not destroyed while its
        // child still runs.
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError())};
}

// The mapped top-level windows titled exactly "Tolka".
QStringList tolkaWindows()
{
    // The anchors keep out other windows whose titles merely contain the word.
    const QString found = run(QStringLiteral("xdotool"),
                              {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                               QStringLiteral("^Tolka$")});
    // Without SkipEmptyParts, an empty result would split into one empty string and the list would
    // never be empty.
    return found.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, after initTestCase(). Each test
// leaves no app behind for the next one.
class DesktopAppTest : public QObject {
    Q_OBJECT

    XvfbServer m_server;

private Q_SLOTS:
    void initTestCase()
    {
        // Checked up front because run() hides a missing tool: a test would see no window and fail
        // only after its full time-out.
        for (const char *tool : {"xprop", "xdotool"})
            QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                     qPrintable(QStringLiteral("%1 is missing; run scripts/install-deps.sh --test").arg(tool)));
        const QString error = m_server.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void startsOverALeftoverLock_data()
    {
        // Whatever the file holds, the app has to start: the file's presence and contents alone
        // must not count as a held lock.
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("empty lock file") << QByteArray();
        QTest::newRow("garbage lock file") << QByteArray("garbage\x7f\n");
        QTest::newRow("lock of a process that is gone") << QByteArray("999999\ntolka\n");
    }

    void startsOverALeftoverLock()
    {
        QFETCH(QByteArray, contents);
        // The app inherits the same XDG_RUNTIME_DIR, so this is the path it will lock. The
        // variable has to name a writable directory in the test run.
        const QString path = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/tolka.lock");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(contents), contents.size());
        // Flushes the contents to disk before the app starts.
        file.close();

        Process tolka = startTolka();
        // Also stops when the process ends, so an app that refuses to start is reported at once,
        // with its standard error, by the next check.
        QVERIFY2(QTest::qWaitFor([&] { return !tolkaWindows().isEmpty() || tolka->state() == QProcess::NotRunning; },
                                 startTimeoutMs),
                 "the app did not start");
        QVERIFY2(tolka->state() == QProcess::Running, tolka->readAllStandardError().constData());
        tolka->terminate();
        QVERIFY(tolka->waitForFinished(startTimeoutMs));
    }

    // Without XDG_RUNTIME_DIR the lock goes in a directory of this user's
    // own, not in the temporary directory all users share.
    void lockInAPrivateDirectoryWithoutTheRuntimeVariable()
    {
        QTemporaryDir temp;
        QProcessEnvironment environment = tolkaEnvironment();
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        // The fallback directory is looked for under TMPDIR, which keeps the test out of the real
        // temporary directory.
        environment.insert(QStringLiteral("TMPDIR"), temp.path());
        Process tolka = startTolka(environment);
        QVERIFY(QTest::qWaitFor([&] { return !tolkaWindows().isEmpty() || tolka->state() == QProcess::NotRunning; },
                                startTimeoutMs));
        QVERIFY2(tolka->state() == QProcess::Running, tolka->readAllStandardError().constData());

        // For user ID 1000 the name is tolka-1000.
        const QString directory = temp.path() + QStringLiteral("/tolka-%1").arg(::getuid());
        // Qt reports the access of the owner and of the current user separately, so both sets are
        // masked out. What is left covers the group and others and must be empty: mode 0700
        // passes, while 0750 would leave the group's read and execute bits.
        QCOMPARE(QFileInfo(directory).permissions()
                     & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser | QFile::ReadOwner | QFile::WriteOwner
                         | QFile::ExeOwner),
                 QFile::Permissions());
        QProcess flock;
        // With --nonblock, flock fails at once if another process holds the lock; otherwise it
        // runs true and exits with 0. A non-zero code is therefore the result wanted here.
        flock.start(QStringLiteral("flock"),
                    {QStringLiteral("--nonblock"), directory + QStringLiteral("/tolka.lock"), QStringLiteral("true")});
        QVERIFY(flock.waitForFinished(10000));
        QVERIFY2(flock.exitCode() != 0, "the running app does not hold the lock");

        QProcess second;
        // The same environment, so that the second instance looks for the lock in the same
        // directory.
        second.setProcessEnvironment(environment);
        second.start(qEnvironmentVariable("TOLKA_BINARY"), QStringList());
        QVERIFY(second.waitForFinished(startTimeoutMs));
        const QByteArray secondErr = second.readAllStandardError();
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(secondErr.endsWith("tolka: Tolka is already running\n"), secondErr.constData());

        tolka->terminate();
        QVERIFY(tolka->waitForFinished(startTimeoutMs));
    }

    void noDisplay_data()
    {
        // An empty display is passed on as an empty variable, but an empty waylandDisplay or
        // platform removes the variable altogether.
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("why");
        QTest::newRow("DISPLAY empty") << QString() << QString() << "xcb"
                                       << "DISPLAY is not set";
        // No server listens on display 5999.
        QTest::newRow("no server at the display") << ":5999" << QString() << "xcb"
                                                  << "no X server answers at \":5999\"";
        // The empty platform leaves the choice to Qt, so the app's check cannot rely on
        // QT_QPA_PLATFORM being set.
        QTest::newRow("a dead WAYLAND_DISPLAY and no DISPLAY")
            << QString() << "nonexist" << QString() << "no Wayland compositor answers at \"nonexist\"";
        QTest::newRow("Qt told to use Wayland, no compositor there")
            << QString() << "/nonexistent/wayland-0"
            << "wayland"
            << "no Wayland compositor answers at \"/nonexistent/wayland-0\"";
    }

    void noDisplay()
    {
        QFETCH(QString, display);
        QFETCH(QString, waylandDisplay);
        QFETCH(QString, platform);
        QFETCH(QString, why);
        // Guards the premise of the ":5999" row: an X server on that display would have its socket
        // here.
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/.X11-unix/X5999")));
        QProcessEnvironment environment = tolkaEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay);
        if (waylandDisplay.isEmpty())
            environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        if (platform.isEmpty())
            environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        QProcess tolka;
        tolka.setProcessEnvironment(environment);
        tolka.start(qEnvironmentVariable("TOLKA_BINARY"), QStringList());
        QVERIFY(tolka.waitForFinished(startTimeoutMs));
        // Qt aborts the process when its platform plugin cannot connect. A normal exit shows that
        // the app found the problem itself and ended in order.
        QCOMPARE(tolka.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tolka.exitCode(), 1);
        // The whole of standard error is compared, so any additional warning from Qt or the app
        // fails the row.
        QCOMPARE(
            QString::fromLocal8Bit(tolka.readAllStandardError()),
            QStringLiteral("tolka: cannot open the display: %1; start Tolka inside your desktop session\n").arg(why));
    }

    void runsOnceShowsItsWindowAndQuitsOnCtrlQ()
    {
        Process tolka = startTolka();
        QVERIFY(tolka->waitForStarted(startTimeoutMs));
        QStringList windows;
        // The lambda keeps the list it found, so the window ID is at hand for the tools below.
        QVERIFY(QTest::qWaitFor([&] { return !(windows = tolkaWindows()).isEmpty(); }, startTimeoutMs));
        QCOMPARE(windows.size(), 1);
        QString err;
        // Collects the output over several reads, because each read empties the pipe and the
        // message may be split between two.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         err += QString::fromLocal8Bit(tolka->readAllStandardError());
                         return err.contains(QLatin1String("no system tray"));
                     },
                     startTimeoutMs),
                 qPrintable(err));

        const QString properties = run(QStringLiteral("xprop"), {QStringLiteral("-id"), windows.first()});
        // No window manager runs on this display, so the states xprop shows are those the app put
        // on its window.
        for (const char *state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
            QVERIFY2(properties.contains(QLatin1String(state)), qPrintable(properties));
        QVERIFY2(properties.contains(QLatin1String("WM_CLASS(STRING) = \"tolka\"")), qPrintable(properties));

        // A second instance finds the lock and says so in one line.
        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        second.setProcessEnvironment(environment);
        second.start(qEnvironmentVariable("TOLKA_BINARY"), QStringList());
        QVERIFY(second.waitForFinished(startTimeoutMs));
        QCOMPARE(second.exitCode(), 1);
        const QString secondErr = QString::fromLocal8Bit(second.readAllStandardError());
        QVERIFY2(secondErr.endsWith(QLatin1String("tolka: Tolka is already running\n")), qPrintable(secondErr));
        // Exactly one message with the program's prefix, even if other text comes before it.
        QCOMPARE(secondErr.count(QLatin1String("tolka:")), 1);
        // The refused second start must leave the first instance untouched.
        QCOMPARE(tolka->state(), QProcess::Running);

        // Without a window manager, xdotool gives the window the focus.
        run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), windows.first()});
        run(QStringLiteral("xdotool"),
            {QStringLiteral("key"), QStringLiteral("--window"), windows.first(), QStringLiteral("ctrl+q")});
        QVERIFY(tolka->waitForFinished(startTimeoutMs));
        QCOMPARE(tolka->exitStatus(), QProcess::NormalExit);
        // Quitting by the shortcut counts as success, not merely as the process going away.
        QCOMPARE(tolka->exitCode(), 0);
        // The app quit on the press; the releases may have been lost with its
        // window, which leaves the keys down in the server, auto-repeating
        // into the next window that takes the focus.
        run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("q"), QStringLiteral("ctrl")});

        // The lock went with it.
        Process again = startTolka();
        // A window can appear only if the second start was not refused, which shows that quitting
        // released the lock.
        QVERIFY(QTest::qWaitFor([&] { return !tolkaWindows().isEmpty(); }, startTimeoutMs));
        again->terminate();
        QVERIFY(again->waitForFinished(startTimeoutMs));
    }

    // WAYLAND_DISPLAY naming a compositor nobody runs (a stale variable in
    // an X11 session): the X11 backends are used, and the app comes up.
    void aWaylandDisplayNobodyAnswersKeepsTheX11Backends()
    {
        // Declared before the app's process, so it is destroyed after it: the app never loses its
        // display while running.
        XvfbServer display;
        const QString error = display.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QProcessEnvironment environment = tolkaEnvironment();
        // An absolute path is used as the socket itself, without XDG_RUNTIME_DIR in front.
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("/nonexistent/wayland-9"));
        Process tolka = startTolka(environment);
        QVERIFY(tolka->waitForStarted(startTimeoutMs));
        QString err;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         err += QString::fromLocal8Bit(tolka->readAllStandardError());
                         return err.contains(
                             QLatin1String("Using the X11 backends: cannot connect to the Wayland "
                                           "compositor at /nonexistent/wayland-9"));
                     },
                     startTimeoutMs),
                 qPrintable(err));
        // The message alone is not enough: the app must go on to show its window through X11.
        QVERIFY(QTest::qWaitFor([&] { return !tolkaWindows().isEmpty(); }, startTimeoutMs));
        QCOMPARE(tolka->state(), QProcess::Running);
    }

    void theControlInterfaceDrivesTheRunningApp()
    {
        // A display and a session bus of its own.
        XvfbServer display;
        QString error = display.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Started before tolkaEnvironment() is called below, because the app learns of the bus
        // through the environment copied there.
        SessionBus bus;
        error = bus.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // This logging category prints the "start()" and "edge" lines, the test's only view of the
        // key sources.
        Process tolka = startTolka(tolkaEnvironment(QStringLiteral("tolka.hotkey.debug=true")));
        QVERIFY(tolka->waitForStarted(startTimeoutMs));
        QString err;
        // Searches everything logged so far, not only new text. A message that has already
        // appeared returns at once, so each awaited text must differ from the earlier ones.
        const auto waitForErr = [&](const QString &text) {
            return QTest::qWaitFor(
                [&] {
                    err += QString::fromLocal8Bit(tolka->readAllStandardError());
                    return err.contains(text);
                },
                startTimeoutMs);
        };
        QVERIFY2(waitForErr(QStringLiteral("start(): source=dbus works=true")), qPrintable(err));
        // Checked without waiting, so this relies on the x11 source being logged no later than the
        // dbus line awaited above.
        QVERIFY2(err.contains(QLatin1String("start(): source=x11 works=true")), qPrintable(err));

        // The command's exit and the app's log line come from two processes in no fixed order,
        // hence the separate wait for the line.
        const Finished press = runTolka({QStringLiteral("hotkey"), QStringLiteral("press")});
        QCOMPARE(press.exitCode, 0);
        QVERIFY2(waitForErr(QStringLiteral("edge source=dbus down=true isHotkeyDown=false")), qPrintable(err));
        const Finished release = runTolka({QStringLiteral("hotkey"), QStringLiteral("release")});
        QCOMPARE(release.exitCode, 0);
        // isHotkeyDown is the state before the edge: false at the press and true at the release,
        // which shows that the press had taken effect.
        QVERIFY2(waitForErr(QStringLiteral("edge source=dbus down=false isHotkeyDown=true")), qPrintable(err));

        // Without a tray the window stays open (closing it quits); shown
        // again, it moves to the pointer, as showing it always does.
        QStringList windows;
        QVERIFY(QTest::qWaitFor([&] { return !(windows = tolkaWindows()).isEmpty(); }, startTimeoutMs));
        // The pointer goes to 900,600 and the window to 10,10, far enough apart that showing the
        // window at the pointer must change its position.
        run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("900"), QStringLiteral("600")});
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowmove"), QStringLiteral("--sync"), windows.first(), QStringLiteral("10"),
             QStringLiteral("10")});
        const QString before = windowPosition(windows.first());
        // Nothing else moves it meanwhile.
        QTest::qWait(500);
        // Confirms that the position has settled, so the later change can be put down to the
        // second start.
        QCOMPARE(windowPosition(windows.first()), before);
        // With a session bus the second start reaches the running app and succeeds with 0, where
        // the tests that start no bus expect 1.
        const Finished second = runTolka({});
        QCOMPARE(second.err, QStringLiteral("tolka: Tolka is already running; showing its window\n"));
        QCOMPARE(second.exitCode, 0);
        // Polled, since the second process may end before the running app has moved its window.
        QVERIFY2(QTest::qWaitFor([&] { return windowPosition(windows.first()) != before; }, startTimeoutMs),
                 qPrintable(before));
        QCOMPARE(tolka->state(), QProcess::Running);

        tolka->terminate();
        QVERIFY(tolka->waitForFinished(startTimeoutMs));
        // Gone, it is not running for the commands either.
        const Finished after = runTolka({QStringLiteral("toggle")});
        QCOMPARE(after.exitCode, 1);
        QCOMPARE(after.err, QStringLiteral("tolka: Tolka is not running\n"));
    }
};

// The test process opens no windows itself, so a QCoreApplication is enough; only its children use
// the display.
QTEST_GUILESS_MAIN(DesktopAppTest)
#include "test_desktop_app.moc"
