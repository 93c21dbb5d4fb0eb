// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The X11 key source under a private Xvfb, with keys sent through XTest
// (xdotool) and the keymap changed with xmodmap: the edges it reports, the
// keymap it follows, what it tells the user about a hotkey no key sends, the
// hold gesture end to end through the hotkey manager, and Tolka's own paste
// keys never reaching the hotkey.

#include "platform/x11/X11KeySource.h"
#include "platform/x11/X11PasteKeystroke.h"
#include "platform/x11/X11SyntheticKeys.h"

#include "hotkey/GlobalHotkeyManager.h"
#include "platform/x11/X11Log.h"

#include "LogCapture.h"
#include "XvfbServer.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <memory>

using namespace tolka;
using namespace tolka::test;

namespace {

constexpr char x11Category[] = "tolka.platform.x11";
// The hotkey manager says which sources started; the key source warns.
const QByteArrayList hotkeyCategories{"tolka.hotkey", x11Category};
// A keycode the tests map their hotkey's keysym onto.
constexpr int spareKeycode = 202;

// Runs an X client tool against the test's display; answers an error text,
// or an empty string on success.
QString runTool(const QString &program, const QStringList &arguments)
{
    const QString package =
        program == QLatin1String("xdotool") ? QStringLiteral("xdotool") : QStringLiteral("x11-xserver-utils");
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

// The key source with every edge it reported, as "down" and "up".
struct RecordingSource {
    explicit RecordingSource(const QString &hotkey, std::shared_ptr<X11SyntheticKeys> synthetic = {})
        : source(hotkey, {}, std::move(synthetic))
    { }
    KeySource::StartResult start()
    {
        return source.start([this](HotkeyEdge edge) {
            edges << (edge == HotkeyEdge::Pressed ? QStringLiteral("down") : QStringLiteral("up"));
        });
    }

    X11KeySource source;
    QStringList edges;
};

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

        QTest::newRow("fn on a key that sends XF86Fn") << "fn"
                                                       << "XF86Fn"
                                                       << "XF86Fn";
        QTest::newRow("Control_R from the keyboard's own keymap") << "Control_R"
                                                                  << ""
                                                                  << "Control_R";
        QTest::newRow("F13 on a spare key") << "F13"
                                            << "F13"
                                            << "F13";
    }

    void holdAndReleaseRaiseDownAndUp()
    {
        QFETCH(QString, hotkey);
        QFETCH(QString, mapped);
        QFETCH(QString, key);

        if (!mapped.isEmpty())
            QCOMPARE(mapSpareKeycode(mapped), QString());

        LogCapture log(hotkeyCategories);
        GlobalHotkeyManager::Dependencies dependencies;
        dependencies.sources.push_back(std::make_unique<X11KeySource>(hotkey));
        GlobalHotkeyManager manager(std::move(dependencies));
        QStringList callbacks;
        manager.setOnHotkeyDown([&] { callbacks << QStringLiteral("down"); });
        manager.setOnHotkeyUp([&] { callbacks << QStringLiteral("up"); });
        manager.start();
        QCOMPARE(log.linesStartingWith(QStringLiteral("start(): ")), QStringList{"start(): source=x11 works=true"});
        QVERIFY(log.lines(QtWarningMsg).isEmpty());

        QCOMPARE(xdotool(QStringLiteral("keydown"), key), QString());
        QTRY_COMPARE(callbacks, QStringList{"down"});
        QCOMPARE(xdotool(QStringLiteral("keyup"), key), QString());
        QTRY_COMPARE(callbacks, (QStringList{"down", "up"}));
    }

    // Only the hotkey's own keys make edges; other modifiers and letters
    // pressed meanwhile make none.
    void onlyTheHotkeyMakesEdges_data()
    {
        QTest::addColumn<QString>("hotkey");
        QTest::addColumn<QString>("mapped");
        QTest::addColumn<QString>("key");

        QTest::newRow("fn on a spare key") << "fn"
                                           << "XF86Fn"
                                           << "XF86Fn";
        QTest::newRow("Control_R, with Control_L beside it") << "Control_R"
                                                             << ""
                                                             << "Control_R";
    }

    void onlyTheHotkeyMakesEdges()
    {
        QFETCH(QString, hotkey);
        QFETCH(QString, mapped);
        QFETCH(QString, key);

        if (!mapped.isEmpty())
            QCOMPARE(mapSpareKeycode(mapped), QString());
        RecordingSource r(hotkey);
        QVERIFY(r.start().works);
        QVERIFY(!r.source.hotkeyKeycodes().isEmpty());

        const struct {
            const char *action;
            const char *key;
            QStringList edges;
        } steps[] = {
            {"keydown", "Shift_L", {}},
            {"keydown", "KEY", {"down"}},
            {"key", "a", {"down"}},
            {"keydown", "Control_L", {"down"}},
            {"keyup", "Control_L", {"down"}},
            {"keyup", "Shift_L", {"down"}},
            {"keyup", "KEY", {"down", "up"}},
            {"keydown", "Super_L", {"down", "up"}},
            {"keyup", "Super_L", {"down", "up"}},
            {"keydown", "KEY", {"down", "up", "down"}},
            {"keyup", "KEY", {"down", "up", "down", "up"}},
        };
        for (const auto &step : steps) {
            const QString name = QLatin1String(step.key) == QLatin1String("KEY") ? key : QLatin1String(step.key);
            QCOMPARE(xdotool(QLatin1String(step.action), name), QString());
            // Each edge has arrived once the key after it has: xdotool's
            // events reach the source in order.
            QTRY_COMPARE(r.edges, step.edges);
        }
        // Nothing late: a round trip later the list is the same.
        QCOMPARE(xdotool(QStringLiteral("key"), QStringLiteral("b")), QString());
        QTest::qWait(100);
        QCOMPARE(r.edges, (QStringList{"down", "up", "down", "up"}));
    }

    void theKeymapIsFollowedAfterStart()
    {
        LogCapture log(hotkeyCategories);
        RecordingSource r(QStringLiteral("F13"));
        QVERIFY(r.start().works);
        QVERIFY(r.source.hotkeyKeycodes().isEmpty());
        QCOMPARE(log.lines(QtWarningMsg).size(), 1);

        QCOMPARE(mapSpareKeycode(QStringLiteral("F13")), QString());
        QTRY_COMPARE(r.source.hotkeyKeycodes(), QList<int>{spareKeycode});
        QCOMPARE(xdotool(QStringLiteral("keydown"), QStringLiteral("F13")), QString());
        QTRY_COMPARE(r.edges, QStringList{"down"});
        QCOMPARE(xdotool(QStringLiteral("keyup"), QStringLiteral("F13")), QString());
        QTRY_COMPARE(r.edges, (QStringList{"down", "up"}));

        // Taken off the key again, it is no longer the hotkey; the user was
        // told once, at start-up, and is not told again.
        QCOMPARE(mapSpareKeycode(QStringLiteral("F14")), QString());
        QTRY_VERIFY(r.source.hotkeyKeycodes().isEmpty());
        QCOMPARE(log.lines(QtWarningMsg).size(), 1);
    }

    // The hotkey chosen in Settings, or edited in the file, is watched at
    // once. The key just pressed to choose it is still down then: its
    // release is no edge, and nor is its press until it is pressed again.
    void anotherHotkeyIsWatchedAtOnce()
    {
        RecordingSource r(QStringLiteral("fn"));
        QVERIFY(r.start().works);
        QVERIFY(r.source.hotkeyKeycodes().isEmpty());

        QCOMPARE(xdotool(QStringLiteral("keydown"), QStringLiteral("Control_R")), QString());
        QCOMPARE(xdotool(QStringLiteral("key"), QStringLiteral("a")), QString());
        QTest::qWait(100);
        r.source.setHotkeyName(QStringLiteral("Control_R"));
        QVERIFY(!r.source.hotkeyKeycodes().isEmpty());
        QCOMPARE(xdotool(QStringLiteral("keyup"), QStringLiteral("Control_R")), QString());
        QCOMPARE(xdotool(QStringLiteral("key"), QStringLiteral("b")), QString());
        QTest::qWait(100);
        QCOMPARE(r.edges, QStringList{});

        QCOMPARE(xdotool(QStringLiteral("keydown"), QStringLiteral("Control_R")), QString());
        QTRY_COMPARE(r.edges, QStringList{"down"});
        // Changed again while held: the hold ends there, and the key's
        // release later is nothing.
        r.source.setHotkeyName(QStringLiteral("F12"));
        QCOMPARE(r.edges, (QStringList{"down", "up"}));
        QCOMPARE(xdotool(QStringLiteral("keyup"), QStringLiteral("Control_R")), QString());
        QCOMPARE(xdotool(QStringLiteral("keydown"), QStringLiteral("F12")), QString());
        QTRY_COMPARE(r.edges, (QStringList{"down", "up", "down"}));
        QCOMPARE(xdotool(QStringLiteral("keyup"), QStringLiteral("F12")), QString());
        QTRY_COMPARE(r.edges, (QStringList{"down", "up", "down", "up"}));
    }

    void aHotkeyNoKeySendsIsReportedOnce_data()
    {
        QTest::addColumn<QString>("hotkey");
        QTest::addColumn<QString>("settingsFile");
        QTest::addColumn<QStringList>("mentions");

        QTest::newRow("fn, which this keyboard does not send") << "fn"
                                                               << ""
                                                               << QStringList{"\"fn\"",
                                                                              "XF86Fn",
                                                                              "Most PC keyboards",
                                                                              "above 255",
                                                                              "\"tolka.hotkeyDisplayName\"",
                                                                              "\"Control_R\"",
                                                                              "in Tolka's settings"};
        QTest::newRow("a keysym no key carries, with the settings file named")
            << "F24"
            << "/home/u/.config/tolka/settings.json"
            << QStringList{"\"F24\" (X keysym F24)", "above 255", "\"tolka.hotkeyDisplayName\"",
                           "in /home/u/.config/tolka/settings.json"};
        QTest::newRow("a name that is no keysym")
            << "Hyperdrive"
            << ""
            << QStringList{"\"Hyperdrive\" is not an X keysym name", "\"tolka.hotkeyDisplayName\"", "\"Super_R\""};
        QTest::newRow("an empty name") << ""
                                       << "" << QStringList{"\"\" is not an X keysym name"};
    }

    void aHotkeyNoKeySendsIsReportedOnce()
    {
        QFETCH(QString, hotkey);
        QFETCH(QString, settingsFile);
        QFETCH(QStringList, mentions);

        // Warnings of the X11 backend's category reach stderr without any rule set.
        QVERIFY(x11Log().isWarningEnabled());
        LogCapture log(x11Category);
        X11KeySource source(hotkey, settingsFile);
        // The source works; the key it was asked for is what is missing.
        QVERIFY(source.start([](HotkeyEdge) {}).works);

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
        QVERIFY(r.start().works);

        const std::unique_ptr<Display, DisplayCloser> other(XOpenDisplay(nullptr));
        QVERIFY(other);
        QCOMPARE(XGrabKeyboard(other.get(), DefaultRootWindow(other.get()), False, GrabModeAsync, GrabModeAsync,
                               CurrentTime),
                 GrabSuccess);
        XSync(other.get(), False);

        QCOMPARE(xdotool(QStringLiteral("keydown"), QStringLiteral("XF86Fn")), QString());
        QTRY_COMPARE(r.edges, QStringList{"down"});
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
        QTRY_COMPARE(r.edges, (QStringList{"down", "up"}));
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
        LogCapture log(hotkeyCategories);
        GlobalHotkeyManager::Dependencies dependencies;
        dependencies.sources.push_back(std::make_unique<X11KeySource>(QStringLiteral("fn")));
        GlobalHotkeyManager manager(std::move(dependencies));
        manager.start();
        QCOMPARE(log.linesStartingWith(QStringLiteral("start(): ")), QStringList{"start(): source=x11 works=false"});
        QVERIFY2(manager.sourceStatuses().front().result.reason.startsWith(QLatin1String("no X display")),
                 qPrintable(manager.sourceStatuses().front().result.reason));
        const QStringList warnings = log.lines(QtWarningMsg);
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().startsWith(QLatin1String("Tolka cannot watch the hotkey: no X display")),
                 qPrintable(warnings.first()));
        QVERIFY(manager.isActive());
    }

    // The decision alone: a key event is Tolka's own only when it came from
    // an XTest device, while a posting of Tolka's is open, on a key that
    // posting used. xdotool and remote-desktop servers type through XTest
    // too, so XTest alone is not enough.
    void ownSyntheticKeys_data()
    {
        QTest::addColumn<bool>("fromXTest");
        QTest::addColumn<bool>("open");
        QTest::addColumn<int>("keycode");
        QTest::addColumn<bool>("own");

        // The posting in these rows used keycodes 37 (Control_L) and 55 (v).
        QTest::newRow("the paste's Ctrl during the posting") << true << true << 37 << true;
        QTest::newRow("the paste's V during the posting") << true << true << 55 << true;
        QTest::newRow("a real keyboard's Ctrl during the posting") << false << true << 37 << false;
        QTest::newRow("another XTest key during the posting") << true << true << 64 << false;
        QTest::newRow("an XTest Ctrl after the posting closed") << true << false << 37 << false;
        QTest::newRow("an out-of-range keycode") << true << true << 300 << false;
    }

    void ownSyntheticKeys()
    {
        QFETCH(bool, fromXTest);
        QFETCH(bool, open);
        QFETCH(int, keycode);
        QFETCH(bool, own);

        X11SyntheticKeys keys;
        keys.open();
        keys.note(37);
        keys.note(55);
        if (!open)
            keys.close();
        QCOMPARE(keys.isOwn(fromXTest, keycode), own);
    }

    // With "Control_L" as the hotkey, the paste's Ctrl and the release of a
    // held Ctrl make no edge when the paste marks its keys; the same paste
    // from another process (no shared marker) is just keys.
    void thePasteKeysNeverReachTheHotkey_data()
    {
        QTest::addColumn<bool>("marked");
        QTest::addColumn<bool>("heldDuringPaste");
        QTest::addColumn<QStringList>("edgesAfterPaste");

        QTest::newRow("marked paste") << true << false << QStringList{"down", "up"};
        QTest::newRow("marked paste releasing the held hotkey") << true << true << QStringList{"down"};
        QTest::newRow("unmarked paste: its Ctrl is a tap") << false << false << QStringList{"down", "up", "down", "up"};
    }

    void thePasteKeysNeverReachTheHotkey()
    {
        QFETCH(bool, marked);
        QFETCH(bool, heldDuringPaste);
        QFETCH(QStringList, edgesAfterPaste);

        auto synthetic = std::make_shared<X11SyntheticKeys>();
        RecordingSource r(QStringLiteral("Control_L"), synthetic);
        QVERIFY(r.start().works);
        X11PasteKeystroke paste(marked ? synthetic : nullptr);

        QCOMPARE(xdotool(QStringLiteral("keydown"), QStringLiteral("Control_L")), QString());
        QTRY_COMPARE(r.edges, QStringList{"down"});
        if (!heldDuringPaste) {
            QCOMPARE(xdotool(QStringLiteral("keyup"), QStringLiteral("Control_L")), QString());
            QTRY_COMPARE(r.edges, (QStringList{"down", "up"}));
        }
        paste.postPaste(PasteChord::ControlV);
        // A marked posting is read before postPaste returns; give an
        // unmarked one the time to arrive.
        if (marked)
            QCOMPARE(r.edges, edgesAfterPaste);
        QTRY_COMPARE(r.edges, edgesAfterPaste);
        QTest::qWait(100);
        QCOMPARE(r.edges, edgesAfterPaste);

        // The hotkey still works afterwards.
        QCOMPARE(xdotool(QStringLiteral("keydown"), QStringLiteral("Control_L")), QString());
        QCOMPARE(xdotool(QStringLiteral("keyup"), QStringLiteral("Control_L")), QString());
        QTRY_COMPARE(r.edges.mid(r.edges.size() - 1), QStringList{"up"});
        QCOMPARE(r.edges.size() % 2, 0);
    }

    // The reported fault end to end: tap the hotkey, and the paste that
    // follows within 300 ms must not look like the second tap of a double
    // tap.
    void aTapThenThePasteStartsNoRecording()
    {
        auto synthetic = std::make_shared<X11SyntheticKeys>();
        GlobalHotkeyManager::Dependencies dependencies;
        dependencies.sources.push_back(
            std::make_unique<X11KeySource>(QStringLiteral("Control_L"), QString(), synthetic));
        GlobalHotkeyManager manager(std::move(dependencies));
        QStringList callbacks;
        manager.setOnHotkeyDown([&] { callbacks << QStringLiteral("down"); });
        manager.setOnHotkeyUp([&] { callbacks << QStringLiteral("up"); });
        manager.start();
        X11PasteKeystroke paste(synthetic);

        QCOMPARE(xdotool(QStringLiteral("key"), QStringLiteral("Control_L")), QString());
        QTRY_VERIFY(manager.recognizer().lastReleaseTime().has_value());
        paste.postPaste(PasteChord::ControlV);
        QTest::qWait(400);
        QCOMPARE(callbacks, QStringList{});
        QVERIFY(!manager.recognizer().activeMode().has_value());
    }

    // Synthetic keys come from the XTest slave of each master keyboard; a
    // master added later brings its own, and the source follows.
    void theXTestDevicesFollowTheHierarchy()
    {
        RecordingSource r(QStringLiteral("fn"));
        QVERIFY(r.start().works);
        const std::unique_ptr<Display, DisplayCloser> dpy(XOpenDisplay(nullptr));
        QVERIFY(dpy);
        const auto xtestIds = [&] {
            QList<int> ids;
            int count = 0;
            XIDeviceInfo *devices = XIQueryDevice(dpy.get(), XIAllDevices, &count);
            for (int i = 0; i < count; ++i) {
                if (devices[i].use == XISlaveKeyboard && QByteArray(devices[i].name).endsWith("XTEST keyboard"))
                    ids << devices[i].deviceid;
            }
            XIFreeDeviceInfo(devices);
            std::sort(ids.begin(), ids.end());
            return ids;
        };
        const QList<int> before = xtestIds();
        QCOMPARE(before.size(), 1);
        QCOMPARE(r.source.xtestDevices(), before);

        XIAddMasterInfo add{};
        add.type = XIAddMaster;
        QByteArray name("second");
        add.name = name.data();
        add.send_core = True;
        add.enable = True;
        XIChangeHierarchy(dpy.get(), reinterpret_cast<XIAnyHierarchyChangeInfo *>(&add), 1);
        XSync(dpy.get(), False);
        QTRY_COMPARE(xtestIds().size(), 2);
        QTRY_COMPARE(r.source.xtestDevices(), xtestIds());
    }

private:
    std::unique_ptr<XvfbServer> m_server;
};

QTEST_GUILESS_MAIN(X11KeySourceTest)
#include "test_x11_key_source.moc"
