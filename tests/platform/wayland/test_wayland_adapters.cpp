// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The Wayland backend behind the domain's interfaces: which app_ids get the
// terminal chord, which compositor a session is and the binding lines for
// it, the readiness fact from the compositor's answers, and, against sway
// headless, the readiness check and the hotkey-held signal of the paste.

#include "SwayServer.h"

#include "platform/wayland/WaylandSession.h"
#include "platform/wayland/adapters/SessionChoice.h"
#include "insertion/PasteMethod.h"
#include "platform/wayland/adapters/WaylandDiagnostics.h"
#include "platform/wayland/adapters/WaylandPasteKeystroke.h"
#include "platform/wayland/adapters/WaylandReadinessBackend.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>

using namespace tolka;
using namespace tolka::wayland;
using tolka::test::SwayServer;

namespace {

// The sound side, answering at once; its paste fact is what the Wayland
// backend must replace.
class FixedBackend final : public ReadinessBackend {
public:
    // Finishes without ever suspending. Its paste fact says no, so a yes in the combined result
    // can only come from the Wayland side.
    QCoro::Task<ReadinessFacts> check() override
    {
        ReadinessFacts facts;
        facts.soundInput = SoundInput::Ready;
        facts.pasteKeystrokes = PasteKeystrokes::no(QStringLiteral("No X display"));
        co_return facts;
    }
    std::optional<QString> openSoundSettings() override
    {
        // The count shows that the call was passed on to this backend.
        ++opened;
        return std::nullopt;
    }
    int opened = 0;
};

// A backend that records which calls reached it.
class RecordingClipboard final : public Clipboard {
public:
    explicit RecordingClipboard(QString name) : m_name(std::move(name)) { }
    QCoro::Task<ClipboardSnapshot> snapshot() override
    {
        calls << QStringLiteral("snapshot");
        // The name given to the constructor comes back as the snapshot's data, so a test can read
        // from the result which backend answered.
        co_return ClipboardSnapshot{{QStringLiteral("text/plain"), m_name.toUtf8()}};
    }
    void offerText(const QString &) override { calls << QStringLiteral("offer"); }
    void restore(const ClipboardSnapshot &) override { calls << QStringLiteral("restore"); }
    // This answer and the one below are fixed and leave no entry in calls.
    bool ownsContents() override { return true; }
    QCoro::Task<bool> holdsExactly(QString) override { co_return false; }
    // Lets a test fire this backend's signal at a moment of its choosing.
    void fetched() { Q_EMIT contentsFetched(); }
    // Call names in the order they came in, so a test can compare a whole insertion at once.
    QStringList calls;

private:
    QString m_name;
};

// Counts pastes and, like RecordingClipboard, raises its signal on demand. It counts as trusted
// from the start, with no modifier held.
class RecordingKeystroke final : public PasteKeystroke {
public:
    bool isTrusted() override { return true; }
    bool modifiersHeld() override { return false; }
    QStringList focusedApplication() override { return {}; }
    void postPaste(tolka::PasteChord) override { ++posted; }
    void released() { Q_EMIT modifiersReleased(); }
    int posted = 0;
};

} // namespace

// All but the last test work on plain values or on the recording fakes above. Only underSway()
// needs a running compositor.
class TestWaylandAdapters : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void terminalAppIds_data()
    {
        QTest::addColumn<QString>("appId");
        QTest::addColumn<bool>("terminal");
        QTest::newRow("foot") << "foot" << true;
        QTest::newRow("foot's server-mode client") << "footclient" << true;
        QTest::newRow("GNOME Terminal's reverse-DNS id, any case") << "org.gnome.Terminal" << true;
        QTest::newRow("Alacritty, capitalised") << "Alacritty" << true;
        QTest::newRow("Konsole") << "org.kde.konsole" << true;
        QTest::newRow("a GTK dialog") << "zenity" << false;
        QTest::newRow("a name that only starts like a terminal") << "footnotes" << false;
        QTest::newRow("no focused toplevel") << "" << false;
    }

    void terminalAppIds()
    {
        QFETCH(QString, appId);
        QFETCH(bool, terminal);
        // Compared as a yes or no, so a row marked false accepts any chord other than
        // ControlShiftV. With no focused toplevel, the id passed in is an empty string.
        QCOMPARE(pasteMethodFor({appId}).chord == tolka::PasteChord::ControlShiftV, terminal);
    }

    // The first three columns are the hints a session gives about its compositor. The name and the
    // lines are expected separately, because a compositor can have a name and still no lines.
    void bindingLines_data()
    {
        QTest::addColumn<QString>("swaySocket");
        QTest::addColumn<QString>("hyprland");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("hotkey");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("lines");
        // Holding a key to talk needs one command on press and one on release. Without
        // --no-repeat, sway would run the press command again and again while the key is held.
        QTest::newRow("sway by XDG_CURRENT_DESKTOP") << ""
                                                     << ""
                                                     << "sway"
                                                     << "F8"
                                                     << "sway"
                                                     << QStringList{"bindsym --no-repeat F8 exec tolka hotkey press",
                                                                    "bindsym --release F8 exec tolka hotkey release"};
        // Here the socket alone decides, since the desktop name is empty. The hotkey fn is written
        // as XF86Fn, while names such as F8 and Control_R go into the lines unchanged.
        QTest::newRow("sway by its socket, the Fn key as its keysym")
            << "/run/user/1000/sway-ipc.sock"
            << ""
            << ""
            << "fn"
            << "sway"
            << QStringList{"bindsym --no-repeat XF86Fn exec tolka hotkey press",
                           "bindsym --release XF86Fn exec tolka hotkey release"};
        // In Hyprland's syntax bindr acts on release, and the empty field before the first comma
        // means no modifier.
        QTest::newRow("Hyprland by its signature, whatever the desktop says")
            << ""
            << "v0.34_1700000000"
            << "Hyprland"
            << "Control_R"
            << "Hyprland"
            << QStringList{"bind = , Control_R, exec, tolka hotkey press",
                           "bindr = , Control_R, exec, tolka hotkey release"};
        // The desktop name is still reported although no binding syntax is offered for it.
        QTest::newRow("another compositor: no lines to copy") << ""
                                                              << ""
                                                              << "river"
                                                              << "F8"
                                                              << "river" << QStringList{};
        QTest::newRow("nothing says which") << ""
                                            << ""
                                            << ""
                                            << "F8"
                                            << "" << QStringList{};
    }

    void bindingLines()
    {
        QFETCH(QString, swaySocket);
        QFETCH(QString, hyprland);
        QFETCH(QString, desktop);
        QFETCH(QString, hotkey);
        QFETCH(QString, name);
        QFETCH(QStringList, lines);
        const SessionEnvironment session{QStringLiteral("wayland-1"), swaySocket, hyprland, desktop};
        QCOMPARE(compositorName(session), name);
        // The lines depend only on what wlrCompositor() makes of the session and on the hotkey,
        // not on the name checked above.
        QCOMPARE(hotkeyBindingLines(wlrCompositor(session), hotkey), lines);
    }

    // An empty keyboardProblem means the virtual keyboard works; any text is the reason it doesn't
    // and has to reappear in the result.
    void pasteFact_data()
    {
        QTest::addColumn<QString>("keyboardProblem");
        QTest::addColumn<bool>("dataControl");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("reason");
        QTest::newRow("both offered") << "" << true << true << "";
        QTest::newRow("no virtual keyboard") << "the compositor offers no virtual keyboard" << true << false
                                             << "No virtual keyboard: the compositor offers no virtual keyboard";
        QTest::newRow("no data-control") << "" << false << false
                                         << "The compositor offers no clipboard access (wlr data-control)";
    }

    void pasteFact()
    {
        QFETCH(QString, keyboardProblem);
        QFETCH(bool, dataControl);
        QFETCH(bool, available);
        QFETCH(QString, reason);
        const PasteKeystrokes fact = waylandPasteKeystrokes(keyboardProblem, dataControl);
        QCOMPARE(fact.available, available);
        QCOMPARE(fact.reason, reason);
    }

    // One insertion never mixes the backends: the choice made at its first
    // call holds until the next insertion's, and only the chosen backend's
    // signals pass.
    void choiceHoldsForAWholeInsertion()
    {
        // Both choosers below read this variable by reference, so changing it in mid-test plays
        // the part of a compositor whose answer arrives late.
        bool useWayland = false;
        auto wayland = std::make_shared<RecordingClipboard>(QStringLiteral("wayland"));
        auto x11 = std::make_shared<RecordingClipboard>(QStringLiteral("x11"));
        // The Wayland backend comes first and is used when the function returns true. The test
        // keeps its own pointers to both fakes to see what reached them.
        ChosenClipboard clipboard([&] { return useWayland; }, wayland, x11);
        QSignalSpy fetched(&clipboard, &Clipboard::contentsFetched);

        // The snapshot opens an insertion, so the choice is made here, while useWayland is still
        // false.
        const ClipboardSnapshot first = QCoro::waitFor(clipboard.snapshot());
        QCOMPARE(first.value(0).data, QByteArray("x11"));
        useWayland = true; // the compositor answered meanwhile
        clipboard.offerText(QStringLiteral("dictated"));
        // The backend that was not chosen speaks up: its signal must be dropped, although the
        // function would now pick it.
        wayland->fetched();
        QCOMPARE(fetched.count(), 0);
        x11->fetched();
        QCOMPARE(fetched.count(), 1);
        clipboard.restore(first);
        // All three calls went to the X11 side, including the two made after useWayland had
        // changed.
        QCOMPARE(x11->calls, (QStringList{"snapshot", "offer", "restore"}));
        QVERIFY(wayland->calls.isEmpty());

        // A second snapshot begins a new insertion, so the function is asked again and now yields
        // Wayland.
        QCOMPARE(QCoro::waitFor(clipboard.snapshot()).value(0).data, QByteArray("wayland"));

        auto waylandKeys = std::make_shared<RecordingKeystroke>();
        auto x11Keys = std::make_shared<RecordingKeystroke>();
        ChosenPasteKeystroke keystroke([&] { return useWayland; }, waylandKeys, x11Keys);
        QSignalSpy released(&keystroke, &PasteKeystroke::modifiersReleased);
        // For keystrokes, isTrusted() is the call that settles the choice. useWayland is still
        // true from above, so Wayland is chosen, and the change on the next line must no longer
        // matter.
        QVERIFY(keystroke.isTrusted());
        useWayland = false;
        x11Keys->released();
        QCOMPARE(released.count(), 0);
        waylandKeys->released();
        QCOMPARE(released.count(), 1);
        keystroke.postPaste(tolka::PasteChord::ControlV);
        QCOMPARE(waylandKeys->posted, 1);
        QCOMPARE(x11Keys->posted, 0);
    }

    void underSway()
    {
        SwayServer sway;
        const QString error = sway.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QString openError;
        // A null session means that opening failed, and openError then holds the text to show.
        std::shared_ptr<WaylandSession> session = WaylandSession::open(sway.socketPath(), &openError);
        QVERIFY2(session, qPrintable(openError));

        // Checked at once, before the compositor has answered: the check
        // waits for the keyboard, and keeps the sound side's own fact.
        auto sound = std::make_shared<FixedBackend>();
        WaylandReadinessBackend backend(session, sound);
        const ReadinessFacts facts = QCoro::waitFor(backend.check());
        QCOMPARE(facts.soundInput, SoundInput::Ready);
        QVERIFY2(facts.pasteKeystrokes.available, qPrintable(facts.pasteKeystrokes.reason));
        // Passed through to the sound side, as its counter shows.
        backend.openSoundSettings();
        QCOMPARE(sound->opened, 1);

        // The hotkey held per the compositor's bindings, and its release.
        WaylandPasteKeystroke keystroke(session);
        QVERIFY(keystroke.isTrusted());
        QSignalSpy released(&keystroke, &PasteKeystroke::modifiersReleased);
        QVERIFY(!keystroke.modifiersHeld());
        // From here the signal is tested as an edge: it belongs to the change from held to
        // released, not to each call of the setter.
        keystroke.setHotkeyHeld(true);
        QVERIFY(keystroke.modifiersHeld());
        // A repeated press keeps the state and emits nothing.
        keystroke.setHotkeyHeld(true);
        QCOMPARE(released.count(), 0);
        keystroke.setHotkeyHeld(false);
        QVERIFY(!keystroke.modifiersHeld());
        QCOMPARE(released.count(), 1);
        // A second release without a press between must not signal again, so the count stays at 1.
        keystroke.setHotkeyHeld(false);
        QCOMPARE(released.count(), 1);

        // A compositor gone: the keystrokes are no longer ready.
        sway.stop();
        // The wait keeps the event loop running, and the lost connection may be noticed only after
        // a moment.
        QTRY_VERIFY_WITH_TIMEOUT(!session->connection().isAlive(), 10000);
        // The same backend object gave a yes before, so the fact has to be worked out anew on each
        // check and not remembered.
        const ReadinessFacts after = QCoro::waitFor(backend.check());
        QVERIFY(!after.pasteKeystrokes.available);
        // The keystroke shares the session with the backend and was trusted at the start of this
        // test, so it has to follow the lost connection too.
        QVERIFY(!keystroke.isTrusted());
    }
};

// A QCoreApplication is enough even for the sway test, so it does not need a display of its own to
// start.
QTEST_GUILESS_MAIN(TestWaylandAdapters)
#include "test_wayland_adapters.moc"
