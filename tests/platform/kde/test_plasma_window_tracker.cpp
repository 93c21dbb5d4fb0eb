// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The focused window from KWin's window management, under a private
// headless KWin: offered to this test program, which KWin's data folder has
// a desktop entry for, and to no other. Each Wayland window that takes the
// focus (a GTK entry, then Konsole) is named by its app id, the paste
// keystroke names it as the focused application, and a terminal gets
// Ctrl+Shift+V; when the terminal closes the focus goes back to the entry.

#include "platform/kde/KWinFakeInput.h"
#include "platform/kde/KWinFakeInputPasteKeystroke.h"
#include "platform/kde/PlasmaWindowTracker.h"
#include "platform/wayland/WaylandConnection.h"

#include "KWinServer.h"
#include "ProcessStop.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace tolka;
using namespace tolka::kde;
using namespace tolka::test;

class PlasmaWindowTrackerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *program : {"zenity", "konsole"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QFAIL(qPrintable(QStringLiteral("%1 is not installed; run scripts/install-deps.sh --test")
                                     .arg(QString::fromLatin1(program))));
        }
        if (const QString error = m_kwin.start({QCoreApplication::applicationFilePath()}); !error.isEmpty())
            QFAIL(qPrintable(error));
        QString error;
        m_connection = wayland::WaylandConnection::connectTo(m_kwin.socketPath(), &error);
        QVERIFY2(m_connection, qPrintable(error));
    }
    void cleanupTestCase()
    {
        m_connection.reset();
        m_kwin.stop();
    }

    void offeredOnlyToTheEntrysProgram()
    {
        PlasmaWindowTracker windows(*m_connection);
        QTRY_COMPARE_WITH_TIMEOUT(windows.state(), PlasmaWindowTracker::State::Ready, 10000);
        QVERIFY(windows.reason().isEmpty());

        auto probe = m_kwin.clientProcess(QStringLiteral(TOLKA_KWIN_FAKE_INPUT_PROBE), {QStringLiteral("windows")});
        probe->start();
        QVERIFY(probe->waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(probe->state() == QProcess::NotRunning, 15000);
        QCOMPARE(probe->readAllStandardOutput().trimmed(), QByteArray("NotOffered"));
    }

    void followsTheFocus()
    {
        PlasmaWindowTracker windows(*m_connection);
        QTRY_VERIFY_WITH_TIMEOUT(windows.isReady(), 10000);
        KWinFakeInput fakeInput(*m_connection);
        QTRY_VERIFY_WITH_TIMEOUT(fakeInput.isReady(), 10000);
        KWinFakeInputPasteKeystroke keystroke(fakeInput, &windows);
        QSignalSpy changes(&windows, &PlasmaWindowTracker::focusedAppIdChanged);
        // Nothing is open: the desktop has the focus.
        QVERIFY(QCoro::waitFor(m_connection->roundTrip()));
        QCOMPARE(windows.focusedAppId(), QString());
        QCOMPARE(keystroke.focusedApplication(), QStringList());

        auto entry = m_kwin.clientProcess(QStringLiteral("zenity"), {QStringLiteral("--entry")});
        entry->start();
        QVERIFY(entry->waitForStarted(10000));
        auto stopEntry = qScopeGuard([&] { stopProcess(*entry); });
        QTRY_COMPARE_WITH_TIMEOUT(windows.focusedAppId(), QStringLiteral("zenity"), 10000);
        QCOMPARE(keystroke.focusedApplication(), QStringList{QStringLiteral("zenity")});
        QCOMPARE(pasteMethodFor(keystroke.focusedApplication()).chord, PasteChord::ControlV);

        auto terminal = m_kwin.clientProcess(QStringLiteral("konsole"),
                                             {QStringLiteral("-e"), QStringLiteral("sleep"), QStringLiteral("60")});
        terminal->start();
        QVERIFY(terminal->waitForStarted(10000));
        auto stopTerminal = qScopeGuard([&] { stopProcess(*terminal); });
        QTRY_COMPARE_WITH_TIMEOUT(windows.focusedAppId(), QStringLiteral("org.kde.konsole"), 10000);
        QCOMPARE(pasteMethodFor(keystroke.focusedApplication()).chord, PasteChord::ControlShiftV);

        // The closed window's object is let go, and KWin gives the focus
        // back to the entry.
        stopProcess(*terminal);
        QTRY_COMPARE_WITH_TIMEOUT(windows.focusedAppId(), QStringLiteral("zenity"), 10000);
        QVERIFY(changes.size() >= 3);
        QCOMPARE(changes.last().first().toString(), QStringLiteral("zenity"));
    }

private:
    KWinServer m_kwin;
    std::unique_ptr<wayland::WaylandConnection> m_connection;
};

QTEST_GUILESS_MAIN(PlasmaWindowTrackerTest)
#include "test_plasma_window_tracker.moc"
