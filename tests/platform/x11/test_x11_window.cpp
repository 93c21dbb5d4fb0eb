// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Window-manager hints on real X11 windows, read back with xprop: a plain
// window, and the recording card and the tray popup as the app builds them.

#include "CoordinatorFakes.h"
#include "XvfbServer.h"

#include "platform/x11/X11Window.h"
#include "ui/IconFont.h"
#include "ui/TrayPopupWindow.h"
#include "ui/RecordingOverlayController.h"
#include "ui/ViewEngine.h"

#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickView>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>

#include <cstdio>

using namespace tolka;
using namespace tolka::test;

namespace {

// xprop's account of a window's state, input hint and desktop.
QString xprop(const QWindow &window)
{
    // None of the failure texts returned here contains a string the tests look for, so a broken
    // xprop run fails the caller's check, and that check prints the text.
    QProcess process;
    process.start(QStringLiteral("xprop"),
                  {QStringLiteral("-id"), QString::number(window.winId()), QStringLiteral("_NET_WM_STATE"),
                   QStringLiteral("WM_HINTS"), QStringLiteral("_NET_WM_DESKTOP")});
    if (!process.waitForFinished(10000))
        return QStringLiteral("xprop did not finish");
    // Errors are appended to the output so that a failed lookup shows its cause in the QVERIFY2
    // message.
    return QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
}

// Qt writes the window's properties as it maps it.
bool waitUntilMapped(QWindow &window)
{
    // Callers must wait here before calling xprop(), or it may read the window before its
    // properties are there. The result is false if the window is not exposed within 10 seconds.
    return QTest::qWaitForWindowExposed(&window, 10000);
}

} // namespace

class X11WindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the other tests and skips them all if a check here fails.
    void initTestCase()
    {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty(),
                 "xprop is missing; install the Debian package x11-utils");
        // With another platform plugin, winId() would not be an X11 window id that xprop can look
        // up.
        QVERIFY(QGuiApplication::platformName() == QLatin1String("xcb"));
        QString error;
        QVERIFY2(loadIconFont(&error), qPrintable(error));
    }

    void netWmStatesFollowTheHints()
    {
        WindowManagerHints hints;
        // Untouched hints already skip the taskbar and the pager, while sticky and above start
        // switched off.
        QCOMPARE(x11::netWmStates(hints), (QByteArrayList{"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}));
        hints.sticky = true;
        hints.above = true;
        hints.skipPager = false;
        // QCOMPARE on lists compares the order too, so the states must come out as taskbar, pager,
        // sticky, above, with the unset ones left out.
        QCOMPARE(x11::netWmStates(hints),
                 (QByteArrayList{"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE"}));
    }

    void plainWindowKeepsQtsOwnStatesBesideOurs()
    {
        QWindow window;
        // WindowStaysOnTopHint makes Qt write a state of its own, so Qt and the hints both
        // contribute to the same property.
        window.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        window.resize(100, 50);
        WindowManagerHints hints;
        hints.sticky = true;
        hints.above = true;
        hints.acceptsFocus = false;
        // The hints go on before show(), so this also checks that they survive what Qt writes
        // while mapping the window.
        x11::applyWindowManagerHints(window, hints);
        window.show();
        QVERIFY(waitUntilMapped(window));
        const QString properties = xprop(window);
        for (const char *state :
             {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE"})
            QVERIFY2(properties.contains(QLatin1String(state)), qPrintable(properties));
        QVERIFY2(properties.contains(QLatin1String("Client accepts input or input focus: False")),
                 qPrintable(properties));
        // 4294967295 is 0xFFFFFFFF, which EWMH uses in this property for a window on all desktops;
        // it goes with the sticky hint.
        QVERIFY2(properties.contains(QLatin1String("_NET_WM_DESKTOP(CARDINAL) = 4294967295")), qPrintable(properties));
    }

    void recordingCardAndPopupCarryTheirHints()
    {
        // The fixture and the engine are declared before the card and the popup that are built on
        // them, so they are destroyed after them.
        CoordinatorFixture f;
        std::unique_ptr<QQmlEngine> engine = makeViewEngine();
        RecordingOverlayController overlay(DictationStatus::of(*f.coordinator), *engine, &x11::applyWindowManagerHints);
        f.coordinator->startRecording();
        overlay.show();
        QVERIFY(waitUntilMapped(*overlay.panel()));
        const QString card = xprop(*overlay.panel());
        // The pager state is not checked for the card, so this test holds it to neither value.
        for (const char *state : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE"})
            QVERIFY2(card.contains(QLatin1String(state)), qPrintable(card));
        QVERIFY2(card.contains(QLatin1String("Client accepts input or input focus: False")), qPrintable(card));

        TrayPopupWindow popup(DictationStatus::of(*f.coordinator), *f.settings, *f.readiness, *engine, {},
                              &x11::applyWindowManagerHints, TrayPopupWindow::Mode::Popup);
        popup.showAt(QRect(600, 0, 24, 24));
        QVERIFY(waitUntilMapped(popup.window()));
        const QString menu = xprop(popup.window());
        // Sticky is checked for the card above but not for the popup.
        for (const char *state : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"})
            QVERIFY2(menu.contains(QLatin1String(state)), qPrintable(menu));
        // The popup takes the keyboard for its Ctrl+, and Ctrl+Q.
        QVERIFY2(menu.contains(QLatin1String("Client accepts input or input focus: True")), qPrintable(menu));
    }
};

// A hand-written main is needed because the X server must be running before QGuiApplication
// connects to it.
int main(int argc, char **argv)
{
    // The server lives outside the inner block, so it is destroyed only after the application has
    // closed its connection.
    XvfbServer server;
    const QString error = server.start();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "FAIL: %s\n", qPrintable(error));
        return 1;
    }
    // QGuiApplication reads this variable in its constructor, so setting it later would have no
    // effect.
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The graphics API has to be chosen before the first QQuickWindow exists. Software rendering
    // needs no OpenGL on the test server.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    int status = 0;
    {
        QGuiApplication app(argc, argv);
        X11WindowTest test;
        // qExec returns zero only if every test passed, and that becomes the exit status.
        status = QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "test_x11_window.moc"
