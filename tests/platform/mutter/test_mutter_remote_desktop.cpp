// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The clipboard and paste keystroke through Mutter's remote-desktop
// interface, under a private headless Mutter. The user's earlier clipboard
// is owned by a second session (on a bus connection of its own, so Mutter
// sees another client), and the paste target is a Wayland GTK entry
// (zenity), which prints what it holds when Enter is pressed. The whole
// insertion runs as the app runs it: snapshot, offer, Ctrl+V, restore once
// the text has been fetched. Built twice: on bare Mutter, and on GNOME
// Shell (TOLKA_TEST_GNOME_SHELL), which hands every key to IBus first.

#include "platform/mutter/MutterClipboard.h"
#include "platform/mutter/MutterPasteKeystroke.h"
#include "platform/mutter/MutterRemoteDesktop.h"

#include "insertion/ClipboardPasteInsertionService.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandKeymap.h"

#include "AwaitWithWatchdog.h"
#include "MutterServer.h"
#include "ProcessStop.h"
#include "SessionBus.h"

#define XK_MISCELLANY
#include <X11/keysymdef.h>
#include <QDBusConnection>
#include <QScopeGuard>
#include <QTest>

#include <memory>

using namespace tolka;
using namespace tolka::mutter;
using namespace tolka::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(tolka::ClipboardSnapshot)

namespace {

constexpr uint32_t returnKeysym = XK_Return;

#ifdef TOLKA_TEST_GNOME_SHELL
constexpr MutterServer::Compositor compositor = MutterServer::Compositor::GnomeShell;
#else
constexpr MutterServer::Compositor compositor = MutterServer::Compositor::Mutter;
#endif

MutterRemoteDesktop::State openDesktop(MutterRemoteDesktop &desktop)
{
    auto outcome = awaitWithWatchdog(desktop.open(), 20s);
    if (!outcome.finished || !outcome.value)
        return {false, QStringLiteral("open() did not finish")};
    return *outcome.value;
}

QByteArray pngBytes()
{
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 70000; ++i)
        bytes.append(char(i * 7 % 256));
    return bytes;
}

} // namespace

class MutterRemoteDesktopTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void withoutMutter()
    {
        SessionBus bus;
        QVERIFY(bus.start(SessionBus::Activation::None).isEmpty());
        {
            MutterRemoteDesktop desktop(QDBusConnection::connectToBus(bus.address(), QStringLiteral("no-mutter")));
            const auto state = openDesktop(desktop);
            QVERIFY(!state.works);
            QVERIFY2(state.reason.startsWith(
                         QLatin1String("Mutter's remote-desktop interface is not on the session bus")),
                     qPrintable(state.reason));
            MutterPasteKeystroke keystroke(std::shared_ptr<MutterRemoteDesktop>(&desktop, [](auto *) {}));
            QVERIFY(!keystroke.isTrusted());
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("no-mutter"));
    }

    void initTestCase()
    {
        if (const QString error = m_mutter.start(); !error.isEmpty())
            QFAIL(qPrintable(error));
    }
    void cleanupTestCase() { m_mutter.stop(); }

    void pasteIntoEntry_data()
    {
        QTest::addColumn<ClipboardSnapshot>("before");
        QTest::newRow("text clipboard comes back")
            << ClipboardSnapshot{{QStringLiteral("text/plain;charset=utf-8"), QByteArray("kept ünïcode")},
                                 {QStringLiteral("text/plain"), QByteArray("kept plain")}};
        QTest::newRow("image clipboard comes back byte-exact")
            << ClipboardSnapshot{{QStringLiteral("image/png"), pngBytes()}};
        QTest::newRow("empty clipboard stays empty") << ClipboardSnapshot{};
    }
    void pasteIntoEntry()
    {
        QFETCH(ClipboardSnapshot, before);
        // The user's own copy, owned by another client of Mutter.
        const QString otherName =
            QStringLiteral("other-client-%1").arg(QTest::currentDataTag()).remove(QLatin1Char(' '));
        auto other =
            std::make_unique<MutterRemoteDesktop>(QDBusConnection::connectToBus(m_mutter.busAddress(), otherName));
        QVERIFY2(openDesktop(*other).works, qPrintable(other->state().reason));

        auto desktop = std::make_shared<MutterRemoteDesktop>(
            QDBusConnection::connectToBus(m_mutter.busAddress(), QStringLiteral("app")));
        QVERIFY2(openDesktop(*desktop).works, qPrintable(desktop->state().reason));
        if (!before.isEmpty()) {
            other->setSelection(before);
            QTRY_COMPARE_WITH_TIMEOUT(desktop->selectionMimeTypes().size(), before.size(), 10000);
        } else {
            // Whatever an earlier row left, the clipboard is empty now.
            other->setSelection({{QStringLiteral("text/plain"), QByteArray("x")}});
            QTRY_VERIFY_WITH_TIMEOUT(!desktop->selectionMimeTypes().isEmpty(), 10000);
            other->setSelection({});
            QTRY_VERIFY_WITH_TIMEOUT(desktop->selectionMimeTypes().isEmpty(), 10000);
            const auto empty = awaitWithWatchdog(MutterClipboard(desktop).snapshot(), 10s);
            QVERIFY(empty.finished && empty.value && empty.value->isEmpty());
        }

        auto entry = m_mutter.clientProcess(QStringLiteral("zenity"),
                                            {QStringLiteral("--entry"), QStringLiteral("--title=target")});
        entry->start();
        QVERIFY(entry->waitForStarted(10000));
        // The new window takes the focus once mapped; GTK needs a moment.
        QTest::qWait(1500);

        // The other client answers from this process, through Mutter: on a
        // loaded machine that can take longer than the app's own bound.
        auto clipboard = std::make_shared<MutterClipboard>(desktop, std::chrono::seconds(5));
        auto keystroke = std::make_shared<MutterPasteKeystroke>(desktop);
        QVERIFY(keystroke->isTrusted());
        ClipboardPasteInsertionService insertion(clipboard, keystroke);
        const QString text = QStringLiteral("dictated on GNOME");
        QVERIFY(awaitWithWatchdog(insertion.insert(text), 20s).finished);

        desktop->sendKeysym(returnKeysym, true);
        desktop->sendKeysym(returnKeysym, false);
        QTRY_VERIFY_WITH_TIMEOUT(entry->state() == QProcess::NotRunning, 10000);
        QCOMPARE(QString::fromUtf8(entry->readAllStandardOutput()).trimmed(), text);

        // What the other client sees now is what it had before.
        if (before.isEmpty()) {
            // Nothing to paste, and in particular not the dictation, which
            // Mutter's clipboard manager keeps a copy of.
            QTRY_VERIFY_WITH_TIMEOUT(other->selectionMimeTypes().isEmpty() && desktop->ownsSelection(), 10000);
            QTest::qWait(300);
            QCOMPARE(other->selectionMimeTypes(), QStringList());
            const auto text =
                awaitWithWatchdog(other->readSelection(QStringLiteral("text/plain;charset=utf-8"), 1s), 10s);
            QVERIFY(text.finished && text.value && !*text.value);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(other->selectionMimeTypes().size(), before.size(), 10000);
            for (const ClipboardTarget &target : std::as_const(before)) {
                const auto read = awaitWithWatchdog(other->readSelection(target.name, 2s), 10s);
                QVERIFY(read.finished && read.value && *read.value);
                QCOMPARE(**read.value, target.data);
            }
        }
        other.reset();
        desktop.reset();
        QDBusConnection::disconnectFromBus(otherName);
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
    }

    // Every chord of the paste table goes out as keysyms, modifiers
    // included: a GTK entry pastes the clipboard on Shift+Insert as well as
    // on Ctrl+V (Insert alone only toggles overwriting), and not on
    // Ctrl+Alt+V (which without its Alt would be Ctrl+V).
    void chordAsKeysyms_data()
    {
        QTest::addColumn<PasteChord>("chord");
        QTest::addColumn<bool>("pastes");
        QTest::newRow("Ctrl+V") << PasteChord::ControlV << true;
        QTest::newRow("Shift+Insert") << PasteChord::ShiftInsert << true;
        QTest::newRow("Ctrl+Alt+V is no paste in an entry") << PasteChord::ControlAltV << false;
    }
    void chordAsKeysyms()
    {
        QFETCH(PasteChord, chord);
        QFETCH(bool, pastes);
        auto desktop = std::make_shared<MutterRemoteDesktop>(
            QDBusConnection::connectToBus(m_mutter.busAddress(), QStringLiteral("app-chord")));
        auto disconnect = qScopeGuard([&] {
            desktop.reset();
            QDBusConnection::disconnectFromBus(QStringLiteral("app-chord"));
        });
        QVERIFY2(openDesktop(*desktop).works, qPrintable(desktop->state().reason));
        auto entry = m_mutter.clientProcess(QStringLiteral("zenity"),
                                            {QStringLiteral("--entry"), QStringLiteral("--title=target")});
        entry->start();
        QVERIFY(entry->waitForStarted(10000));
        auto stopEntry = qScopeGuard([&] { stopProcess(*entry); });
        // The new window takes the focus once mapped; GTK needs a moment.
        QTest::qWait(1500);
        // Set while the entry has the focus, as an insertion does.
        const QString text = QStringLiteral("pasted with ") + describeChord(chord);
        desktop->setSelection({{QStringLiteral("text/plain;charset=utf-8"), text.toUtf8()}});
        QTRY_VERIFY_WITH_TIMEOUT(desktop->ownsSelection(), 10000);
        QVERIFY(desktop->postPaste(chord));
        // GTK may have read the new selection before the keystroke and
        // pastes from that copy, so no transfer marks the paste; Return
        // waits for GTK to have inserted the text.
        QTest::qWait(1000);
        desktop->sendKeysym(returnKeysym, true);
        desktop->sendKeysym(returnKeysym, false);
        QTRY_VERIFY_WITH_TIMEOUT(entry->state() == QProcess::NotRunning, 10000);
        QCOMPARE(QString::fromUtf8(entry->readAllStandardOutput()).trimmed(), pastes ? text : QString());
    }

    // Mutter's clipboard manager reads every new text selection at once, to
    // keep it after its owner quits. That read is no paste: counted as one,
    // the clipboard would be restored before the target had the text.
    void clipboardManagerReadIsNoPaste()
    {
        auto desktop = std::make_shared<MutterRemoteDesktop>(
            QDBusConnection::connectToBus(m_mutter.busAddress(), QStringLiteral("app-manager")));
        QVERIFY(openDesktop(*desktop).works);
        MutterClipboard clipboard(desktop);
        int served = 0;
        int fetched = 0;
        connect(desktop.get(), &MutterRemoteDesktop::selectionServed, this, [&] { ++served; });
        connect(&clipboard, &Clipboard::contentsFetched, this, [&] { ++fetched; });
        clipboard.offerText(QStringLiteral("dictated"));
        QTRY_VERIFY_WITH_TIMEOUT(served > 0, 10000);
        QTest::qWait(200);
        QCOMPARE(fetched, 0);
        desktop.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("app-manager"));
    }

    // Someone who copies while the dictated text is on the clipboard keeps
    // their copy: the session no longer owns the contents.
    void newerCopyIsNotOurs()
    {
        auto other = std::make_unique<MutterRemoteDesktop>(
            QDBusConnection::connectToBus(m_mutter.busAddress(), QStringLiteral("other-newer")));
        auto desktop = std::make_shared<MutterRemoteDesktop>(
            QDBusConnection::connectToBus(m_mutter.busAddress(), QStringLiteral("app-newer")));
        QVERIFY(openDesktop(*other).works);
        QVERIFY(openDesktop(*desktop).works);
        MutterClipboard clipboard(desktop);
        clipboard.offerText(QStringLiteral("dictated"));
        QVERIFY(clipboard.ownsContents());
        // Mutter confirms our selection before the newer one arrives.
        QTest::qWait(200);
        QVERIFY(clipboard.ownsContents());
        other->setSelection({{QStringLiteral("text/plain"), QByteArray("newer")}});
        QTRY_VERIFY_WITH_TIMEOUT(!clipboard.ownsContents(), 10000);
        const auto snapshot = awaitWithWatchdog(clipboard.snapshot(), 10s);
        QVERIFY(snapshot.finished && snapshot.value);
        QCOMPARE(*snapshot.value, (ClipboardSnapshot{{QStringLiteral("text/plain"), QByteArray("newer")}}));
        other.reset();
        desktop.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("other-newer"));
        QDBusConnection::disconnectFromBus(QStringLiteral("app-newer"));
    }

    // GNOME Shell makes the keymap from the user's input sources, one layout
    // group each and the locale's layout last, and Mutter drops a keysym the
    // active group lacks: Ctrl+V
    // must paste under each, Russian included, where v is on no key of the
    // active group. The first source is the active one.
    void chordUnderLayouts_data()
    {
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QString>("firstGroup");
        QTest::newRow("us dvorak") << QStringList{QStringLiteral("us+dvorak")} << QStringLiteral("English (Dvorak)");
        QTest::newRow("de") << QStringList{QStringLiteral("de")} << QStringLiteral("German");
        QTest::newRow("fr") << QStringList{QStringLiteral("fr")} << QStringLiteral("French");
        QTest::newRow("ru+us, Russian active")
            << QStringList{QStringLiteral("ru"), QStringLiteral("us")} << QStringLiteral("Russian");
        QTest::newRow("us+ru, US active")
            << QStringList{QStringLiteral("us"), QStringLiteral("ru")} << QStringLiteral("English (US)");
    }
    void chordUnderLayouts()
    {
        QFETCH(QStringList, sources);
        QFETCH(QString, firstGroup);
        if (compositor != MutterServer::Compositor::GnomeShell)
            QSKIP("bare Mutter keeps its one keymap; the GNOME Shell build of this test switches layouts");
        const auto setSources = [this](const QStringList &layouts) {
            QStringList entries;
            for (const QString &layout : layouts)
                entries.append(QStringLiteral("('xkb', '%1')").arg(layout));
            return m_mutter.gsettings({QStringLiteral("set"), QStringLiteral("org.gnome.desktop.input-sources"),
                                       QStringLiteral("sources"),
                                       QLatin1Char('[') + entries.join(QStringLiteral(", ")) + QLatin1Char(']')});
        };
        auto backToUs = qScopeGuard([&] { setSources({QStringLiteral("us")}); });
        QString error;
        std::unique_ptr<wayland::WaylandConnection> connection =
            wayland::WaylandConnection::connectTo(m_mutter.socketPath(), &error);
        QVERIFY2(connection, qPrintable(error));
        auto keymap = std::make_shared<wayland::WaylandKeymap>(*connection);
        // The session's virtual keyboard is the seat's keyboard here; the
        // keymap asks for it once the seat has it.
        auto desktop = std::make_shared<MutterRemoteDesktop>(
            QDBusConnection::connectToBus(m_mutter.busAddress(), QStringLiteral("app-layouts")));
        auto disconnect = qScopeGuard([&] {
            desktop.reset();
            QDBusConnection::disconnectFromBus(QStringLiteral("app-layouts"));
        });
        desktop->setKeymap(keymap);
        QVERIFY2(openDesktop(*desktop).works, qPrintable(desktop->state().reason));
        const auto layoutsNow = [&] {
            QStringList names;
            if (xkb_keymap *current = keymap->keymap()) {
                for (xkb_layout_index_t group = 0; group < xkb_keymap_num_layouts(current); ++group)
                    names.append(QString::fromUtf8(xkb_keymap_layout_get_name(current, group)));
            }
            return names;
        };
        // A round trip in an event loop of its own, which sends the requests.
        QVERIFY(awaitWithWatchdog(connection->roundTrip(5s), 10s).value.value_or(false));
        QTRY_VERIFY_WITH_TIMEOUT(keymap->keymap(), 10000);
        // The first alone, then all: GNOME Shell keeps the source that was
        // active when it is still listed.
        QCOMPARE(setSources({sources.constFirst()}), 0);
        QCOMPARE(setSources(sources), 0);
        // GNOME Shell adds the locale's layout (us here) as a last group.
        QTRY_VERIFY2_WITH_TIMEOUT(layoutsNow().size() > sources.size() && layoutsNow().constFirst() == firstGroup,
                                  qPrintable(layoutsNow().join(QLatin1Char('/'))), 10000);
        QVERIFY(connection->isAlive());

        auto entry = m_mutter.clientProcess(QStringLiteral("zenity"),
                                            {QStringLiteral("--entry"), QStringLiteral("--title=target")});
        entry->start();
        QVERIFY(entry->waitForStarted(10000));
        auto stopEntry = qScopeGuard([&] { stopProcess(*entry); });
        // The new window takes the focus once mapped; GTK needs a moment.
        QTest::qWait(1500);
        const QString text = QStringLiteral("pasted under ") + sources.join(QLatin1Char('+'));
        desktop->setSelection({{QStringLiteral("text/plain;charset=utf-8"), text.toUtf8()}});
        QTRY_VERIFY_WITH_TIMEOUT(desktop->ownsSelection(), 10000);
        QVERIFY(desktop->postPaste(PasteChord::ControlV));
        // As in chordAsKeysyms: Return once GTK has inserted the text.
        QTest::qWait(1000);
        desktop->sendKeysym(returnKeysym, true);
        desktop->sendKeysym(returnKeysym, false);
        QTRY_VERIFY_WITH_TIMEOUT(entry->state() == QProcess::NotRunning, 10000);
        QCOMPARE(QString::fromUtf8(entry->readAllStandardOutput()).trimmed(), text);
    }

private:
    MutterServer m_mutter{compositor};
};

QTEST_GUILESS_MAIN(MutterRemoteDesktopTest)
#include "test_mutter_remote_desktop.moc"
