// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Tolka's own compositor connection: what it finds, and what becomes of the
// objects made on it when the compositor is missing or goes away.

#include "AwaitWithWatchdog.h"
#include "SwayServer.h"

#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandDataControlClipboard.h"
#include "platform/wayland/WaylandSession.h"
#include "platform/wayland/WaylandToplevelTracker.h"
#include "platform/wayland/WaylandVirtualKeyboard.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tolka::wayland;
using tolka::test::SwayServer;

// Checks how the connection and the objects built on it behave through the compositor's life:
// absent, running, frozen and gone. Each case that needs a compositor starts its own, since some
// freeze or stop it. The pieces are made right after connecting, before any answer has come, and
// are then watched as the event loop runs. A compositor that does not answer must show as a state
// or a false result within a bound, never as a blocked thread.
class TestWaylandConnection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void noCompositorIsAnErrorNotAHang_data()
    {
        QTest::addColumn<QString>("socket");
        QTest::addColumn<QByteArray>("waylandDisplay");
        // WAYLAND_DISPLAY has a value here, so the row also shows that an explicit path is not
        // given up for it.
        QTest::newRow("socket path with nothing listening")
            << QStringLiteral("/nonexistent/wayland-9") << QByteArrayLiteral("wayland-0");
        QTest::newRow("WAYLAND_DISPLAY unset") << QString() << QByteArray();
    }

    void noCompositorIsAnErrorNotAHang()
    {
        QFETCH(QString, socket);
        QFETCH(QByteArray, waylandDisplay);
        const QByteArray previous = qgetenv("WAYLAND_DISPLAY");
        // A failed QVERIFY returns from the function, so the variable is put back by a guard and
        // not by a last line.
        auto restore = qScopeGuard([&] { qputenv("WAYLAND_DISPLAY", previous); });
        qputenv("WAYLAND_DISPLAY", waylandDisplay);
        QString error;
        auto connection = WaylandConnection::connectTo(socket, &error);
        QVERIFY(!connection);
        QVERIFY(!error.isEmpty());
    }

    void swayOffersWhatTheBackendUses()
    {
        SwayServer sway;
        const QString failure = sway.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QString error;
        auto connection = WaylandConnection::connectTo(sway.socketPath(), &error);
        QVERIFY2(connection, qPrintable(error));
        // Nothing has run the event loop since connectTo(), so the signal cannot have been missed.
        QSignalSpy ready(connection.get(), &WaylandConnection::globalsReady);
        QVERIFY(ready.wait(5000));
        QVERIFY(connection->seat());
        // Version 2 of this protocol is the one that added the primary selection. For the others,
        // being offered is enough.
        QCOMPARE(connection->offeredVersion("zwlr_data_control_manager_v1"), 2u);
        QVERIFY(connection->offeredVersion("zwp_virtual_keyboard_manager_v1") >= 1);
        QVERIFY(connection->offeredVersion("zwlr_foreign_toplevel_manager_v1") >= 1);
        QVERIFY(connection->offeredVersion("zwlr_layer_shell_v1") >= 1);
        // An interface that is not offered gives 0, which is what makes "at least 1" above a test
        // of presence.
        QCOMPARE(connection->offeredVersion("no_such_interface_v1"), 0u);
    }

    void sessionBringsUpEveryPiece()
    {
        SwayServer sway;
        const QString failure = sway.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QString error;
        // The socket WAYLAND_DISPLAY names, as the app finds it.
        auto session = WaylandSession::open({}, &error);
        QVERIFY2(session, qPrintable(error));
        // Only the keyboard is waited for; the other two have to be available by the time it is
        // ready.
        QTRY_VERIFY_WITH_TIMEOUT(session->keyboard().isReady(), 5000);
        QVERIFY(session->clipboard().isAvailable());
        QVERIFY(session->toplevels().isAvailable());
    }

    void hungCompositorBlocksNothing()
    {
        SwayServer sway;
        const QString failure = sway.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The kernel accepts a connection for a listening socket even when its process does not
        // run, so connecting still works while no request gets an answer.
        QVERIFY(sway.freeze());
        // Covers an early return from a failed check. On the normal path it runs after the
        // explicit thaw below, so thawing twice has to be harmless.
        auto thaw = qScopeGuard([&] { sway.thaw(); });

        // Connecting and making every piece returns at once; they wait for
        // the compositor without holding the thread.
        QString error;
        auto connection = WaylandConnection::connectTo(sway.socketPath(), &error);
        QVERIFY2(connection, qPrintable(error));
        WaylandVirtualKeyboard keyboard(*connection);
        WaylandDataControlClipboard clipboard(*connection);
        // Pending is neither ready nor failed. A paste asked for now is refused at once, not
        // queued for later.
        QCOMPARE(keyboard.state(), WaylandVirtualKeyboard::State::Pending);
        QVERIFY(!keyboard.postPaste(tolka::PasteChord::ControlV));
        QVERIFY(!clipboard.isAvailable());
        // The round trip gives up after its own 300 ms and reports false; the 5 s watchdog only
        // catches one that never ends.
        const auto roundTrip = tolka::test::awaitWithWatchdog(connection->roundTrip(std::chrono::milliseconds(300)),
                                                              std::chrono::seconds(5));
        QVERIFY(roundTrip.finished);
        QCOMPARE(*roundTrip.value, false);

        // Once the compositor answers, the pieces come up.
        QVERIFY(sway.thaw());
        // The same objects recover: they were made during the freeze and are not made again.
        QTRY_VERIFY_WITH_TIMEOUT(keyboard.isReady(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(clipboard.isAvailable(), 5000);
    }

    void compositorThatGoesAwayLeavesEveryPieceUnavailable()
    {
        SwayServer sway;
        const QString failure = sway.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QString error;
        auto connection = WaylandConnection::connectTo(sway.socketPath(), &error);
        QVERIFY2(connection, qPrintable(error));
        WaylandVirtualKeyboard keyboard(*connection);
        WaylandDataControlClipboard clipboard(*connection);
        WaylandToplevelTracker toplevels(*connection);
        QTRY_VERIFY_WITH_TIMEOUT(keyboard.isReady(), 5000);
        QVERIFY(clipboard.isAvailable());
        // Leaves a selection of ours in place, so the loss of the compositor has something to take
        // away.
        clipboard.offerText(QStringLiteral("in flight"));

        QSignalSpy lost(connection.get(), &WaylandConnection::disconnected);
        sway.stop();
        QVERIFY(lost.wait(5000));
        QVERIFY(!connection->isAlive());
        // The objects outlive the connection they were made on. Each call from here on must answer
        // from its own state, without touching the compositor.
        QCOMPARE(keyboard.state(), WaylandVirtualKeyboard::State::Disconnected);
        QVERIFY(!keyboard.reason().isEmpty());
        QVERIFY(!keyboard.postPaste(tolka::PasteChord::ControlV));
        QVERIFY(!clipboard.isAvailable());
        QVERIFY(!clipboard.ownsSelection());
        // Restoring even an empty snapshot reports failure, because there is no selection left to
        // change.
        QVERIFY(!clipboard.restore({}));
        // Called without a limit of its own: on a dead connection it has to finish with false by
        // itself.
        const auto roundTrip = tolka::test::awaitWithWatchdog(connection->roundTrip(), std::chrono::seconds(5));
        QVERIFY(roundTrip.finished);
        QCOMPARE(*roundTrip.value, false);
    }
};

QTEST_GUILESS_MAIN(TestWaylandConnection)
#include "test_wayland_connection.moc"
