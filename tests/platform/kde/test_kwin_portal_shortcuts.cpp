// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The hotkey through the GlobalShortcuts portal on a private headless KWin:
// the installed xdg-desktop-portal and its KDE backend, started by the
// private bus on demand as in a Plasma session, give the "dictate"
// shortcut the user's F8, and F8 pressed through fake input (which KWin
// grants this test program through its desktop entry) reaches the key
// source as a press and a release; a long hold, which KWin repeats, is one
// press.

#include "platform/kde/KWinFakeInput.h"
#include "platform/portal/PortalGlobalShortcuts.h"
#include "platform/wayland/WaylandConnection.h"

#include "AwaitWithWatchdog.h"
#include "KWinServer.h"

#include <QCoreApplication>
#include <QTest>

#include <linux/input-event-codes.h>

#include <memory>

using namespace tolka;
using namespace tolka::test;
using namespace std::chrono_literals;

class KWinPortalShortcutsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString error =
                m_kwin.start({QCoreApplication::applicationFilePath()}, SessionBus::Activation::Installed);
            !error.isEmpty())
            QFAIL(qPrintable(error));
        QString error;
        m_connection = wayland::WaylandConnection::connectTo(m_kwin.socketPath(), &error);
        QVERIFY2(m_connection, qPrintable(error));
        m_keys = std::make_unique<kde::KWinFakeInput>(*m_connection);
        QTRY_VERIFY_WITH_TIMEOUT(m_keys->isReady(), 10000);

        m_shortcuts = std::make_unique<portal::PortalGlobalShortcuts>(QDBusConnection::sessionBus(),
                                                                      portal::PortalGlobalShortcuts::Options{
                                                                          QStringLiteral("F8")});
        const auto outcome = awaitWithWatchdog(m_shortcuts->open(), 60s);
        QVERIFY(outcome.finished && outcome.value);
        QVERIFY2(outcome.value->works, qPrintable(outcome.value->reason + QStringLiteral("\n") + m_kwin.log()));
        m_source = m_shortcuts->makeKeySource();
        QVERIFY(m_source->start([this](HotkeyEdge edge) { m_edges << (edge == HotkeyEdge::Pressed ? "down" : "up"); })
                    .works);
    }
    void cleanupTestCase()
    {
        m_source.reset();
        m_shortcuts.reset();
        m_keys.reset();
        m_connection.reset();
        m_kwin.stop();
    }
    void init() { m_edges.clear(); }

    void holds_data()
    {
        QTest::addColumn<int>("holdMs");
        QTest::newRow("short press") << 200;
        QTest::newRow("long hold, repeated by KWin") << 1500;
    }
    void holds()
    {
        QFETCH(int, holdMs);
        m_keys->sendKey(KEY_F8, true);
        QTRY_COMPARE_WITH_TIMEOUT(m_edges, QStringList{"down"}, 5000);
        QTest::qWait(holdMs);
        QCOMPARE(m_edges, QStringList{"down"});
        m_keys->sendKey(KEY_F8, false);
        QTRY_COMPARE_WITH_TIMEOUT(m_edges, (QStringList{"down", "up"}), 5000);
        QTest::qWait(200);
        QCOMPARE(m_edges, (QStringList{"down", "up"}));
    }

private:
    KWinServer m_kwin;
    std::unique_ptr<wayland::WaylandConnection> m_connection;
    std::unique_ptr<kde::KWinFakeInput> m_keys;
    std::unique_ptr<portal::PortalGlobalShortcuts> m_shortcuts;
    std::unique_ptr<KeySource> m_source;
    QStringList m_edges;
};

QTEST_GUILESS_MAIN(KWinPortalShortcutsTest)
#include "test_kwin_portal_shortcuts.moc"
