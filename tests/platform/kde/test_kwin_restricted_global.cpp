// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// KWin's restricted globals where the compositor is not KWin (a private
// sway): fake input and window management each come to NotOffered with
// its own reason, never Ready, and to Disconnected once the compositor
// goes, whatever the order of the compositor's globals and the object.

#include "platform/kde/KWinFakeInput.h"
#include "platform/kde/PlasmaWindowTracker.h"
#include "platform/wayland/WaylandConnection.h"

#include "SwayServer.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace tolka;
using namespace tolka::kde;
using tolka::test::SwayServer;

using MakeGlobal = std::function<std::unique_ptr<KWinRestrictedGlobal>(wayland::WaylandConnection &)>;
Q_DECLARE_METATYPE(MakeGlobal)

class KWinRestrictedGlobalTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void notKWinIsNotOfferedThenDisconnected_data()
    {
        QTest::addColumn<MakeGlobal>("make");
        QTest::addColumn<QString>("interfaceName");
        QTest::addColumn<bool>("afterGlobals");
        const MakeGlobal fakeInput = [](wayland::WaylandConnection &c) { return std::make_unique<KWinFakeInput>(c); };
        const MakeGlobal windows = [](wayland::WaylandConnection &c) {
            return std::make_unique<PlasmaWindowTracker>(c);
        };
        QTest::newRow("fake input, made before the globals are listed")
            << fakeInput << QString::fromLatin1(fakeInputInterfaceName) << false;
        QTest::newRow("fake input, made after the globals are listed")
            << fakeInput << QString::fromLatin1(fakeInputInterfaceName) << true;
        QTest::newRow("window management, made before the globals are listed")
            << windows << QString::fromLatin1(windowManagementInterfaceName) << false;
        QTest::newRow("window management, made after the globals are listed")
            << windows << QString::fromLatin1(windowManagementInterfaceName) << true;
    }
    void notKWinIsNotOfferedThenDisconnected()
    {
        QFETCH(MakeGlobal, make);
        QFETCH(QString, interfaceName);
        QFETCH(bool, afterGlobals);
        SwayServer sway;
        const QString failure = sway.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QString error;
        auto connection = wayland::WaylandConnection::connectTo(sway.socketPath(), &error);
        QVERIFY2(connection, qPrintable(error));
        // The globals arrive through the event loop, which has not run yet.
        if (afterGlobals)
            QTRY_VERIFY_WITH_TIMEOUT(connection->hasGlobals(), 10000);
        else
            QVERIFY(!connection->hasGlobals());

        std::unique_ptr<KWinRestrictedGlobal> global = make(*connection);
        QSignalSpy changes(global.get(), &KWinRestrictedGlobal::stateChanged);
        QTRY_VERIFY_WITH_TIMEOUT(global->state() != KWinRestrictedGlobal::State::Pending, 10000);
        QCOMPARE(global->state(), KWinRestrictedGlobal::State::NotOffered);
        QVERIFY(!global->isReady());
        // The reason names the interface, for the user to list it in the
        // desktop entry.
        QVERIFY2(global->reason().contains(interfaceName), qPrintable(global->reason()));

        QSignalSpy lost(connection.get(), &wayland::WaylandConnection::disconnected);
        sway.stop();
        QVERIFY(lost.wait(10000));
        QCOMPARE(global->state(), KWinRestrictedGlobal::State::Disconnected);
        QCOMPARE(global->reason(), QStringLiteral("the connection to the compositor was lost"));
        QCOMPARE(changes.last().first().value<KWinRestrictedGlobal::State>(),
                 KWinRestrictedGlobal::State::Disconnected);
    }
};

QTEST_GUILESS_MAIN(KWinRestrictedGlobalTest)
#include "test_kwin_restricted_global.moc"
