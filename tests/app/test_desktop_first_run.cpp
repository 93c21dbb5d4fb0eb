// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The desktop app's first start, as a user has it: Xvfb with openbox and a
// tint2 tray panel at the bottom. With no settings file the popup opens by
// itself above the tray icon, once: the second start leaves it closed. An
// edit of the settings file while the app runs reaches it at once: the new
// hotkey starts a dictation without a restart (with no sound server here it
// ends in an error, which the recording card shows). The tray icon needs no
// QML: the engine and the popup wait for the first click on it, and the
// recording card for the first dictation.

#include "ProcessStop.h"
#include "XvfbServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tolka::test;

namespace {

constexpr int startTimeoutMs = 30000;
constexpr int panelHeight = 30;

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

using Process = OwnedProcess;

Process start(const QString &program, const QStringList &arguments, bool traced = false,
              const QString &configHome = QString())
{
    Process process(new QProcess);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!configHome.isEmpty())
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    if (traced)
        environment.insert(QStringLiteral("TOLKA_TRACE"), QStringLiteral("1"));
    process->setProcessEnvironment(environment);
    process->start(program, arguments);
    return process;
}

// The mapped windows titled exactly "Tolka": the popup.
QStringList popups()
{
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                QStringLiteral("^Tolka$")})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The mapped recording cards.
QStringList cards()
{
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                QStringLiteral("^Tolka recording$")})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QRect xGeometry(const QString &window);

// Tolka's icon in the bottom panel: its small window there.
QString trayIcon()
{
    const QStringList windows =
        run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("tolka")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &window : windows) {
        const QRect frame = xGeometry(window);
        if (frame.width() <= 32 && frame.height() <= 32 && frame.top() >= 800 - panelHeight)
            return window;
    }
    return {};
}

QRect xGeometry(const QString &window)
{
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    auto field = [&info](const char *name) {
        const QRegularExpression pattern(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(name)));
        return pattern.match(info).captured(1).toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

} // namespace

class DesktopFirstRunTest : public QObject {
    Q_OBJECT

    XvfbServer m_server;
    QTemporaryDir m_dir;
    Process m_windowManager;
    Process m_panel;

    QString settingsPath() const
    {
        return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/tolka/settings.json");
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *tool : {"openbox", "tint2", "xdotool", "xwininfo", "xprop"})
            QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                     qPrintable(QStringLiteral("%1 is missing; run scripts/install-deps.sh --test").arg(tool)));
        const QString error = m_server.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_windowManager = start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        const QString config = m_dir.filePath(QStringLiteral("tint2rc"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            "rounded = 0\nborder_width = 0\nbackground_color = #202020 100\nborder_color = #000000 0\n\n"
            "panel_items = S\npanel_size = 100% 30\npanel_position = bottom center horizontal\n"
            "panel_background_id = 1\npanel_layer = top\nstrut_policy = follow_size\n"
            "systray_padding = 4 2 4\nsystray_icon_size = 22\n");
        file.close();
        m_panel = start(QStringLiteral("tint2"), {QStringLiteral("-c"), config});
        QVERIFY(QTest::qWaitFor(
            [] {
                return !run(QStringLiteral("xdotool"),
                            {QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("tint2")})
                            .isEmpty();
            },
            startTimeoutMs));
        QFile::remove(settingsPath());
    }

    void firstStartOpensThePopupOnceAboveTheIcon()
    {
        QVERIFY(!QFile::exists(settingsPath()));
        {
            Process tolka = start(qEnvironmentVariable("TOLKA_BINARY"), {});
            QStringList windows;
            QVERIFY(QTest::qWaitFor([&] { return !(windows = popups()).isEmpty(); }, startTimeoutMs));
            QCOMPARE(windows.size(), 1);
            // Above the bottom panel, whole on the screen.
            QRect frame;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    frame = xGeometry(windows.first());
                    return frame.bottom() < 800 - panelHeight && frame.top() >= 0;
                },
                startTimeoutMs));
            QVERIFY2(frame.bottom() >= 800 - panelHeight - 10,
                     qPrintable(QStringLiteral("%1,%2 %3x%4")
                                    .arg(frame.x())
                                    .arg(frame.y())
                                    .arg(frame.width())
                                    .arg(frame.height())));
            // The default is stored, so the next start is not a first one.
            QVERIFY(QTest::qWaitFor([&] { return QFile::exists(settingsPath()); }, startTimeoutMs));
            QFile file(settingsPath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll().contains("\"tolka.hotkeyDisplayName\": \"fn\""));
        }
        QVERIFY(QTest::qWaitFor([] { return popups().isEmpty(); }, startTimeoutMs));

        Process again = start(qEnvironmentVariable("TOLKA_BINARY"), {});
        QString err;
        QVERIFY(QTest::qWaitFor(
            [&] {
                err += QString::fromLocal8Bit(again->readAllStandardError());
                return err.contains(QLatin1String("hotkey"));
            },
            startTimeoutMs));
        // Long enough for the first-run popup to have shown, had it.
        QTest::qWait(3000);
        QVERIFY(popups().isEmpty());
    }

    // From the popup's "Choose a hotkey…" to a dictation with the new key,
    // without a restart.
    // The tests run as root, whom no permission bits stop: a file where the
    // settings folder belongs makes the save fail all the same.
    void aFirstStartThatCannotSaveSaysSo()
    {
        QTemporaryDir configHome;
        QFile blocker(configHome.filePath(QStringLiteral("tolka")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Process tolka = start(qEnvironmentVariable("TOLKA_BINARY"), {}, false, configHome.path());
        QString err;
        // The hotkey's line comes once start-up is over, after the save.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         err += QString::fromLocal8Bit(tolka->readAllStandardError());
                         return err.contains(QLatin1String("Cannot create the settings directory"))
                             && err.contains(QLatin1String("hotkey"));
                     },
                     startTimeoutMs),
                 qPrintable(err));
        QVERIFY2(err.contains(QLatin1String("tolka.app: Cannot save the settings at the first start: ")),
                 qPrintable(err));
        QCOMPARE(tolka->state(), QProcess::Running);
    }

    void aKeyChosenInSettingsStartsADictationAtOnce()
    {
        Process tolka = start(qEnvironmentVariable("TOLKA_BINARY"), {});
        QString err;
        auto readErr = [&] { err += QString::fromLocal8Bit(tolka->readAllStandardError()); };
        QVERIFY(QTest::qWaitFor(
            [&] {
                readErr();
                return err.contains(QLatin1String("hotkey"));
            },
            startTimeoutMs));
        QString icon;
        QVERIFY(QTest::qWaitFor([&] { return !(icon = trayIcon()).isEmpty(); }, startTimeoutMs));
        const QRect iconFrame = xGeometry(icon);
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(iconFrame.center().x()),
             QString::number(iconFrame.center().y()), QStringLiteral("click"), QStringLiteral("1")});
        QStringList windows;
        QVERIFY(QTest::qWaitFor([&] { return !(windows = popups()).isEmpty(); }, startTimeoutMs));
        QTest::qWait(300);
        // "Choose a hotkey…", the header's third line (fn: no key sends it).
        const QRect popup = xGeometry(windows.first());
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(popup.x() + 110), QString::number(popup.y() + 49),
             QStringLiteral("click"), QStringLiteral("1")});
        QVERIFY(QTest::qWaitFor(
            [] {
                return !run(QStringLiteral("xdotool"),
                            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                             QStringLiteral("^Tolka Settings$")})
                            .isEmpty();
            },
            startTimeoutMs));
        QTest::qWait(300);
        // Right Control, by its keycode in Xvfb's keymap.
        run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("105")});
        run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("105")});
        QVERIFY(QTest::qWaitFor(
            [&] {
                QFile file(settingsPath());
                return file.open(QIODevice::ReadOnly) && file.readAll().contains("\"Control_R\"");
            },
            startTimeoutMs));
        QVERIFY(cards().isEmpty());
        run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("105")});
        QTest::qWait(400);
        run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("105")});
        QVERIFY2(QTest::qWaitFor([] { return !cards().isEmpty(); }, startTimeoutMs), qPrintable((readErr(), err)));

        // Back to fn for the next case.
        QFile file(settingsPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{\"tolka.hotkeyDisplayName\": \"fn\"}\n");
    }

    void anEditOfTheFileArmsTheNewHotkeyAtOnce()
    {
        Process tolka = start(qEnvironmentVariable("TOLKA_BINARY"), {});
        QString err;
        auto readErr = [&] { err += QString::fromLocal8Bit(tolka->readAllStandardError()); };
        // The key source's start-up line about fn: it is watching by now.
        QVERIFY(QTest::qWaitFor(
            [&] {
                readErr();
                return err.contains(QLatin1String("hotkey"));
            },
            startTimeoutMs));
        QTest::qWait(500);
        // Right Control (keycode 105 in Xvfb's keymap) is not the hotkey yet.
        auto holdRightControl = [] {
            run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("105")});
            QTest::qWait(400);
            run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("105")});
        };
        holdRightControl();
        QTest::qWait(1000);
        QVERIFY(cards().isEmpty());

        // As an editor saves: a new file renamed over the old.
        const QString edited = settingsPath() + QStringLiteral(".edit");
        QFile file(edited);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"tolka.hotkeyDisplayName\": \"Control_R\"}\n");
        file.close();
        QVERIFY(QFile::remove(settingsPath()));
        QVERIFY(QFile::rename(edited, settingsPath()));
        QTest::qWait(1000);
        holdRightControl();
        QVERIFY2(QTest::qWaitFor([] { return !cards().isEmpty(); }, startTimeoutMs), qPrintable((readErr(), err)));
    }

    // The trace names each view as it is built ("view-created TrayPopupView").
    void windowsAreMadeWhenFirstShown()
    {
        QFile settings(settingsPath());
        QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write("{\"tolka.hotkeyDisplayName\": \"Control_R\"}\n");
        settings.close();
        Process tolka = start(qEnvironmentVariable("TOLKA_BINARY"), {}, true);
        QString err;
        auto readErr = [&] { err += QString::fromLocal8Bit(tolka->readAllStandardError()); };
        QVERIFY(QTest::qWaitFor(
            [&] {
                readErr();
                return err.contains(QLatin1String("app-ready"));
            },
            startTimeoutMs));
        QString icon;
        QVERIFY(QTest::qWaitFor([&] { return !(icon = trayIcon()).isEmpty(); }, startTimeoutMs));
        // Settled in the tray, and past the start-up: still no QML.
        QTest::qWait(1000);
        readErr();
        QVERIFY2(!err.contains(QLatin1String("view-engine-created")), qPrintable(err));
        QVERIFY2(!err.contains(QLatin1String("view-created")), qPrintable(err));

        const QRect iconFrame = xGeometry(icon);
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(iconFrame.center().x()),
             QString::number(iconFrame.center().y()), QStringLiteral("click"), QStringLiteral("1")});
        QStringList windows;
        QVERIFY(QTest::qWaitFor([&] { return !(windows = popups()).isEmpty(); }, startTimeoutMs));
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         readErr();
                         return err.contains(QLatin1String("view-created TrayPopupView"));
                     },
                     startTimeoutMs),
                 qPrintable(err));
        QCOMPARE(err.count(QLatin1String("view-engine-created")), 1);
        QVERIFY2(!err.contains(QLatin1String("view-created RecordingOverlay")), qPrintable(err));

        // Closed by a second click; the first dictation brings the card,
        // built with the same engine.
        QTest::qWait(500);
        run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
        QVERIFY(QTest::qWaitFor([] { return popups().isEmpty(); }, startTimeoutMs));
        QVERIFY(cards().isEmpty());
        run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("105")});
        QTest::qWait(400);
        run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("105")});
        QVERIFY2(QTest::qWaitFor([] { return !cards().isEmpty(); }, startTimeoutMs), qPrintable((readErr(), err)));
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         readErr();
                         return err.contains(QLatin1String("view-created RecordingOverlay"));
                     },
                     startTimeoutMs),
                 qPrintable(err));
        QCOMPARE(err.count(QLatin1String("view-engine-created")), 1);
        QVERIFY2(!err.contains(QLatin1String("view-created SettingsView")), qPrintable(err));

        QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write("{\"tolka.hotkeyDisplayName\": \"fn\"}\n");
    }

    void cleanupTestCase()
    {
        m_panel.reset();
        m_windowManager.reset();
    }
};

QTEST_GUILESS_MAIN(DesktopFirstRunTest)
#include "test_desktop_first_run.moc"
