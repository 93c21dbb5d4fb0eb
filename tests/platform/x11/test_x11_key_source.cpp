// The X11 key source under a private Xvfb, with keys sent through XTest
// (xdotool) and the keymap changed with xmodmap: the masks it reports, the
// keymap it follows, what it tells the user about a hotkey no key sends, and
// the hold gesture end to end through the hotkey manager.

#include "platform/x11/X11KeySource.h"

#include "core/Logging.h"
#include "hotkey/GlobalHotkeyManager.h"

#include "LogCapture.h"
#include "XvfbServer.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <X11/Xlib.h>

#include <memory>

using namespace tolka;
using namespace tolka::test;

namespace {

constexpr char hotkeyCategory[] = "app.tolka.Tolka.hotkey";
// A keycode the tests map their hotkey's keysym onto.
constexpr int spareKeycode = 202;

// Runs an X client tool against the test's display; answers an error text,
// or an empty string on success.
QString runTool(const QString &program, const QStringList &arguments)
{
    const QString package = program == QLatin1String("xdotool") ? QStringLiteral("xdotool")
                                                                : QStringLiteral("x11-xserver-utils");
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return QStringLiteral("%1 is not installed (Debian package %2); run scripts/install-deps.sh --test")
            .arg(program, package);
    QProcess process;
    process.start(path, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return program + QStringLiteral(" did not finish");
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
    return {};
}

QString mapSpareKeycode(const QString &keysym)
{
    return runTool(QStringLiteral("xmodmap"),
                   {QStringLiteral("-e"), QStringLiteral("keycode %1 = %2").arg(spareKeycode).arg(keysym)});
}

QString xdotool(const QString &action, const QString &key)
{
    return runTool(QStringLiteral("xdotool"), {action, key});
}

struct DisplayCloser {
    void operator()(Display *display) const { XCloseDisplay(display); }
};

// The key source with every mask it reported.
struct RecordingSource {
    explicit RecordingSource(const QString &hotkey) : source(hotkey) {}
    ModifierEventSource::Monitors install()
    {
        return source.install([this](const ModifierFlagsEvent &event) { masks << event.modifierFlags; });
    }

    X11KeySource source;
    QList<quint64> masks;
};

constexpr quint64 fn = functionKeyFlag;

} // namespace

class X11KeySourceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        qputenv("TOLKA_LOG_PRIVATE", "1");
        m_server = std::make_unique<XvfbServer>();
        const QString error = m_server->start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanup()
    {
        m_server.reset();
        qunsetenv("TOLKA_LOG_PRIVATE");
    }

    void holdAndReleaseRaiseDownAndUp_data()
    {
        QTest::addColumn<QString>("hotkey");
        // The keysym put on a spare keycode first, or empty to use the
        // keyboard's own.
        QTest::addColumn<QString>("mapped");
        QTest::addColumn<QString>("key");

        QTest::newRow("fn on a key that sends XF86Fn") << "fn" << "XF86Fn" << "XF86Fn";
        QTest::newRow("Control_R from the keyboard's own keymap") << "Control_R" << "" << "Control_R";
        QTest::newRow("F13 on a spare key") << "F13" << "F13" << "F13";
    }

    void holdAndReleaseRaiseDownAndUp()
    {
        QFETCH(QString, hotkey);
        QFETCH(QString, mapped);
        QFETCH(QString, key);

        if (!mapped.isEmpty())
            QCOMPARE(mapSpareKeycode(mapped), QString());

        LogCapture log(hotkeyCategory);
        GlobalHotkeyManager::Dependencies dependencies;
        dependencies.source = std::make_unique<X11KeySource>(hotkey);
        GlobalHotkeyManager manager(std::move(dependencies));
        QStringList callbacks;
        manager.setOnHotkeyDown([&] { callbacks << QStringLiteral("down"); });
        manager.setOnHotkeyUp([&] { callbacks << QStringLiteral("up"); });
        manager.start();
        QCOMPARE(log.linesStartingWith(QStringLiteral("start(): ")),
                 QStringList{"start(): globalMonitor=true localMonitor=true accessibilityTrusted=false"});
        QVERIFY(log.lines(QtWarningMsg).isEmpty());

        QCOMPARE(xdotool(QStringLiteral("keydown"), key), QString());
        QTRY_COMPARE(callbacks, QStringList{"down"});
        QCOMPARE(xdotool(QStringLiteral("keyup"), key), QString());
        QTRY_COMPARE(callbacks, (QStringList{"down", "up"}));
    }

    void masksFollowTheModifiers()
    {
        QCOMPARE(mapSpareKeycode(QStringLiteral("XF86Fn")), QString());
        RecordingSource r(QStringLiteral("fn"));
        QVERIFY(r.install().global);
        QCOMPARE(r.source.hotkeyKeycodes(), QList<int>{spareKeycode});

        // One key at a time: the modifier state is read from the server when
        // the event is handled.
        const struct {
            const char *action;
            const char *key;
            QList<quint64> masks;
        } steps[] = {
            {"keydown", "XF86Fn", {fn}},
            {"keydown", "Shift_L", {fn, fn | modifierFlags::shift}},
            {"keyup", "Shift_L", {fn, fn | modifierFlags::shift, fn}},
            // A letter is no modifier: it adds nothing before Control's event.
            {"key", "a", {fn, fn | modifierFlags::shift, fn}},
            {"keydown", "Control_L", {fn, fn | modifierFlags::shift, fn, fn | modifierFlags::control}},
            {"keyup", "Control_L", {fn, fn | modifierFlags::shift, fn, fn | modifierFlags::control, fn}},
            {"keyup", "XF86Fn", {fn, fn | modifierFlags::shift, fn, fn | modifierFlags::control, fn, 0}},
            {"keydown", "Super_L", {fn, fn | modifierFlags::shift, fn, fn | modifierFlags::control, fn, 0,
                                    modifierFlags::command}},
            {"keyup", "Super_L", {fn, fn | modifierFlags::shift, fn, fn | modifierFlags::control, fn, 0,
                                  modifierFlags::command, 0}},
        };
        for (const auto &step : steps) {
            QCOMPARE(xdotool(QLatin1String(step.action), QLatin1String(step.key)), QString());
            QTRY_COMPARE(r.masks, step.masks);
        }
    }

    void theKeymapIsFollowedAfterStart()
    {
        LogCapture log(hotkeyCategory);
        RecordingSource r(QStringLiteral("F13"));
        QVERIFY(r.install().global);
        QVERIFY(r.source.hotkeyKeycodes().isEmpty());
        QCOMPARE(log.lines(QtWarningMsg).size(), 1);

        QCOMPARE(mapSpareKeycode(QStringLiteral("F13")), QString());
        QTRY_COMPARE(r.source.hotkeyKeycodes(), QList<int>{spareKeycode});
        QCOMPARE(xdotool(QStringLiteral("keydown"), QStringLiteral("F13")), QString());
        QTRY_COMPARE(r.masks, QList<quint64>{fn});
        QCOMPARE(xdotool(QStringLiteral("keyup"), QStringLiteral("F13")), QString());
        QTRY_COMPARE(r.masks, (QList<quint64>{fn, 0}));

        // Taken off the key again, it is no longer the hotkey; the user was
        // told once, at start-up, and is not told again.
        QCOMPARE(mapSpareKeycode(QStringLiteral("F14")), QString());
        QTRY_VERIFY(r.source.hotkeyKeycodes().isEmpty());
        QCOMPARE(log.lines(QtWarningMsg).size(), 1);
    }

    void aHotkeyNoKeySendsIsReportedOnce_data()
    {
        QTest::addColumn<QString>("hotkey");
        QTest::addColumn<QString>("settingsFile");
        QTest::addColumn<QStringList>("mentions");

        QTest::newRow("fn, which this keyboard does not send")
            << "fn" << ""
            << QStringList{"\"fn\"", "XF86Fn", "Most PC keyboards", "above 255", "\"tolka.hotkeyDisplayName\"",
                           "\"Control_R\"", "in Tolka's settings"};
        QTest::newRow("a keysym no key carries, with the settings file named")
            << "F24" << "/home/u/.config/tolka/settings.json"
            << QStringList{"\"F24\" (X keysym F24)", "above 255", "\"tolka.hotkeyDisplayName\"",
                           "in /home/u/.config/tolka/settings.json"};
        QTest::newRow("a name that is no keysym")
            << "Hyperdrive" << ""
            << QStringList{"\"Hyperdrive\" is not an X keysym name", "\"tolka.hotkeyDisplayName\"", "\"Super_R\""};
        QTest::newRow("an empty name") << "" << "" << QStringList{"\"\" is not an X keysym name"};
    }

    void aHotkeyNoKeySendsIsReportedOnce()
    {
        QFETCH(QString, hotkey);
        QFETCH(QString, settingsFile);
        QFETCH(QStringList, mentions);

        // Warnings of the hotkey category reach stderr without any rule set.
        QVERIFY(hotkeyLog().isWarningEnabled());
        LogCapture log(hotkeyCategory);
        X11KeySource source(hotkey, settingsFile);
        const ModifierEventSource::Monitors monitors = source.install([](const ModifierFlagsEvent &) {});
        QVERIFY(monitors.global && monitors.local);

        const QStringList warnings = log.lines(QtWarningMsg);
        QCOMPARE(warnings, QStringList{X11KeySource::unusableHotkeyMessage(hotkey, settingsFile)});
        for (const QString &mention : mentions)
            QVERIFY2(warnings.first().contains(mention), qPrintable(mention));
        if (hotkey != QLatin1String("fn"))
            QVERIFY(!warnings.first().contains(QLatin1String("Most PC keyboards")));
    }

    // Raw events reach Tolka while another client grabs the keyboard, and
    // that client still gets the key: nothing is taken from it.
    void keysArriveDuringAnotherClientsGrab()
    {
        QCOMPARE(mapSpareKeycode(QStringLiteral("XF86Fn")), QString());
        RecordingSource r(QStringLiteral("fn"));
        QVERIFY(r.install().global);

        const std::unique_ptr<Display, DisplayCloser> other(XOpenDisplay(nullptr));
        QVERIFY(other);
        QCOMPARE(XGrabKeyboard(other.get(), DefaultRootWindow(other.get()), False, GrabModeAsync, GrabModeAsync,
                               CurrentTime),
                 GrabSuccess);
        XSync(other.get(), False);

        QCOMPARE(xdotool(QStringLiteral("keydown"), QStringLiteral("XF86Fn")), QString());
        QTRY_COMPARE(r.masks, QList<quint64>{fn});
        bool grabberGotIt = false;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                while (XPending(other.get())) {
                    XEvent event;
                    XNextEvent(other.get(), &event);
                    if (event.type == KeyPress && event.xkey.keycode == unsigned(spareKeycode))
                        grabberGotIt = true;
                }
                return grabberGotIt;
            }(),
            5000);
        QCOMPARE(xdotool(QStringLiteral("keyup"), QStringLiteral("XF86Fn")), QString());
        QTRY_COMPARE(r.masks, (QList<quint64>{fn, 0}));
    }

    void withoutADisplayNothingStarts_data()
    {
        QTest::addColumn<QByteArray>("display");
        QTest::newRow("DISPLAY unset") << QByteArray();
        QTest::newRow("DISPLAY names no server") << QByteArray(":64999");
    }

    void withoutADisplayNothingStarts()
    {
        QFETCH(QByteArray, display);

        if (display.isEmpty())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", display);
        LogCapture log(hotkeyCategory);
        GlobalHotkeyManager::Dependencies dependencies;
        dependencies.source = std::make_unique<X11KeySource>(QStringLiteral("fn"));
        GlobalHotkeyManager manager(std::move(dependencies));
        manager.start();
        QCOMPARE(log.linesStartingWith(QStringLiteral("start(): ")),
                 QStringList{"start(): globalMonitor=false localMonitor=false accessibilityTrusted=false"});
        const QStringList warnings = log.lines(QtWarningMsg);
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().startsWith(QLatin1String("Tolka cannot watch the hotkey: no X display")),
                 qPrintable(warnings.first()));
        QVERIFY(manager.isActive());
    }

private:
    std::unique_ptr<XvfbServer> m_server;
};

QTEST_GUILESS_MAIN(X11KeySourceTest)
#include "test_x11_key_source.moc"
