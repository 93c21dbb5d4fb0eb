// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Whole dictations on sway headless (see SwayDictationDesktop.h), the text
// landing in a GTK entry on Wayland and in foot; the microphone plays
// Debian's LibriVox recording. The clipboard comes back byte-exact, a copy
// made during the paste is kept, and the target keeps the focus while the
// recording card is up.

#include "E2eSupport.h"
#include "ProcessStop.h"
#include "SwayDictationDesktop.h"

#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandDataControlClipboard.h"
#include "platform/wayland/WaylandToplevelTracker.h"

#include <QCoroTask>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

using namespace tolka::test;
using namespace tolka::wayland;
using namespace std::chrono_literals;

namespace {

// An unreadable file gives the same empty array as an empty one, so a caller that must tell them
// apart waits for the file to exist first.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Bytes no text conversion would leave alone, longer than a pipe's buffer.
QByteArray imageBytes()
{
    // The signature a PNG starts with. Its first byte, 0x89, cannot begin a UTF-8 character, so a
    // detour through text would change it.
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    // 7 shares no factor with 256, so each run of 256 steps yields every byte value once, zero
    // included: i = 1 gives 7, i = 37 gives 259 & 0xff = 3. With the signature that makes 200008
    // bytes, against the 65536 a Linux pipe holds by default, so the contents have to cross in
    // several reads and writes.
    for (int i = 0; i < 200000; ++i)
        bytes.append(char((i * 7) & 0xff));
    return bytes;
}

} // namespace

// One desktop serves all the tests, while each dictation test runs a TolkaApp of its own. The
// usual path is seed(), startApp(), startTarget(), dictate(), then Enter and a look at what the
// target received. The void helpers check with QVERIFY, which returns only from the helper, so a
// test that must not go on asks currentTestFailed() after the call.
class DictationWaylandTest : public QObject {
    Q_OBJECT

    SwayDictationDesktop m_desktop;
    QByteArray m_speech;
    QString m_reference;
    // The word error rate of the engine's own transcript of the same recording, handed to
    // checkDictatedText() beside the reference. It stays at 100 until initTestCase() has measured
    // it.
    double m_engineWer = 100;

    QProcessEnvironment environment() const { return m_desktop.environment(); }
    bool pressF8() { return m_desktop.pressF8(); }
    bool releaseF8() { return m_desktop.releaseF8(); }
    bool tapF8(int times) { return m_desktop.tapF8(times); }
    bool pressEnter() { return m_desktop.pressEnter(); }

    // The clipboard as any client reads it now.
    WaylandClipboardSnapshot readClipboard() { return QCoro::waitFor(m_desktop.clipboard().snapshot(1s)); }

    // Makes the given targets the clipboard, served by this process.
    void seed(const QList<ClipboardTarget> &targets)
    {
        // The placeholder is offered before either branch, so restore() follows an offer by this
        // process even when the list is empty.
        m_desktop.clipboard().offerText(QStringLiteral("seed"));
        if (targets.isEmpty()) {
            // A default snapshot stands for no selection at all, which holdToTalk() later tells
            // apart through hadSelection.
            m_desktop.clipboard().restore({});
        } else {
            WaylandClipboardSnapshot snapshot;
            snapshot.hadSelection = true;
            snapshot.targets = targets;
            m_desktop.clipboard().restore(snapshot);
        }
        // Once the round trip is answered the compositor has handled the requests above, so a
        // client started next finds the new clipboard.
        QVERIFY(QCoro::waitFor(m_desktop.connection().roundTrip()));
    }

    // The recording card is looked up as an X11 window, through Xwayland. The tree also lists
    // windows that are not mapped, so finding the title is not enough and a second call asks for
    // the state of that window.
    bool overlayMapped()
    {
        QByteArray out;
        runProgram(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}, &out);
        for (const QByteArray &line : out.split('\n')) {
            if (!line.contains("\"Tolka recording"))
                continue;
            QByteArray info;
            // The window's id is the first word of its line in the tree: a line such as '0x400007
            // "Tolka recording...' gives 0x400007.
            runProgram(QStringLiteral("xwininfo"),
                       {QStringLiteral("-id"), QString::fromLatin1(line.trimmed().split(' ').value(0))}, &info);
            // IsViewable means that the window and all its ancestors are mapped. A match in
            // another state does not end the search, as a later line may name the visible one.
            if (info.contains("Map State: IsViewable"))
                return true;
        }
        return false;
    }

    // 32000 zero bytes follow the recording, so the last word is not the last thing the microphone
    // delivers before the caller ends the recording.
    void speak() { QVERIFY(m_desktop.pulse().writePaced(m_speech + QByteArray(16000 * 2, '\0'))); }

    // Returns with the app ready and its own window focused. It has to run before startTarget(),
    // whose window then takes the focus from the app's.
    void startApp(TolkaApp &app)
    {
        const QString error = app.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(app.waitForTrace("app-ready"), qPrintable(app.errorOutput().right(3000)));
        QVERIFY2(app.errorOutput().contains(QLatin1String("Using the Wayland backends")),
                 qPrintable(app.errorOutput().right(3000)));
        // Without a tray the app's window shows at start and takes the
        // focus once mapped; on a loaded machine that may come after a
        // target started next, which would then lose the focus to it.
        QVERIFY2(QTest::qWaitFor([&] { return m_desktop.toplevels().focusedAppId() == QLatin1String("tolka"); }, 20000),
                 qPrintable(QStringLiteral("focused: ") + m_desktop.toplevels().focusedAppId()));
    }

    // A target started after the app, whose window showed at start-up and
    // took the focus as a newly mapped window does.
    std::unique_ptr<QProcess> startTarget(const QString &program, const QStringList &arguments, const QString &appId)
    {
        // The result is null when the program does not start or does not get the focus in time.
        // QVERIFY cannot be used in a function that returns a value, so the caller checks the
        // pointer.
        auto target = m_desktop.sway().clientProcess(program, arguments);
        target->start();
        if (!target->waitForStarted(5000))
            return nullptr;
        // qWaitFor() runs the event loop between looks, which lets the tracker hear of focus
        // changes.
        if (!QTest::qWaitFor([&] { return m_desktop.toplevels().focusedAppId() == appId; }, 20000))
            return nullptr;
        return target;
    }

    // Holds F8 while the recording plays, and waits for the clipboard to
    // come back; the target keeps the focus all along.
    void dictate(TolkaApp &app, const QString &appId)
    {
        QVERIFY(pressF8());
        // The recording is played only once capture has started; sooner, its first words could be
        // lost.
        QVERIFY2(app.waitForTrace("capture-started"), qPrintable(app.errorOutput().right(3000)));
        // The card is mapped some time after the key press, hence the polling. It has to be seen
        // before the release, while recording still goes on.
        QTRY_VERIFY2_WITH_TIMEOUT(overlayMapped(), "the overlay is not on screen while recording", 3000);
        QCOMPARE(m_desktop.toplevels().focusedAppId(), appId);
        speak();
        QVERIFY(releaseF8());
        // Waiting for the restore covers transcription and paste as well, so the focus check below
        // looks at the state after the whole dictation.
        QVERIFY2(app.waitForTrace("clipboard-restored", 1, 20s), qPrintable(app.errorOutput().right(3000)));
        QCOMPARE(m_desktop.toplevels().focusedAppId(), appId);
    }

    // The entry prints its text when Enter closes it, so the caller presses Enter first. An entry
    // still open after 10 seconds gives an empty string, as an empty entry does. Trimming drops
    // the newline zenity prints, and with it any space around the text.
    static QString entryText(QProcess &entry)
    {
        if (!QTest::qWaitFor([&] { return entry.state() == QProcess::NotRunning; }, 10000))
            return {};
        return QString::fromUtf8(entry.readAllStandardOutput()).trimmed();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Looked for before anything starts, so a missing program is reported by name. A failure
        // in initTestCase() keeps all the tests from running.
        for (const char *program : {"zenity", "foot", "Xwayland", "xwininfo", "xhost"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QFAIL(qPrintable(QStringLiteral("%1 is not installed; run scripts/install-deps.sh --test")
                                     .arg(QString::fromLatin1(program))));
        }
        const QString error = m_desktop.start(QStringLiteral(TOLKA_WAYLAND_KEY_CLIENT));
        QVERIFY2(error.isEmpty(), qPrintable(error));

        const QString fileId = QStringLiteral("sense_and_sensibility_01_austen_64kb-0870");
        m_speech = wavSamples(librivoxWav(fileId));
        QVERIFY2(!m_speech.isEmpty(),
                 "the LibriVox test recordings are missing (Debian package pocketsphinx-testdata)");
        m_reference = librivoxReference(fileId);
        // Measured once, on the very file the tests play, so the dictated text can be judged with
        // the engine's own mistakes in view.
        m_engineWer = wordErrorRate(m_reference, pocketsphinxTranscript(librivoxWav(fileId)));
    }

    void cleanupTestCase() { m_desktop.stop(); }

    void diagnoseExplainsTheSession_data()
    {
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<QStringList>("lines");
        // The expected lines are matched as substrings of the output, so the spaces between the
        // columns count.
        const QStringList mechanisms = {
            QStringLiteral("ok    clipboard            wlr data-control"),
            QStringLiteral("ok    paste                virtual keyboard"),
            QStringLiteral("ok    paste keystrokes     available"),
        };
        QTest::newRow("sway, named by XDG_CURRENT_DESKTOP")
            << QStringList{QStringLiteral("XDG_CURRENT_DESKTOP=sway")}
            << QStringList{QStringLiteral("ok    session              wayland (sway)"),
                           QStringLiteral("note  hotkey               \"F8\": compositor binding over D-Bus"),
                           QStringLiteral("-> bindsym --no-repeat F8 exec tolka hotkey press"),
                           QStringLiteral("-> bindsym --release F8 exec tolka hotkey release")}
                + mechanisms;
        QTest::newRow("sway, found by its socket alone")
            << QStringList{QStringLiteral("XDG_CURRENT_DESKTOP="), QStringLiteral("SWAYSOCK=/run/sway-ipc.sock")}
            << QStringList{QStringLiteral("ok    session              wayland (sway)"),
                           QStringLiteral("-> bindsym --release F8 exec tolka hotkey release")};
        // The compositor running is still sway; the variable alone has to make diagnose name
        // Hyprland and print the bindings in Hyprland's syntax.
        QTest::newRow("Hyprland, found by its instance signature")
            << QStringList{QStringLiteral("XDG_CURRENT_DESKTOP="), QStringLiteral("HYPRLAND_INSTANCE_SIGNATURE=abc")}
            << QStringList{QStringLiteral("ok    session              wayland (Hyprland)"),
                           QStringLiteral("-> bind = , F8, exec, tolka hotkey press"),
                           QStringLiteral("-> bindr = , F8, exec, tolka hotkey release")};
        QTest::newRow("another compositor: what to bind, in words")
            << QStringList{QStringLiteral("XDG_CURRENT_DESKTOP=river")}
            << QStringList{QStringLiteral("ok    session              wayland (river)"),
                           QStringLiteral("-> Bind the key in your compositor to run 'tolka hotkey press'")};
        // The address leads to no bus. The session can still be named, but the hotkey line turns
        // to FAIL and so does the verdict at the end.
        QTest::newRow("no session bus: the bindings could not reach the app")
            << QStringList{QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus")}
            << QStringList{
                   QStringLiteral(
                       "FAIL  hotkey               \"F8\": no session bus for the compositor's binding to call"),
                   QStringLiteral("A dictation cannot run; see FAIL above.")};
    }

    void diagnoseExplainsTheSession()
    {
        QFETCH(QStringList, variables);
        QFETCH(QStringList, lines);
        QProcessEnvironment environment = this->environment();
        // Both variables are cleared before the row's own are set, so a row that names neither is
        // not decided by what the desktop's environment held.
        environment.remove(QStringLiteral("SWAYSOCK"));
        environment.remove(QStringLiteral("HYPRLAND_INSTANCE_SIGNATURE"));
        for (const QString &variable : variables) {
            // Only the first equals sign splits:
            // DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus splits at 24 and the value keeps
            // its second sign. XDG_CURRENT_DESKTOP= splits at 19 and is set to an empty value, not
            // removed.
            const qsizetype equals = variable.indexOf(QLatin1Char('='));
            environment.insert(variable.left(equals), variable.mid(equals + 1));
        }
        QProcess diagnose;
        diagnose.setProcessEnvironment(environment);
        diagnose.start(qEnvironmentVariable("TOLKA_BINARY"), {QStringLiteral("diagnose")});
        // A program that cannot be started is not running either; the wait then ends at once and
        // the first expected line is reported missing from an empty output.
        QVERIFY(QTest::qWaitFor([&] { return diagnose.state() == QProcess::NotRunning; }, 60000));
        const QString out = QString::fromUtf8(diagnose.readAllStandardOutput());
        for (const QString &line : lines)
            QVERIFY2(out.contains(line), qPrintable(line + QStringLiteral("\nmissing from\n") + out));
    }

    void holdToTalk_data()
    {
        QTest::addColumn<QList<ClipboardTarget>>("seeded");
        // The two targets differ in their bytes, so contents rebuilt from one of them by
        // conversion would not match.
        QTest::newRow("text on the clipboard comes back byte-exact")
            << QList<ClipboardTarget>{{"text/plain;charset=utf-8", "kept \xe2\x9c\x93 clipboard\n"},
                                      {"text/plain", "kept ? clipboard\n"}};
        QTest::newRow("an image on the clipboard comes back byte-exact")
            << QList<ClipboardTarget>{{"image/png", imageBytes()}};
        QTest::newRow("an empty clipboard stays empty") << QList<ClipboardTarget>{};
    }

    void holdToTalk()
    {
        QFETCH(QList<ClipboardTarget>, seeded);
        // Seeded before the app starts, so these are the contents it finds and has to give back.
        seed(seeded);
        TolkaApp app(environment());
        startApp(app);
        if (QTest::currentTestFailed())
            return;
        auto entry = startTarget(QStringLiteral("zenity"), {QStringLiteral("--entry")}, QStringLiteral("zenity"));
        QVERIFY2(entry, "the entry did not get the focus");
        // Stops the entry when a check below returns early. Declared after the entry, the guard
        // runs before the process object is destroyed.
        auto stopEntry = qScopeGuard([&] { stopProcess(*entry); });

        dictate(app, QStringLiteral("zenity"));
        if (QTest::currentTestFailed())
            return;
        const WaylandClipboardSnapshot after = readClipboard();
        QCOMPARE(after.targets, seeded);
        // Tells an absent selection from one that offers no targets; both would leave the list
        // above empty.
        QCOMPARE(after.hadSelection, !seeded.isEmpty());

        QVERIFY(pressEnter());
        checkDictatedText(entryText(*entry), m_reference, m_engineWer);
    }

    // Does not use dictate(), which holds the key for the length of the recording; here the key is
    // up while the speech plays.
    void handsFree()
    {
        TolkaApp app(environment());
        startApp(app);
        if (QTest::currentTestFailed())
            return;
        auto entry = startTarget(QStringLiteral("zenity"), {QStringLiteral("--entry")}, QStringLiteral("zenity"));
        QVERIFY2(entry, "the entry did not get the focus");
        auto stopEntry = qScopeGuard([&] { stopProcess(*entry); });

        // Two taps within 300 ms: hands-free, which a third tap ends.
        QVERIFY(tapF8(2));
        QVERIFY2(app.waitForTrace("capture-started"), qPrintable(app.errorOutput().right(3000)));
        QCOMPARE(m_desktop.toplevels().focusedAppId(), QStringLiteral("zenity"));
        speak();
        // The whole recording has played with the key up, so releasing the second tap did not end
        // the dictation.
        QCOMPARE(app.traceCount("stop-recording"), 0);
        QVERIFY(tapF8(1));
        QVERIFY2(app.waitForTrace("clipboard-restored", 1, 20s), qPrintable(app.errorOutput().right(3000)));
        QCOMPARE(m_desktop.toplevels().focusedAppId(), QStringLiteral("zenity"));
        QVERIFY(pressEnter());
        checkDictatedText(entryText(*entry), m_reference, m_engineWer);
    }

    void copyDuringThePasteIsKept()
    {
        seed({{"text/plain;charset=utf-8", "the user's old contents"}});
        TolkaApp app(environment());
        startApp(app);
        if (QTest::currentTestFailed())
            return;
        auto entry = startTarget(QStringLiteral("zenity"), {QStringLiteral("--entry")}, QStringLiteral("zenity"));
        QVERIFY2(entry, "the entry did not get the focus");
        auto stopEntry = qScopeGuard([&] { stopProcess(*entry); });

        // The steps of dictate() are spelled out because the copy has to fall between the paste
        // keystroke and the restore, which dictate() waits through.
        QVERIFY(pressF8());
        QVERIFY2(app.waitForTrace("capture-started"), qPrintable(app.errorOutput().right(3000)));
        speak();
        QVERIFY(releaseF8());
        // Another client copies once the keystroke went out, before the
        // app would put the old contents back.
        QVERIFY2(app.waitForTrace("paste-keystroke", 1, 20s), qPrintable(app.errorOutput().right(3000)));
        const QList<ClipboardTarget> copied{{"text/plain;charset=utf-8", "copied meanwhile"}};
        // This process's own data-control client plays the other program that copies.
        seed(copied);
        // The trace is expected here too, although the old contents must not return. Reading the
        // clipboard before it could pass too early, with the app's restore step still to come.
        QVERIFY2(app.waitForTrace("clipboard-restored", 1, 20s), qPrintable(app.errorOutput().right(3000)));
        QCOMPARE(readClipboard().targets, copied);
    }

    // tolka insert opens the session's backends as the app does: a Wayland
    // GTK entry is out of reach of the X11 ones, which reach only XWayland.
    void insertPastesThroughTheWaylandBackends_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain words") << QStringLiteral("pasted by tolka insert");
        // The umlaut and the sharp s fit Latin-1, the dash and the two ideographs do not, so a
        // conversion to Latin-1 on the way would show.
        QTest::newRow("beyond Latin-1") << QStringLiteral("Gr\u00fc\u00dfe \u2014 \u6771\u4eac");
    }

    void insertPastesThroughTheWaylandBackends()
    {
        QFETCH(QString, text);
        const QList<ClipboardTarget> seeded{{"text/plain;charset=utf-8", "the user's old contents"}};
        seed(seeded);
        // No app runs in this test. The entry gets the focus before the command starts, as the
        // command pastes into whatever window has it.
        auto entry = m_desktop.sway().clientProcess(QStringLiteral("zenity"), {QStringLiteral("--entry")});
        entry->start();
        QVERIFY(entry->waitForStarted(5000));
        auto stopEntry = qScopeGuard([&] { stopProcess(*entry); });
        QTRY_COMPARE_WITH_TIMEOUT(m_desktop.toplevels().focusedAppId(), QStringLiteral("zenity"), 20000);

        QProcess insert;
        insert.setProcessEnvironment(environment());
        insert.start(QString::fromLocal8Bit(qgetenv("TOLKA_BINARY")), {QStringLiteral("insert"), text});
        // This process serves the seeded clipboard, which the command reads
        // first: the event loop runs while it waits.
        QTRY_VERIFY_WITH_TIMEOUT(insert.state() == QProcess::NotRunning, 30000);
        QVERIFY2(insert.exitStatus() == QProcess::NormalExit && insert.exitCode() == 0,
                 qPrintable(QString::fromUtf8(insert.readAllStandardError())));
        // The restore follows once the entry has read the text.
        QTRY_COMPARE_WITH_TIMEOUT(readClipboard().targets, seeded, 5000);

        QVERIFY(pressEnter());
        // Compared exactly, since no speech recognition stands between the text given and the text
        // pasted.
        QCOMPARE(entryText(*entry), text);
        // Another copy ends the background holder of the restored contents.
        seed({});
    }

    void terminalGetsCtrlShiftV()
    {
        TolkaApp app(environment());
        startApp(app);
        if (QTest::currentTestFailed())
            return;
        // A shell in foot reads one line, as a prompt would; Ctrl+V would
        // reach it as a control character and paste nothing.
        const QString typed = m_desktop.sway().scratchDir() + QStringLiteral("/typed");
        // A file left from before would end the wait for the shell's output at once.
        QFile::remove(typed);
        // The shell writes to a .part file and renames it, so the final name appears only with
        // complete contents. IFS= and -r keep spaces at the ends and backslashes as they came.
        // arg() fills in all three places marked %1 and leaves the %s for printf.
        auto terminal =
            startTarget(QStringLiteral("foot"),
                        {QStringLiteral("sh"), QStringLiteral("-c"),
                         QStringLiteral("IFS= read -r line; printf %s \"$line\" > %1.part; mv %1.part %1").arg(typed)},
                        QStringLiteral("foot"));
        QVERIFY2(terminal, "foot did not get the focus");
        auto stopTerminal = qScopeGuard([&] { stopProcess(*terminal); });

        dictate(app, QStringLiteral("foot"));
        if (QTest::currentTestFailed())
            return;
        // The log has to name the keystroke, so the choice made for a terminal is checked apart
        // from the text that arrives.
        QVERIFY2(app.errorOutput().contains(QLatin1String("pasted with Ctrl+Shift+V")),
                 qPrintable(app.errorOutput().right(3000)));
        // Enter completes the line the shell is reading, and only then is the file written.
        QVERIFY(pressEnter());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(typed), 10000);
        checkDictatedText(QString::fromUtf8(readFile(typed)).trimmed(), m_reference, m_engineWer);
    }
};

// The test needs an event loop but no GUI application, as it reaches the compositor through a
// Wayland connection of its own.
QTEST_GUILESS_MAIN(DictationWaylandTest)
#include "test_dictation_wayland.moc"
