// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The windows on a desktop a user would have: Xvfb with openbox and a tint2
// panel holding the system tray, at the top or the bottom, dark or light.
// Every geometry is measured from outside, with xwininfo, and a screenshot
// of the whole screen is saved under screenshots/ beside the test binary:
//
// - the popup opened from the tray icon stays whole on the screen, beside
//   the panel and off it, while its content grows and shrinks; under a
//   compositor it has a shadow;
// - the recording card stays centred at two lengths of text, and its
//   corners show the desktop, not black, without a compositor;
// - the popup's header when no key sends the hotkey;
// - the settings window's title and place, and the hotkey picker taking a
//   key pressed through the X server.

#include "CoordinatorFakes.h"
#include "FakeAutostart.h"
#include "PlainStatus.h"
#include "XvfbServer.h"

#include "platform/x11/X11KeyNames.h"
#include "platform/x11/X11Window.h"
#include "platform/xdg/JsonSettingsFile.h"
#include "readiness/ReadinessManager.h"
#include "settings/TolkaSettings.h"
#include "ui/IconFont.h"
#include "ui/TrayPopupWindow.h"
#include "ui/RecordingOverlayController.h"
#include "ui/SettingsWindow.h"
#include "ui/Symbols.h"
#include "ui/ViewEngine.h"

#include <QApplication>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPalette>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

#include <X11/Xlib.h>

using namespace tolka;
using namespace tolka::test;

namespace {

constexpr int waitMs = 10000;
const QSize screenSize(1280, 800);
constexpr int panelHeight = 30;

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// The window's frame-less rectangle on the screen, as the X server has it.
QRect xGeometry(WId window)
{
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    auto field = [&info](const char *name) {
        const QRegularExpression pattern(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(name)));
        return pattern.match(info).captured(1).toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

QString screenshotPath(const QString &name)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name + QStringLiteral(".png");
}

// ImageMagick's import sometimes fails to read the screen on a loaded
// machine; it is asked again, within the bound.
QImage screenshot(const QString &name)
{
    const QString path = screenshotPath(name);
    QImage shot;
    (void)QTest::qWaitFor(
        [&] {
            QFile::remove(path);
            run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
            shot = QImage(path);
            return !shot.isNull();
        },
        waitMs);
    return shot;
}

// The work area the window manager publishes, as xprop prints it.
QString rootWorkArea()
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")});
}

// A compositing manager owns _NET_WM_CM_S0 while it runs.
bool compositorRuns()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return false;
    Display *display = x11->display();
    return XGetSelectionOwner(display, XInternAtom(display, "_NET_WM_CM_S0", False)) != None;
}

// A process the test started, ended when dropped.
struct Helper {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();

    Helper(const QString &program, const QStringList &arguments)
    {
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(program, arguments);
        process->waitForStarted(waitMs);
    }
    ~Helper()
    {
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
};

QByteArray tint2Config(bool atTop, bool dark)
{
    return QByteArray("rounded = 0\nborder_width = 0\nbackground_color = ") + (dark ? "#202020" : "#e8e8e8")
           + " 100\nborder_color = #000000 0\n\n"
             "panel_items = S\npanel_size = 100% " + QByteArray::number(panelHeight)
           + "\npanel_margin = 0 0\npanel_padding = 4 2 4\npanel_background_id = 1\n"
             "panel_position = " + (atTop ? "top" : "bottom")
           + " center horizontal\npanel_layer = top\npanel_dock = 0\nstrut_policy = follow_size\n"
             "wm_menu = 0\nautohide = 0\n"
             "systray_padding = 4 2 4\nsystray_background_id = 0\nsystray_icon_size = 22\n";
}

QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    palette.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::Highlight, QColor(0x2f, 0x7d, 0xd6));
    return palette;
}

// What a popup over plain values needs, made for one case.
struct PopupFixture {
    std::unique_ptr<QQmlEngine> engine = makeViewEngine();
    std::shared_ptr<FakeReadinessBackend> backend = std::make_shared<FakeReadinessBackend>();
    ReadinessManager permissions{backend};
    TolkaSettings settings{std::make_unique<MemorySettingsStore>()};
    PlainStatus status;
    TrayPopupWindow window{status.status(),
                           settings,
                           permissions,
                           *engine,
                           {},
                           &x11::applyWindowManagerHints,
                           TrayPopupWindow::Mode::Popup};

    void setPermissions(bool granted)
    {
        backend->soundInput = granted ? SoundInput::Ready : SoundInput::Missing;
        permissions.refresh();
    }
};

} // namespace

class DesktopLookTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Helper> m_windowManager;

    // The tray icon's window geometry once the tray has taken it into the
    // panel; before, it is where the window was made.
    static QRect trayGeometryIn(QSystemTrayIcon &tray, const QRect &panel)
    {
        QRect geometry;
        // The caller checks the result, and says where the icon was.
        (void)QTest::qWaitFor([&] { return panel.contains(geometry = tray.geometry()); }, waitMs);
        return geometry;
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *tool : {"openbox", "tint2", "xcompmgr", "xwininfo", "xdotool", "xprop", "xsetroot", "import"})
            QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                     qPrintable(QStringLiteral("%1 is missing; run scripts/install-deps.sh --test").arg(tool)));
        QString fontError;
        QVERIFY2(loadIconFont(&fontError), qPrintable(fontError));
        // A white desktop: a black corner would show on it.
        run(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), QStringLiteral("#ffffff")});
        m_windowManager =
            std::make_unique<Helper>(QStringLiteral("openbox"), QStringList{QStringLiteral("--sm-disable")});
        // openbox names itself early in its start, and publishes the work
        // area once it manages the screen: a panel mapped before then may
        // never have its struts counted.
        QVERIFY(QTest::qWaitFor(
            [] {
                return run(QStringLiteral("xprop"),
                           {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                           .contains(QLatin1String("window id"))
                    && rootWorkArea().contains(QLatin1Char('='));
            },
            waitMs));
    }

    void cleanup() { QApplication::setPalette(QPalette()); }

    void cleanupTestCase() { m_windowManager.reset(); }

    void popupStaysWholeBesideThePanelAsItGrows_data()
    {
        QTest::addColumn<bool>("atTop");
        QTest::addColumn<bool>("dark");
        QTest::newRow("top panel, light") << true << false;
        QTest::newRow("top panel, dark") << true << true;
        QTest::newRow("bottom panel, light") << false << false;
        QTest::newRow("bottom panel, dark") << false << true;
    }

    void popupStaysWholeBesideThePanelAsItGrows()
    {
        QFETCH(bool, atTop);
        QFETCH(bool, dark);
        const QString name = QString::fromLatin1(QTest::currentDataTag())
                                 .replace(QStringLiteral(", "), QStringLiteral("-"))
                                 .replace(QLatin1Char(' '), QLatin1Char('-'));
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("tint2rc"));
        {
            QFile file(config);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(tint2Config(atTop, dark));
        }
        Helper panel(QStringLiteral("tint2"), {QStringLiteral("-c"), config});
        // The panel's struts reach Qt as the screen's available area.
        QVERIFY2(QTest::qWaitFor(
                     [] {
                         return QGuiApplication::primaryScreen()->availableGeometry().height()
                             == screenSize.height() - panelHeight;
                     },
                     waitMs),
                 qPrintable(rootWorkArea()));
        const QRect panelRect = atTop ? QRect(0, 0, screenSize.width(), panelHeight)
                                      : QRect(0, screenSize.height() - panelHeight, screenSize.width(), panelHeight);
        if (dark)
            QApplication::setPalette(darkPalette());

        PopupFixture f;
        QSystemTrayIcon tray(outlinedSymbolIcon(trayPopupSymbol(TolkaState::idle()), 22));
        tray.show();
        const QRect icon = trayGeometryIn(tray, panelRect);
        QVERIFY2(panelRect.contains(icon), qPrintable(QStringLiteral("icon at %1,%2").arg(icon.x()).arg(icon.y())));

        f.window.showAt(icon);
        const WId id = f.window.window().winId();
        // Each step changes the popup's height; its last is the first again.
        const QString longText = QStringLiteral(
            "so the plan for tomorrow is to meet at nine, go over the launch "
            "checklist, and then walk through every open question");
        struct Step {
            const char *name;
            std::function<void()> apply;
        };
        const QList<Step> steps{
            {"ready", [&] { f.status.set(TolkaState::idle()); }},
            {"one-line", [&] { f.status.set(TolkaState::recording(), QStringLiteral("so the plan")); }},
            {"three-lines", [&] { f.status.set(TolkaState::recording(), longText); }},
            {"permission-box", [&] { f.setPermissions(false); }},
            {"shrunk",
             [&] {
                 f.setPermissions(true);
                 f.status.set(TolkaState::idle());
             }},
        };
        QList<int> heights;
        for (const Step &step : steps) {
            step.apply();
            const int height = qRound(f.window.window().rootObject()->implicitHeight());
            QRect frame;
            QVERIFY2(QTest::qWaitFor([&] { return (frame = xGeometry(id)).height() == height; }, waitMs), step.name);
            // Placed again after the resize, which the server sees as a
            // second configure.
            QTest::qWait(100);
            frame = xGeometry(id);
            heights << frame.height();
            const QString where = QStringLiteral("%1: %2,%3 %4x%5")
                                      .arg(QLatin1String(step.name))
                                      .arg(frame.x())
                                      .arg(frame.y())
                                      .arg(frame.width())
                                      .arg(frame.height());
            QVERIFY2(QRect(QPoint(0, 0), screenSize).contains(frame), qPrintable(where));
            QVERIFY2(!frame.intersects(panelRect), qPrintable(where));
            // Against the panel, beside the icon.
            if (atTop)
                QVERIFY2(frame.top() == icon.bottom() + 1 + popupAnchorGap || frame.top() == panelRect.bottom() + 1,
                         qPrintable(where));
            else
                QVERIFY2(frame.bottom() + 1 == icon.top() - popupAnchorGap || frame.bottom() + 1 == panelRect.top(),
                         qPrintable(where));
            QVERIFY2(frame.left() <= icon.center().x() && icon.center().x() <= frame.right(), qPrintable(where));
            screenshot(QStringLiteral("desktop-popup-%1-%2").arg(name, QLatin1String(step.name)));
        }
        // The steps did change the height, both ways.
        QVERIFY(heights[2] > heights[0]);
        QVERIFY(heights[3] > heights[2]);
        QCOMPARE(heights[4], heights[0]);
        f.window.hide();
    }

    // With a compositor the popup gets its shadow from it, following the
    // rounded shape; its corners still show what is behind.
    void popupUnderACompositorHasAShadow()
    {
        Helper compositor(QStringLiteral("xcompmgr"),
                          {QStringLiteral("-c"), QStringLiteral("-r"), QStringLiteral("8"), QStringLiteral("-o"),
                           QStringLiteral("0.6")});
        // The compositor takes over the screen once it owns the screen's
        // compositing-manager selection; a popup mapped before then may
        // never be redirected and shadowed.
        QVERIFY2(QTest::qWaitFor(compositorRuns, waitMs), "xcompmgr did not take over the screen");
        PopupFixture f;
        f.window.showAt(QRect(QPoint(600, 0), QSize(24, 24)));
        const WId id = f.window.window().winId();
        QRect frame;
        QVERIFY(QTest::qWaitFor([&] { return (frame = xGeometry(id)).height() > 50; }, waitMs));
        // A loaded machine may take a while to redirect the window and draw
        // its shadow, and the popup is placed again once its size settles:
        // look again, where it is now, until the shadow shows, within the
        // bound.
        QImage shot;
        QColor nearEdge, farAway;
        const bool shadowed = QTest::qWaitFor(
            [&] {
                frame = xGeometry(id);
                shot = screenshot(QStringLiteral("desktop-popup-composited"));
                if (shot.isNull())
                    return false;
                const int y = frame.center().y();
                nearEdge = shot.pixelColor(frame.right() + 3, y);
                farAway = shot.pixelColor(frame.right() + 60, y);
                return nearEdge.lightness() + 8 < farAway.lightness();
            },
            waitMs);
        QVERIFY(!shot.isNull());
        QVERIFY2(shadowed,
                 qPrintable(QStringLiteral("beside %1, away %2, the popup at %3,%4 %5x%6")
                                .arg(nearEdge.name(), farAway.name())
                                .arg(frame.x())
                                .arg(frame.y())
                                .arg(frame.width())
                                .arg(frame.height())));
        const QColor corner = shot.pixelColor(frame.topRight());
        QVERIFY2(corner.lightness() > 40, qPrintable(corner.name()));
        f.window.hide();
    }

    void overlayStaysCentredWithoutBlackCorners()
    {
        PopupFixture f;
        RecordingOverlayController overlay(f.status.status(), *f.engine, &x11::applyWindowManagerHints);
        f.status.set(TolkaState::recording(), QStringLiteral("hello"));
        overlay.show();
        const WId id = overlay.panel()->winId();
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QList<int> widths;
        const QStringList texts{QStringLiteral("hello"),
                                QStringLiteral("hello there, this is a much longer line of dictation that wraps")};
        for (const QString &text : texts) {
            f.status.set(TolkaState::recording(), text);
            const int width = qRound(overlay.panel()->rootObject()->implicitWidth());
            QRect frame;
            QVERIFY(QTest::qWaitFor([&] { return (frame = xGeometry(id)).width() == width; }, waitMs));
            QTest::qWait(100);
            frame = xGeometry(id);
            widths << frame.width();
            const QString where =
                QStringLiteral("%1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
            QVERIFY2(qAbs(frame.x() + frame.width() / 2.0 - (available.x() + available.width() / 2.0)) <= 1,
                     qPrintable(where));
            QCOMPARE(frame.bottom() + 1, available.bottom() + 1 - overlayPlacement::bottomOffset);

            const QImage shot = screenshot(QStringLiteral("desktop-overlay-%1").arg(widths.size()));
            QVERIFY(!shot.isNull());
            // The outermost corner pixel is outside the rounded card: the
            // white desktop shows there. Mid-edge is the card's border.
            for (const QPoint corner : {frame.topLeft(), frame.topRight(), frame.bottomLeft(), frame.bottomRight()}) {
                const QColor pixel = shot.pixelColor(corner);
                QVERIFY2(pixel.lightness() > 240,
                         qPrintable(QStringLiteral("%1 at %2,%3").arg(pixel.name()).arg(corner.x()).arg(corner.y())));
            }
            const QColor card = shot.pixelColor(frame.center().x(), frame.top() + 3);
            // A light card on a light palette: not the muddy grey of a
            // translucent window over black.
            QVERIFY2(card.lightness() > 220, qPrintable(card.name()));
        }
        QVERIFY(widths[1] > widths[0]);
        QVERIFY(widths[1] <= 360);
        overlay.hide();
    }

    void popupHeaderWhenTheHotkeyCannotWork_data()
    {
        QTest::addColumn<QString>("hotkey");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<bool>("offersChoice");
        // Xvfb's keymap, like most PC keyboards, has no key sending Fn.
        QTest::newRow("fn: no key sends it") << "fn"
                                             << "The hotkey cannot work"
                                             << "No key on this keyboard sends fn" << true;
        QTest::newRow("not a key name") << "Ctrl-R"
                                        << "The hotkey cannot work"
                                        << "\"Ctrl-R\" is not the name of a key" << true;
        QTest::newRow("a key this keyboard has") << "Control_R"
                                                 << "Tolka is ready"
                                                 << "Hold Control_R, or double-tap for hands-free" << false;
    }

    void popupHeaderWhenTheHotkeyCannotWork()
    {
        QFETCH(QString, hotkey);
        PopupFixture f;
        QVERIFY(!f.settings.setHotkeyDisplayName(hotkey));
        f.window.viewModel().setHotkeyUsability(x11::hotkeyUsability(hotkey));
        QTEST(f.window.viewModel().statusTitle(), "title");
        QTEST(f.window.viewModel().statusSubtitle(), "subtitle");
        QFETCH(bool, offersChoice);
        f.window.showAt(QRect(QPoint(600, 0), QSize(24, 24)));
        QVERIFY(QTest::qWaitForWindowExposed(&f.window.window()));
        auto *choose = f.window.window().rootObject()->findChild<QQuickItem *>(QStringLiteral("chooseHotkey"));
        QVERIFY(choose);
        QCOMPARE(choose->isVisible(), offersChoice);
        QCOMPARE(trayPopupSymbol(TolkaState::idle(), f.window.viewModel().hotkeyUsability().works()),
                 offersChoice ? QStringLiteral("warning") : QStringLiteral("mic_none"));
        QTest::qWait(200);
        screenshot(QStringLiteral("desktop-first-run-%1").arg(hotkey));
        f.window.hide();
    }

    void settingsWindowTitleAndPlace()
    {
        PopupFixture f;
        FakeAutostart autostart;
        SettingsWindow settings(f.settings, f.permissions, *f.engine, {}, autostart, &x11::applyWindowManagerHints);
        settings.present();
        QVERIFY(QTest::qWaitForWindowExposed(&settings.window()));
        const WId id = settings.window().winId();
        QVERIFY(QTest::qWaitFor([&] { return xGeometry(id).size() == QSize(440, 360); }, waitMs));
        const QString title =
            run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(id), QStringLiteral("_NET_WM_NAME")});
        QCOMPARE(title, QStringLiteral("_NET_WM_NAME(UTF8_STRING) = \"Tolka Settings\""));
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect frame = xGeometry(id);
        QTest::qWait(200);
        QVERIFY2(qAbs(frame.center().x() - available.center().x()) <= 1, qPrintable(QString::number(frame.x())));
        QVERIFY2(qAbs(frame.center().y() - available.center().y()) <= 1, qPrintable(QString::number(frame.y())));
        screenshot(QStringLiteral("desktop-settings"));

        // "Open Settings…" with no sound settings tool says what to install.
        f.setPermissions(false);
        f.backend->openFailure = QStringLiteral("No sound settings tool is installed. Install pavucontrol.");
        settings.viewModel().setCurrentTab(SettingsViewModel::PrivacyTab);
        settings.viewModel().privacy()->openSettings(0);
        auto *problem = settings.window().rootObject()->findChild<QQuickItem *>(QStringLiteral("openSettingsProblem"));
        QVERIFY(problem);
        QTRY_VERIFY(problem->isVisible());
        QTest::qWait(200);
        screenshot(QStringLiteral("desktop-settings-privacy-no-sound-tool"));

        // Closed on another tab, it opens again on the first.
        settings.window().hide();
        settings.present();
        QCOMPARE(settings.viewModel().currentTab(), int(SettingsViewModel::GeneralTab));
        settings.window().hide();
    }

    void hotkeyPickerTakesThePressedKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        // xdotool turns a modifier's name into the first key of that
        // modifier (Control_L), so right Control is pressed by its code in
        // Xvfb's keymap, 105; a number that names no key is taken as a code.
        QTest::newRow("right Control") << "105"
                                       << "Control_R";
        QTest::newRow("F12") << "F12"
                             << "F12";
        QTest::newRow("Escape cancels, keeping fn") << "Escape"
                                                    << "fn";
    }

    void hotkeyPickerTakesThePressedKey()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        PopupFixture f;
        TolkaSettings settings(std::make_unique<JsonSettingsFile>(path));
        FakeAutostart autostart;
        SettingsWindow window(settings, f.permissions, *f.engine, {}, autostart, &x11::applyWindowManagerHints);
        window.setKeyNamer(&x11::hotkeyNameForKey);
        window.present();
        QVERIFY(QTest::qWaitForWindowActive(&window.window()));

        auto *change = window.window().rootObject()->findChild<QQuickItem *>(QStringLiteral("changeHotkey"));
        QVERIFY(change);
        const QPointF centre = change->mapToScene(QPointF(change->width() / 2, change->height() / 2));
        const QPoint global = window.window().mapToGlobal(centre.toPoint());
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
             QStringLiteral("click"), QStringLiteral("1")});
        QVERIFY(QTest::qWaitFor([&] { return window.viewModel().general()->capturingHotkey(); }, waitMs));
        // Drawn at the next frame.
        QTest::qWait(200);
        screenshot(QStringLiteral("desktop-hotkey-picker-waiting-%1").arg(stored));

        run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), key});
        run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), key});
        QVERIFY(QTest::qWaitFor([&] { return !window.viewModel().general()->capturingHotkey(); }, waitMs));
        QCOMPARE(settings.hotkeyDisplayName(), stored);
        QCOMPARE(window.viewModel().general()->hotkeyDisplayName(), stored);
        if (stored != QLatin1String("fn")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll().contains(("\"" + stored + "\"").toUtf8()));
        } else {
            QVERIFY(!QFile::exists(path));
        }
        QTest::qWait(200);
        screenshot(QStringLiteral("desktop-hotkey-picker-%1").arg(stored));
        window.window().hide();
    }
};

int main(int argc, char **argv)
{
    // The X server comes first: the application connects to it.
    XvfbServer server;
    const QString error = server.start(QStringLiteral("%1x%2x24").arg(screenSize.width()).arg(screenSize.height()));
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Draws without a GPU on any machine.
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tolka"));
    DesktopLookTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_desktop_look.moc"
