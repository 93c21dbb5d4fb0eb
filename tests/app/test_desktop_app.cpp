// The desktop app as a user starts it, under a private Xvfb (which has no
// tray): one instance only, the tray-less window with its window-manager
// hints as xprop reads them, Ctrl+Q quitting it, and, on a private session
// bus, the control interface: its key source started beside the keyboard's,
// `tolka hotkey press|release` reaching the hotkey, and a second start
// showing the running app's window.

#include "SessionBus.h"
#include "XvfbServer.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace tolka::test;

namespace {

constexpr int startTimeoutMs = 30000;

// Ends the app when a test leaves early.
struct ProcessDeleter {
    void operator()(QProcess *process) const
    {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(10000);
        }
        delete process;
    }
};
using Process = std::unique_ptr<QProcess, ProcessDeleter>;

Process startTolka(const QString &loggingRules = {})
{
    Process process(new QProcess);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!loggingRules.isEmpty())
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), loggingRules);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Draws without a GPU on any machine.
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    process->setProcessEnvironment(environment);
    process->start(qEnvironmentVariable("TOLKA_BINARY"), QStringList());
    return process;
}

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

QString windowPosition(const QString &id)
{
    const QString geometry = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id});
    for (const QString &line : geometry.split(QLatin1Char('\n'))) {
        if (line.trimmed().startsWith(QLatin1String("Position:")))
            return line.trimmed();
    }
    return geometry;
}

struct Finished {
    int exitCode = -1;
    QString err;
};

Finished runTolka(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process.setProcessEnvironment(environment);
    process.start(qEnvironmentVariable("TOLKA_BINARY"), arguments);
    if (!process.waitForFinished(startTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError())};
}

// The mapped top-level windows titled exactly "Tolka".
QStringList tolkaWindows()
{
    const QString found = run(QStringLiteral("xdotool"),
                              {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                               QStringLiteral("^Tolka$")});
    return found.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class DesktopAppTest : public QObject {
    Q_OBJECT

    XvfbServer m_server;

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *tool : {"xprop", "xdotool"})
            QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                     qPrintable(QStringLiteral("%1 is missing; run scripts/install-deps.sh --test").arg(tool)));
        const QString error = m_server.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void runsOnceShowsItsWindowAndQuitsOnCtrlQ()
    {
        Process tolka = startTolka();
        QVERIFY(tolka->waitForStarted(startTimeoutMs));
        QStringList windows;
        QVERIFY(QTest::qWaitFor([&] { return !(windows = tolkaWindows()).isEmpty(); }, startTimeoutMs));
        QCOMPARE(windows.size(), 1);
        QString err;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         err += QString::fromLocal8Bit(tolka->readAllStandardError());
                         return err.contains(QLatin1String("no system tray"));
                     },
                     startTimeoutMs),
                 qPrintable(err));

        const QString properties = run(QStringLiteral("xprop"), {QStringLiteral("-id"), windows.first()});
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
        QCOMPARE(secondErr.count(QLatin1String("tolka:")), 1);
        QCOMPARE(tolka->state(), QProcess::Running);

        // Without a window manager, xdotool gives the window the focus.
        run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), windows.first()});
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"), windows.first(),
                                        QStringLiteral("ctrl+q")});
        QVERIFY(tolka->waitForFinished(startTimeoutMs));
        QCOMPARE(tolka->exitStatus(), QProcess::NormalExit);
        QCOMPARE(tolka->exitCode(), 0);

        // The lock went with it.
        Process again = startTolka();
        QVERIFY(QTest::qWaitFor([&] { return !tolkaWindows().isEmpty(); }, startTimeoutMs));
        again->terminate();
        QVERIFY(again->waitForFinished(startTimeoutMs));
    }

    void theControlInterfaceDrivesTheRunningApp()
    {
        // A display of its own: an app started on the display where the
        // test before quit one with Ctrl+Q ends by itself.
        XvfbServer display;
        QString error = display.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        SessionBus bus;
        error = bus.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));

        Process tolka = startTolka(QStringLiteral("app.tolka.Tolka.hotkey.debug=true"));
        QVERIFY(tolka->waitForStarted(startTimeoutMs));
        QString err;
        const auto waitForErr = [&](const QString &text) {
            return QTest::qWaitFor(
                [&] {
                    err += QString::fromLocal8Bit(tolka->readAllStandardError());
                    return err.contains(text);
                },
                startTimeoutMs);
        };
        QVERIFY2(waitForErr(QStringLiteral("start(): source=dbus works=true")), qPrintable(err));
        QVERIFY2(err.contains(QLatin1String("start(): source=x11 works=true")), qPrintable(err));

        const Finished press = runTolka({QStringLiteral("hotkey"), QStringLiteral("press")});
        QCOMPARE(press.exitCode, 0);
        QVERIFY2(waitForErr(QStringLiteral("edge source=dbus down=true isHotkeyDown=false")), qPrintable(err));
        const Finished release = runTolka({QStringLiteral("hotkey"), QStringLiteral("release")});
        QCOMPARE(release.exitCode, 0);
        QVERIFY2(waitForErr(QStringLiteral("edge source=dbus down=false isHotkeyDown=true")), qPrintable(err));

        // Without a tray the window stays open (closing it quits); shown
        // again, it moves to the pointer, as showing it always does.
        QStringList windows;
        QVERIFY(QTest::qWaitFor([&] { return !(windows = tolkaWindows()).isEmpty(); }, startTimeoutMs));
        run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("900"), QStringLiteral("600")});
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowmove"), QStringLiteral("--sync"), windows.first(), QStringLiteral("10"), QStringLiteral("10")});
        const QString before = windowPosition(windows.first());
        // Nothing else moves it meanwhile.
        QTest::qWait(500);
        QCOMPARE(windowPosition(windows.first()), before);
        const Finished second = runTolka({});
        QCOMPARE(second.err, QStringLiteral("tolka: Tolka is already running; showing its window\n"));
        QCOMPARE(second.exitCode, 0);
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

QTEST_GUILESS_MAIN(DesktopAppTest)
#include "test_desktop_app.moc"
