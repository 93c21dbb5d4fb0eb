// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// KWin's fake input under a private headless KWin: offered to this test
// program, which KWin's data folder has a desktop entry for, and to no
// other; Ctrl+V through it pastes the clipboard into a Wayland GTK entry
// (zenity), which prints what it holds when Enter is pressed, and each
// chord reaches an application that pastes with it.

#include "platform/kde/KWinFakeInput.h"
#include "platform/kde/KWinFakeInputPasteKeystroke.h"
#include "platform/kde/PlasmaWindowTracker.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandDataControlClipboard.h"

#include "AwaitWithWatchdog.h"
#include "KWinServer.h"
#include "ProcessStop.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTest>

#include <linux/input-event-codes.h>

#include <memory>

using namespace tolka;
using namespace tolka::kde;
using namespace tolka::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(tolka::PasteChord)

class KWinFakeInputTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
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
        KWinFakeInput fakeInput(*m_connection);
        QTRY_COMPARE_WITH_TIMEOUT(fakeInput.state(), KWinFakeInput::State::Ready, 10000);
        QVERIFY(fakeInput.reason().isEmpty());

        auto probe = m_kwin.clientProcess(QStringLiteral(TOLKA_KWIN_FAKE_INPUT_PROBE), {});
        probe->start();
        QVERIFY(probe->waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(probe->state() == QProcess::NotRunning, 15000);
        QCOMPARE(probe->readAllStandardOutput().trimmed(), QByteArray("NotOffered"));
    }

    void pasteLandsInEntry()
    {
        KWinFakeInput fakeInput(*m_connection);
        QTRY_VERIFY_WITH_TIMEOUT(fakeInput.isReady(), 10000);
        KWinFakeInputPasteKeystroke keystroke(fakeInput);
        QVERIFY(keystroke.isTrusted());
        QVERIFY(!keystroke.modifiersHeld());

        // The clipboard goes through data-control, which KWin 5.27 offers.
        wayland::WaylandDataControlClipboard clipboard(*m_connection);
        QTRY_VERIFY_WITH_TIMEOUT(clipboard.isAvailable(), 10000);
        const QString text = QStringLiteral("dictated on KDE");
        clipboard.offerText(text);

        auto entry = m_kwin.clientProcess(QStringLiteral("zenity"),
                                          {QStringLiteral("--entry"), QStringLiteral("--title=target")});
        entry->start();
        QVERIFY(entry->waitForStarted(10000));
        // The new window takes the focus once mapped; GTK needs a moment.
        QTest::qWait(1500);

        auto fetched = clipboard.textFetched(3s);
        keystroke.postPaste(PasteChord::ControlV);
        const auto outcome = awaitWithWatchdog(std::move(fetched), 10s);
        QVERIFY(outcome.finished && outcome.value);
        QVERIFY2(*outcome.value, "the entry did not fetch the text");

        fakeInput.sendKey(KEY_ENTER, true);
        fakeInput.sendKey(KEY_ENTER, false);
        QTRY_VERIFY_WITH_TIMEOUT(entry->state() == QProcess::NotRunning, 10000);
        QCOMPARE(QString::fromUtf8(entry->readAllStandardOutput()).trimmed(), text);
    }

    // Each chord fake input sends is one the focused application pastes
    // with: the keys and modifiers are the right evdev codes, in order.
    void chordPastes_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("appId");
        QTest::addColumn<PasteChord>("chord");
        const QStringList entry{QStringLiteral("--entry")};
        QTest::newRow("Ctrl+V into a GTK entry") << "zenity" << entry << "zenity" << PasteChord::ControlV;
        QTest::newRow("Shift+Insert into a GTK entry") << "zenity" << entry << "zenity" << PasteChord::ShiftInsert;
        QTest::newRow("Ctrl+Shift+V into Konsole")
            << "konsole" << QStringList{QStringLiteral("-e"), QStringLiteral("sleep"), QStringLiteral("60")}
            << "org.kde.konsole" << PasteChord::ControlShiftV;
    }
    void chordPastes()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, appId);
        QFETCH(PasteChord, chord);
        KWinFakeInput fakeInput(*m_connection);
        PlasmaWindowTracker windows(*m_connection);
        QTRY_VERIFY_WITH_TIMEOUT(fakeInput.isReady() && windows.isReady(), 10000);
        KWinFakeInputPasteKeystroke keystroke(fakeInput, &windows);
        wayland::WaylandDataControlClipboard clipboard(*m_connection);
        QTRY_VERIFY_WITH_TIMEOUT(clipboard.isAvailable(), 10000);
        clipboard.offerText(QStringLiteral("chord"));

        auto target = m_kwin.clientProcess(program, arguments);
        target->start();
        QVERIFY(target->waitForStarted(10000));
        auto stopTarget = qScopeGuard([&] { stopProcess(*target); });
        QTRY_COMPARE_WITH_TIMEOUT(windows.focusedAppId(), appId, 10000);
        QCOMPARE(pasteMethodFor(keystroke.focusedApplication()).chord == PasteChord::ControlShiftV,
                 chord == PasteChord::ControlShiftV);
        // Mapped is not yet drawn and listening; GTK needs a moment.
        QTest::qWait(500);

        auto fetched = clipboard.textFetched(3s);
        keystroke.postPaste(chord);
        const auto outcome = awaitWithWatchdog(std::move(fetched), 10s);
        QVERIFY(outcome.finished && outcome.value);
        QVERIFY2(*outcome.value, "the application did not fetch the clipboard");
    }

private:
    KWinServer m_kwin;
    std::unique_ptr<wayland::WaylandConnection> m_connection;
};

QTEST_GUILESS_MAIN(KWinFakeInputTest)
#include "test_kwin_fake_input.moc"
