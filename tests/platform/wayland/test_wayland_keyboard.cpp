// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The virtual keyboard and the focused-toplevel tracker against sway
// headless, with a GTK entry on Wayland as the paste target, and the
// long-lived key client the hotkey tests hold keys with.

#include "ProcessStop.h"
#include "SwayServer.h"

#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandDataControlClipboard.h"
#include "platform/wayland/WaylandToplevelTracker.h"
#include "platform/wayland/WaylandVirtualKeyboard.h"

#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <linux/input-event-codes.h>

using namespace tolka::wayland;
using tolka::PasteChord;
using tolka::test::SwayServer;

// QTest carries data columns in QVariant, so the type needs this for addColumn and QFETCH. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(tolka::PasteChord)

namespace {

// A missing file reads as empty. The tests poll the log before sway has created it, so that must
// not be an error.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Sends keys to sway and looks at what comes out at the far end: the text a GTK dialog prints, or
// the lines that sway's key bindings append to a log. Compositor, connection, keyboard, tracker
// and clipboard are made once and shared, so a key left held or a log left over would reach the
// next case. Cases that use the log therefore delete it first and then poll it, because sway runs
// the bindings' commands in processes of their own.
class TestWaylandKeyboard : public QObject {
    Q_OBJECT

private:
    SwayServer m_sway;
    std::unique_ptr<WaylandConnection> m_connection;
    std::unique_ptr<WaylandVirtualKeyboard> m_keyboard;
    std::unique_ptr<WaylandToplevelTracker> m_toplevels;
    std::unique_ptr<WaylandDataControlClipboard> m_clipboard;

    // The same file as @SCRATCH@/keys in the bindings given to sway in initTestCase().
    QString keysLog() const { return m_sway.scratchDir() + QStringLiteral("/keys"); }

    // Starts the key client and waits for its keyboard.
    std::unique_ptr<QProcess> startKeyClient()
    {
        const QString program = m_sway.stageExecutable(QStringLiteral(TOLKA_WAYLAND_KEY_CLIENT));
        if (program.isEmpty())
            return nullptr;
        auto client = m_sway.clientProcess(program, {});
        client->start();
        // The client prints "ready" when it can take commands. Any failure gives null, which the
        // callers check.
        if (!client->waitForStarted(5000) || !awaitLine(*client, "ready"))
            return nullptr;
        return client;
    }

    // Takes one whole line at each poll and drops those that do not match, so earlier output does
    // not get in the way, but a dropped line cannot be awaited later.
    static bool awaitLine(QProcess &process, const QByteArray &line)
    {
        return QTest::qWaitFor(
            [&] {
                if (!process.canReadLine())
                    return false;
                return process.readLine().trimmed() == line;
            },
            10000);
    }

    // One command to a line, each answered with "ok" before the next is sent. The "ok" comes from
    // the client, not from sway, so the effect on the log still has to be waited for.
    static bool command(QProcess &client, const QByteArray &line)
    {
        client.write(line + '\n');
        return awaitLine(client, "ok");
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("zenity")).isEmpty())
            QFAIL("zenity is not installed; run scripts/install-deps.sh --test");
        // F8 bindings as a user would write them, logging each edge.
        const QString error =
            m_sway.start(QStringLiteral("bindsym --no-repeat F8 exec sh -c 'echo down >> @SCRATCH@/keys'\n"
                                        "bindsym --release F8 exec sh -c 'echo up >> @SCRATCH@/keys'\n"
                                        "bindsym Ctrl+Shift+v exec sh -c 'echo ctrl-shift-v >> @SCRATCH@/keys'\n"
                                        "bindsym Shift+Insert exec sh -c 'echo shift-insert >> @SCRATCH@/keys'\n"
                                        "bindsym Ctrl+Mod1+v exec sh -c 'echo ctrl-alt-v >> @SCRATCH@/keys'"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QString connectError;
        m_connection = WaylandConnection::connectTo(m_sway.socketPath(), &connectError);
        QVERIFY2(m_connection, qPrintable(connectError));
        // Made at once and kept, as the app does, so the seat has a keyboard
        // before the target starts.
        m_keyboard = std::make_unique<WaylandVirtualKeyboard>(*m_connection);
        m_toplevels = std::make_unique<WaylandToplevelTracker>(*m_connection);
        m_clipboard = std::make_unique<WaylandDataControlClipboard>(*m_connection);
        // Waits for any outcome, not just for success, so a keyboard that failed is reported at
        // once with its reason instead of after the full 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(m_keyboard->state() != WaylandVirtualKeyboard::State::Pending, 10000);
        QVERIFY2(m_keyboard->isReady(), qPrintable(m_keyboard->reason()));
        QVERIFY(m_toplevels->isAvailable());
        QVERIFY(m_clipboard->isAvailable());
    }

    void cleanupTestCase()
    {
        // Everything made on the connection goes before it, and the compositor goes last.
        m_clipboard.reset();
        m_toplevels.reset();
        m_keyboard.reset();
        m_connection.reset();
        m_sway.stop();
    }

    // The complete paste as the application does it: the text is offered, the chord is sent to the
    // focused window, and that window fetches the text from us.
    void ctrlVPastesIntoAGtkEntry()
    {
        auto target = m_sway.clientProcess(QStringLiteral("zenity"),
                                           {QStringLiteral("--entry"), QStringLiteral("--title=Paste target")});
        target->start();
        QVERIFY(target->waitForStarted(5000));
        // Ends the dialog when a check fails; on success it has closed by then.
        auto stopTarget = qScopeGuard([&] { tolka::test::stopProcess(*target); });

        // The entry's window is the focused toplevel, and its app_id is
        // what the terminal choice will read.
        QTRY_COMPARE_WITH_TIMEOUT(m_toplevels->focusedAppId(), QStringLiteral("zenity"), 20000);
        QCOMPARE(m_toplevels->focusedTitle(), QStringLiteral("Paste target"));

        // The check mark shows that the text came by way of the clipboard and was not typed out as
        // keys.
        const QString text = QStringLiteral("pasted through a virtual keyboard ✓");
        QSignalSpy sent(m_clipboard.get(), &WaylandDataControlClipboard::textSent);
        // Offered before the chord, because the entry asks for the clipboard as soon as it sees
        // the key.
        m_clipboard->offerText(text);
        QVERIFY(m_keyboard->postPaste(PasteChord::ControlV));
        // The entry fetches the text asynchronously. Enter sent before the transfer could close
        // the dialog while it is still empty.
        QTRY_VERIFY_WITH_TIMEOUT(!sent.isEmpty(), 10000);

        // Enter accepts the dialog, which prints the entry's text.
        QVERIFY(m_keyboard->sendKey(KEY_ENTER, true));
        // The keyboard is shared by the cases, so a key left down would stay held for those that
        // follow.
        QVERIFY(m_keyboard->sendKey(KEY_ENTER, false));
        QTRY_VERIFY_WITH_TIMEOUT(target->state() == QProcess::NotRunning, 10000);
        QCOMPARE(target->exitCode(), 0);
        QCOMPARE(QString::fromUtf8(target->readAllStandardOutput()).trimmed(), text);
        // With the only window closed, the tracker must forget it and not go on naming the last
        // one.
        QTRY_COMPARE_WITH_TIMEOUT(m_toplevels->focusedAppId(), QString(), 5000);
    }

    void chordCarriesItsModifiers_data()
    {
        QTest::addColumn<PasteChord>("chord");
        // The line that sway's binding for the chord appends to the log, with its newline.
        QTest::addColumn<QByteArray>("binding");
        QTest::newRow("terminal: Ctrl+Shift+V") << PasteChord::ControlShiftV << QByteArrayLiteral("ctrl-shift-v\n");
        QTest::newRow("xterm and Emacs: Shift+Insert")
            << PasteChord::ShiftInsert << QByteArrayLiteral("shift-insert\n");
        QTest::newRow("rxvt-unicode: Ctrl+Alt+V") << PasteChord::ControlAltV << QByteArrayLiteral("ctrl-alt-v\n");
    }
    void chordCarriesItsModifiers()
    {
        QFETCH(PasteChord, chord);
        QFETCH(QByteArray, binding);
        // Sway's binding matches only with every modifier in the keyboard's
        // modifier state, which key events alone do not set.
        QFile::remove(keysLog());
        QVERIFY(m_keyboard->postPaste(chord));
        // Compares the whole log, so a chord that set off a different binding does not pass.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(keysLog()), binding, 5000);
    }

    void keyClientHoldsAKeyUntilTold()
    {
        QFile::remove(keysLog());
        auto client = startKeyClient();
        QVERIFY(client);
        auto stopClient = qScopeGuard([&] { tolka::test::stopProcess(*client); });

        // KEY_F8 is 66, so the client gets "down 66". The call takes a plain evdev code, as
        // sendKey() does above.
        QVERIFY(command(*client, "down " + QByteArray::number(KEY_F8)));
        QTRY_COMPARE_WITH_TIMEOUT(readFile(keysLog()), QByteArrayLiteral("down\n"), 5000);
        // Held: no key repeat and no release while the hold lasts.
        QTest::qWait(400);
        // Looks a second time after the 400 ms, since the wait above ended at the first match and
        // would miss a later line.
        QCOMPARE(readFile(keysLog()), QByteArrayLiteral("down\n"));
        QVERIFY(command(*client, "up " + QByteArray::number(KEY_F8)));
        QTRY_COMPARE_WITH_TIMEOUT(readFile(keysLog()), QByteArrayLiteral("down\nup\n"), 5000);
    }

    // No "up" is ever sent here: the release has to come from the client's going away.
    void keyClientThatExitsReleasesItsKeys()
    {
        QFile::remove(keysLog());
        auto client = startKeyClient();
        QVERIFY(client);
        QVERIFY(command(*client, "down " + QByteArray::number(KEY_F8)));
        QTRY_COMPARE_WITH_TIMEOUT(readFile(keysLog()), QByteArrayLiteral("down\n"), 5000);
        // The client reads its commands from standard input, and the end of that input makes it
        // exit.
        client->closeWriteChannel();
        QVERIFY(client->waitForFinished(5000));
        // The second line shows that sway released the key itself, so a client that ends early
        // leaves nothing held.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(keysLog()), QByteArrayLiteral("down\nup\n"), 5000);
    }
};

QTEST_GUILESS_MAIN(TestWaylandKeyboard)
#include "test_wayland_keyboard.moc"
