// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// tolka insert into real applications under a private Xvfb with a window
// manager (openbox, which keeps _NET_ACTIVE_WINDOW): each pastes with its own
// shortcut, the text lands exactly once, and CLIPBOARD and PRIMARY come back
// byte for byte. What landed is read back from a file: terminals run
// `cat > FILE`, editors save. A window that never asks for the text gives
// the not-taken exit status and the clipboard back.

#include "XvfbServer.h"
#include "test_x11_clipboard_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace tolka::test;

namespace {

// Pastes through a separately started tolka process and compares what reached the target with what
// was sent. main brings up a private display before Qt connects to it, and initTestCase waits for
// a window manager there. Each test then takes both selections through helpers and records them,
// focuses a target window and runs tolka insert; the two tests with real programs go on to end the
// input by keystroke and read a file. The selections are read only after tolka has finished and
// are held against the recorded ones. Waits go through spinUntil, which keeps this process's event
// loop running.
struct Outcome {
    // Stays -1 when tolka crashes or has to be killed, so neither can pass for a real exit status
    // such as 0 or 3.
    int status = -1;
    // What tolka wrote to standard error, or a note from runTolka when it did not finish.
    QString err;
};

// Runs tolka with the event loop spinning: this process may own a selection
// the command reads.
Outcome runTolka(const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process.setProcessEnvironment(environment);
    process.start(qEnvironmentVariable("TOLKA_BINARY"), arguments);
    // QProcess buffers this until the process runs, and closes the channel only after the data is
    // out, so tolka reads the whole text and then the end of input.
    process.write(input);
    process.closeWriteChannel();
    Outcome outcome;
    // Up to 10 seconds to start and 60 to end. waitForFinished would block the event loop and
    // leave selection requests to this process unanswered.
    if (!process.waitForStarted(10000) || !spinUntil([&] { return process.state() == QProcess::NotRunning; }, 60000)) {
        process.kill();
        // Collects the killed process here, before the QProcess is destroyed.
        process.waitForFinished(5000);
        outcome.err = QStringLiteral("tolka did not finish");
        return outcome;
    }
    // exitCode means something only after a normal exit.
    outcome.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

// Returns the error text, empty on success, so callers can compare it with QString() and see the
// reason in the failure.
QString xdotool(const QStringList &arguments, QString *output = nullptr)
{
    QString error;
    QString printed;
    // xdotool walks the window tree; a window of an earlier case that closes
    // meanwhile ends the walk with BadWindow, and the walk is taken again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Keeps the BadWindow of an earlier attempt from outliving a later success.
        error.clear();
        printed = runProgram(QStringLiteral("xdotool"), arguments, &error);
        // Any other result, good or bad, ends the loop at once. After five BadWindow errors the
        // last one goes back to the caller.
        if (!error.contains(QLatin1String("BadWindow")))
            break;
    }
    if (output)
        *output = printed.trimmed();
    return error;
}

QString missingPrograms(const QStringList &programs)
{
    QStringList missing;
    for (const QString &program : programs) {
        if (QStandardPaths::findExecutable(program).isEmpty())
            missing << program;
    }
    // An empty string means all were found. Otherwise the names come in one sentence, as in
    // "urxvt, emacs not installed; ...".
    return missing.isEmpty()
        ? QString()
        : missing.join(QStringLiteral(", ")) + QStringLiteral(" not installed; run scripts/install-deps.sh --test");
}

std::optional<ClipboardContents> withoutTimestamp(std::optional<ClipboardContents> contents)
{
    // TIMESTAMP holds the time at which the owner took the selection. Whoever puts the contents
    // back takes it at a later time, so comparing this target would fail even when all the data is
    // the same. An empty optional passes through unchanged.
    if (contents)
        contents->removeIf([](const auto &entry) { return entry.first == QLatin1String("TIMESTAMP"); });
    return contents;
}

// One application under test, started on the output file.
struct Application {
    QString name;
    QString program;
    QStringList arguments; // "%1" stands for the output file
    // Given to xdotool search --class to find the window.
    QString windowClass;
    // Decides whether the output file must exist beforehand and how the text gets into it: Ctrl+D
    // ends a terminal's cat, an editor has to save.
    bool terminal = true;
};

// Rows refer to entries by their index, and the list is built anew in the data slot and in the
// test, so its order must not depend on anything that can change between the two calls.
QList<Application> applications()
{
    // The quotes keep the path one word for the shell. cat ends with its input, and the terminal
    // with cat, which the test uses as the sign that the file is complete.
    const QString cat = QStringLiteral("cat > '%1'");
    return {
        {QStringLiteral("xterm"),
         QStringLiteral("xterm"),
         {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), cat},
         QStringLiteral("XTerm")},
        {QStringLiteral("rxvt-unicode"),
         QStringLiteral("urxvt"),
         {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), cat},
         QStringLiteral("URxvt")},
        {QStringLiteral("xfce4-terminal"),
         QStringLiteral("xfce4-terminal"),
         {QStringLiteral("--disable-server"), QStringLiteral("-x"), QStringLiteral("sh"), QStringLiteral("-c"), cat},
         QStringLiteral("Xfce4-terminal")},
        {QStringLiteral("Emacs"),
         QStringLiteral("emacs"),
         {QStringLiteral("-Q"), QStringLiteral("%1")},
         QStringLiteral("Emacs"),
         false},
        {QStringLiteral("mousepad"),
         QStringLiteral("mousepad"),
         {QStringLiteral("%1")},
         QStringLiteral("Mousepad"),
         false},
    };
}

// A terminal of the table that recognises it by its process: it runs a
// script that reads one line and writes it to the output file, and ends.
struct Terminal {
    QString name;
    // The program that is started; for gnome-terminal this is the wrapper, and the terminal itself
    // is the second argument.
    QString program;
    QStringList arguments; // "%1" stands for the script
    QString windowClass;
    QStringList environment; // NAME=VALUE
};

// Unlike the applications above, these may be missing: the test skips a row whose program is not
// installed.
QList<Terminal> terminals()
{
    const QString script = QStringLiteral("%1");
    // Xvfb has no GPU; these draw with OpenGL.
    const QStringList softwareGl{QStringLiteral("LIBGL_ALWAYS_SOFTWARE=1")};
    // Options such as --nofork, --wait, --no-remote and --disable-server keep the started process
    // tied to its own window instead of handing it to a server or a background process, so the
    // test can stop what it started.
    return {
        {QStringLiteral("xterm"), QStringLiteral("xterm"), {QStringLiteral("-e"), script}, QStringLiteral("XTerm")},
        {QStringLiteral("urxvt"), QStringLiteral("urxvt"), {QStringLiteral("-e"), script}, QStringLiteral("URxvt")},
        {QStringLiteral("kitty"),
         QStringLiteral("kitty"),
         {QStringLiteral("-o"), QStringLiteral("confirm_os_window_close=0"), script},
         QStringLiteral("kitty"),
         softwareGl},
        {QStringLiteral("alacritty"),
         QStringLiteral("alacritty"),
         {QStringLiteral("-e"), script},
         QStringLiteral("Alacritty"),
         softwareGl},
        {QStringLiteral("terminator"),
         QStringLiteral("terminator"),
         {QStringLiteral("-u"), QStringLiteral("--no-dbus"), QStringLiteral("-x"), script},
         QStringLiteral("Terminator")},
        {QStringLiteral("lxterminal"),
         QStringLiteral("lxterminal"),
         {QStringLiteral("--no-remote"), QStringLiteral("-e"), script},
         QStringLiteral("Lxterminal")},
        {QStringLiteral("qterminal"),
         QStringLiteral("qterminal"),
         {QStringLiteral("-e"), script},
         QStringLiteral("qterminal")},
        {QStringLiteral("st"), QStringLiteral("st"), {QStringLiteral("-e"), script}, QStringLiteral("st-256color")},
        {QStringLiteral("xfce4-terminal"),
         QStringLiteral("xfce4-terminal"),
         {QStringLiteral("--disable-server"), QStringLiteral("-x"), script},
         QStringLiteral("Xfce4-terminal")},
        // Its server comes by D-Bus activation on a bus of its own.
        {QStringLiteral("gnome-terminal"),
         QStringLiteral("dbus-run-session"),
         {QStringLiteral("--"), QStringLiteral("gnome-terminal"), QStringLiteral("--wait"), QStringLiteral("--"),
          script},
         QStringLiteral("Gnome-terminal")},
        {QStringLiteral("konsole"),
         QStringLiteral("konsole"),
         {QStringLiteral("--nofork"), QStringLiteral("-e"), script},
         QStringLiteral("konsole")},
    };
}

// The check mark takes three bytes in UTF-8, so a wrong conversion on the way would show. The
// texts of the two selections differ, so swapping them would show too.
const QByteArray userClipboardText = "the user's clipboard \xE2\x9C\x93";
const QByteArray userClipboardHtml = "<b>the user's</b> clipboard";
const QByteArray userPrimaryText = "the user's selection";

// A plain X window that takes the focus and never reads any selection.
class SilentWindow {
public:
    SilentWindow() : m_display(XOpenDisplay(nullptr))
    {
        // Class and name are set before the window is mapped, so the window manager finds them
        // when it takes the window over.
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 300, 200, 0, 0, 0);
        XClassHint hint{const_cast<char *>("silent"), const_cast<char *>("Silent")};
        XSetClassHint(m_display, m_window, &hint);
        XStoreName(m_display, m_window, "tolka-silent");
        XMapWindow(m_display, m_window);
        // Xlib buffers requests. The sync makes sure the server has handled them before another
        // process looks for the window.
        XSync(m_display, False);
    }
    ~SilentWindow()
    {
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    // In decimal, a form xdotool accepts as a window argument.
    QString id() const { return QString::number(m_window); }

private:
    // A connection of its own, closed by the destructor after the window. No code here handles
    // events on it, so a paste keystroke has no effect and no request for the selection goes out.
    Display *m_display;
    Window m_window;
};

} // namespace

class PasteTargetsTest : public QObject {
    Q_OBJECT

    QProcess m_windowManager;
    // Holds the output files, the scripts and the terminals' HOME, and is removed together with
    // the test object.
    QTemporaryDir m_dir;

    // Owners of the user's CLIPBOARD and PRIMARY, and what others see there.
    QString ownUserSelections(ClipboardHelper &clipboard, ClipboardHelper &primary,
                              std::optional<ClipboardContents> &clipboardBefore,
                              std::optional<ClipboardContents> &primaryBefore)
    {
        // Each step runs only while error is empty, so the first failure is the one returned and
        // the later outputs stay unset.
        QString error = clipboard.own({{"text/plain", userClipboardText}, {"text/html", userClipboardHtml}});
        if (error.isEmpty())
            error = primary.own({{"text/plain", userPrimaryText}});
        // Recorded by reading the selection as another client would, not built from the constants,
        // so that targets the owner adds by itself are part of the comparison too.
        if (error.isEmpty())
            clipboardBefore = withoutTimestamp(readClipboard(error));
        if (error.isEmpty())
            primaryBefore = withoutTimestamp(readClipboard(error, QStringLiteral("PRIMARY")));
        return error;
    }

    QString activate(const QString &windowClass, QString &window)
    {
        QString found;
        const QString error = xdotool({QStringLiteral("search"), QStringLiteral("--sync"),
                                       QStringLiteral("--onlyvisible"), QStringLiteral("--class"), windowClass},
                                      &found);
        // A class can match several windows, one id per line; the first is taken. Without any line
        // value(0) gives an empty string, which the next check reports.
        window = found.split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
        if (!error.isEmpty() || window.isEmpty())
            return QStringLiteral("no window of class ") + windowClass + QStringLiteral(": ") + error;
        // --sync waits until the window is active. Without it the paste keystroke could go to the
        // window focused before.
        return xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The helper's path is compiled in, so a helper that was not built is reported here and
        // not as a selection error in each row.
        QVERIFY2(QFile::exists(QStringLiteral(TOLKA_CLIPBOARD_HELPER)), TOLKA_CLIPBOARD_HELPER);
        const QString missing =
            missingPrograms({"openbox", "xdotool", "xterm", "urxvt", "xfce4-terminal", "emacs", "mousepad"});
        // Missing programs fail the whole run here; only the programs in terminals() may be
        // skipped.
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QVERIFY(m_windowManager.waitForStarted(10000));
        // A started process is not yet a working window manager. It sets this property on the root
        // window once it is in charge; until then xprop prints no window id, and activating
        // windows could fail.
        QVERIFY2(spinUntil(
                     [] {
                         return runProgram(QStringLiteral("xprop"),
                                           {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                             .contains(QLatin1String("window id"));
                     },
                     20000),
                 "openbox did not start");
    }

    void cleanupTestCase()
    {
        // Runs before main's XvfbServer is destroyed, so openbox still has its display when it is
        // asked to end.
        m_windowManager.terminate();
        m_windowManager.waitForFinished(5000);
    }

    void landsOnceAndSelectionsComeBack_data()
    {
        QTest::addColumn<int>("application");
        QTest::addColumn<QString>("text");
        const QString oneLine = QStringLiteral("Hello from the test, line one.");
        // Mixes characters of two, three and four UTF-8 bytes. There is no newline at the end, so
        // a terminal's cat still has an unfinished line after the paste.
        const QString lines = QString::fromUtf8(
            "Z\xC3\xBCrich \xE2\x80\x94 na\xC3\xAFve caf\xC3\xA9 \xF0\x9F\x98\x80\n"
            "and a second line");
        const QList<Application> apps = applications();
        for (int i = 0; i < apps.size(); ++i) {
            QTest::addRow("%s: one line", qPrintable(apps[i].name)) << i << oneLine;
            QTest::addRow("%s: two lines, non-ASCII", qPrintable(apps[i].name)) << i << lines;
        }
    }

    void landsOnceAndSelectionsComeBack()
    {
        QFETCH(int, application);
        QFETCH(QString, text);
        const Application app = applications().at(application);

        // Both owners live to the end of the row, so the user's selections still have an owner
        // when tolka looks at them.
        ClipboardHelper clipboardOwner;
        ClipboardHelper primaryOwner(QStringLiteral("PRIMARY"));
        std::optional<ClipboardContents> clipboardBefore, primaryBefore;
        QCOMPARE(ownUserSelections(clipboardOwner, primaryOwner, clipboardBefore, primaryBefore), QString());
        // Makes sure the recorded contents hold the user's text. Otherwise an empty reading before
        // and after would count as restored.
        QCOMPARE(entry(clipboardBefore, "text/plain"), userClipboardText);
        QCOMPARE(entry(primaryBefore, "text/plain"), userPrimaryText);

        // Gives each row its own file, so text left by an earlier row cannot pass for this one's.
        static int row = 0;
        const QString output = m_dir.filePath(QStringLiteral("landed-%1").arg(++row));
        QFile::remove(output);
        if (!app.terminal) {
            // The editors open an existing, empty file.
            QFile file(output);
            // The file's zero size is used later: a size above 0 tells that the editor has saved.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QProcess target;
        // C.UTF-8 makes the programs read the pasted bytes as UTF-8, NO_AT_BRIDGE keeps GTK's
        // accessibility bridge out, and GDK_BACKEND holds GTK programs to X11 even when the tests
        // run from a Wayland session.
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
        target.setProcessEnvironment(environment);
        target.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments;
        // The table's argument is copied before the replacement; "cat > '%1'" becomes cat >
        // '.../landed-1' for the first row.
        for (const QString &argument : app.arguments)
            arguments << QString(argument).replace(QLatin1String("%1"), output);
        target.start(app.program, arguments);
        QVERIFY2(target.waitForStarted(10000), qPrintable(app.program));
        // A window of the previous row may be going away while it is looked up.
        QString window, activateError;
        // Tried again for up to 20 seconds. The result of the wait is not checked because
        // activateError keeps the last reason, which the next line prints.
        spinUntil([&] { return (activateError = activate(app.windowClass, window)).isEmpty(); }, 20000);
        QCOMPARE(activateError, QString());
        // Past start-up, so the keystroke is not read as start-up input.
        spinUntil([] { return false; }, 700);

        // The "-" goes with text on standard input, which carries the newline of the two-line rows
        // unchanged.
        const Outcome outcome = runTolka({QStringLiteral("insert"), QStringLiteral("-")}, text.toUtf8());
        // Compared before the status, so that a failure shows tolka's own message and not just a
        // number.
        QCOMPARE(outcome.err, QString());
        QCOMPARE(outcome.status, 0);

        const bool lines = text.contains(QLatin1Char('\n'));
        if (lines && app.name == QLatin1String("rxvt-unicode")) {
            // Its confirm-paste extension asks "Paste of 1 lines, continue?
            // (y/n)" with the text already taken.
            spinUntil([] { return false; }, 300);
            QCOMPARE(xdotool({QStringLiteral("key"), QStringLiteral("y")}), QString());
        }
        if (lines && app.name == QLatin1String("xfce4-terminal")) {
            // Its unsafe-paste dialog, with the Paste button focused.
            QString dialog;
            // Waits for the dialog to be visible; a key sent earlier would go to the terminal
            // instead of the button.
            QCOMPARE(xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--name"), QStringLiteral("Unsafe Paste")},
                             &dialog),
                     QString());
            spinUntil([] { return false; }, 300);
            QCOMPARE(xdotool({QStringLiteral("key"), QStringLiteral("space")}), QString());
        }
        // Time for the target to handle the paste, so that the keys that end or save the text come
        // after it.
        spinUntil([] { return false; }, 500);

        if (app.terminal) {
            // The first ends the unfinished last line, the second the input.
            QCOMPARE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+d"), QStringLiteral("ctrl+d")}), QString());
            // Once the terminal is gone, cat has closed the file, so it can be read without
            // further waiting.
            QVERIFY2(spinUntil([&] { return target.state() == QProcess::NotRunning; }, 20000),
                     "the terminal did not end with its cat");
        } else {
            // Emacs saves with two chords, Ctrl+X and then Ctrl+S, so it gets the first one here
            // and the second below. The other editor needs only Ctrl+S.
            QCOMPARE(xdotool(
                         {QStringLiteral("key"),
                          app.name == QLatin1String("Emacs") ? QStringLiteral("ctrl+x") : QStringLiteral("ctrl+s")}),
                     QString());
            if (app.name == QLatin1String("Emacs"))
                QCOMPARE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+s")}), QString());
            // If nothing was pasted the file stays empty, and this runs into its 20 seconds
            // instead of comparing too early. The short wait after it gives the save time to
            // finish.
            QVERIFY2(spinUntil([&] { return QFileInfo(output).size() > 0; }, 20000), "the editor did not save");
            spinUntil([] { return false; }, 300);
            target.terminate();
            target.waitForFinished(10000);
        }

        QFile landed(output);
        QVERIFY(landed.open(QIODevice::ReadOnly));
        // An exact comparison, so text pasted twice or cut short fails as well as text with wrong
        // characters.
        QCOMPARE(QString::fromUtf8(landed.readAll()), text);

        // Put back as they were, targets and bytes.
        QString error;
        std::optional<ClipboardContents> clipboardAfter;
        // Read again until it matches, for up to 5 seconds. The last reading stays in
        // clipboardAfter, so a failure can describe what was there instead.
        spinUntil(
            [&] {
                clipboardAfter = withoutTimestamp(readClipboard(error));
                return clipboardAfter == clipboardBefore;
            },
            5000);
        QCOMPARE(error, QString());
        QVERIFY2(clipboardAfter == clipboardBefore,
                 qPrintable(describe(clipboardAfter) + QStringLiteral(" instead of ") + describe(clipboardBefore)));
        // PRIMARY is read once, as the wait for CLIPBOARD is over by now.
        const auto primaryAfter = withoutTimestamp(readClipboard(error, QStringLiteral("PRIMARY")));
        QCOMPARE(error, QString());
        QVERIFY2(primaryAfter == primaryBefore,
                 qPrintable(describe(primaryAfter) + QStringLiteral(" instead of ") + describe(primaryBefore)));
    }

    // Every terminal gets the text on both selections and Shift+Insert, or
    // the table's chord where its process cannot be read; the line lands
    // byte for byte once Enter ends it, and both selections come back.
    void terminalsPasteByProcess_data()
    {
        QTest::addColumn<int>("terminal");
        const QList<Terminal> all = terminals();
        for (int i = 0; i < all.size(); ++i)
            QTest::newRow(qPrintable(all[i].name)) << i;
    }

    void terminalsPasteByProcess()
    {
        QFETCH(int, terminal);
        const Terminal term = terminals().at(terminal);
        // For gnome-terminal, value(1) of its arguments skips the "--" and gives the terminal's
        // name. Looking only for the wrapper would start a row that cannot open a window.
        const QString program =
            term.program == QLatin1String("dbus-run-session") ? term.arguments.value(1) : term.program;
        if (const QString missing = missingPrograms({program, term.program}); !missing.isEmpty())
            QSKIP(qPrintable(missing));

        ClipboardHelper clipboardOwner;
        ClipboardHelper primaryOwner(QStringLiteral("PRIMARY"));
        std::optional<ClipboardContents> clipboardBefore, primaryBefore;
        QCOMPARE(ownUserSelections(clipboardOwner, primaryOwner, clipboardBefore, primaryBefore), QString());

        const QString output = m_dir.filePath(QStringLiteral("line-%1").arg(term.name));
        const QString script = m_dir.filePath(QStringLiteral("read-line-%1.sh").arg(term.name));
        {
            QFile file(script);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // An empty IFS keeps blanks at both ends and -r keeps backslashes. printf %s adds no
            // newline, so the file holds just the bytes that were read.
            file.write("#!/bin/sh\nIFS= read -r line; printf %s \"$line\" > '" + output.toUtf8() + "'\n");
            // Closed before the terminal starts it, because Linux refuses to run a file that is
            // still open for writing. The owner's execute bit is needed since the terminals run
            // the script directly.
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        QProcess target;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Their configuration and state in the test's own directory.
        environment.insert(QStringLiteral("HOME"), m_dir.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        // Split at the first "=" only, so a value may contain others: LIBGL_ALWAYS_SOFTWARE=1
        // gives the name and "1".
        for (const QString &variable : term.environment)
            environment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
        target.setProcessEnvironment(environment);
        target.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments;
        for (const QString &argument : term.arguments)
            arguments << QString(argument).replace(QLatin1String("%1"), script);
        target.start(term.program, arguments);
        QVERIFY2(target.waitForStarted(10000), qPrintable(term.program));
        // A failed check returns from the middle of the function; the guard still stops the
        // terminal then. It is declared after target and so runs before target is destroyed.
        const auto stop = qScopeGuard([&] {
            if (target.state() != QProcess::NotRunning) {
                target.kill();
                target.waitForFinished(5000);
            }
        });
        QString window, activateError;
        spinUntil([&] { return (activateError = activate(term.windowClass, window)).isEmpty(); }, 20000);
        QCOMPARE(activateError, QString());
        // Past start-up, so the keystroke is not read as start-up input.
        spinUntil([] { return false; }, 700);

        // One line, as the script reads no more. $HOME, the backquotes and the backslash with n
        // would change if a shell expanded them anywhere on the way, so they must arrive as typed.
        const QString text = QString::fromUtf8("Z\xC3\xBCrich caf\xC3\xA9 $HOME `x` \\n 'quoted' \xF0\x9F\x98\x80");
        const Outcome outcome = runTolka({QStringLiteral("insert"), QStringLiteral("-")}, text.toUtf8());
        QCOMPARE(outcome.err, QString());
        QCOMPARE(outcome.status, 0);
        // Lets the terminal take in the paste first; a Return that overtook it would end an empty
        // line.
        spinUntil([] { return false; }, 300);
        QCOMPARE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}), QString());
        QVERIFY2(spinUntil([&] { return QFileInfo::exists(output); }, 20000), "the line did not end");
        // printf has written it once the file's size stops changing; the
        // script ends right after.
        spinUntil([&] { return QFileInfo(output).size() >= text.toUtf8().size(); }, 5000);
        QFile landed(output);
        QVERIFY(landed.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(landed.readAll()), text);

        QString error;
        std::optional<ClipboardContents> clipboardAfter;
        spinUntil(
            [&] {
                clipboardAfter = withoutTimestamp(readClipboard(error));
                return clipboardAfter == clipboardBefore;
            },
            5000);
        QCOMPARE(error, QString());
        QVERIFY2(clipboardAfter == clipboardBefore,
                 qPrintable(describe(clipboardAfter) + QStringLiteral(" instead of ") + describe(clipboardBefore)));
        const auto primaryAfter = withoutTimestamp(readClipboard(error, QStringLiteral("PRIMARY")));
        QCOMPARE(error, QString());
        QVERIFY2(primaryAfter == primaryBefore,
                 qPrintable(describe(primaryAfter) + QStringLiteral(" instead of ") + describe(primaryBefore)));
    }

    void windowNeverAskingGivesNotTaken()
    {
        ClipboardHelper clipboardOwner;
        ClipboardHelper primaryOwner(QStringLiteral("PRIMARY"));
        std::optional<ClipboardContents> clipboardBefore, primaryBefore;
        QCOMPARE(ownUserSelections(clipboardOwner, primaryOwner, clipboardBefore, primaryBefore), QString());
        SilentWindow silent;
        // Waits until the window can be found by its name, so that the activation below does not
        // come too early.
        QCOMPARE(xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                          QStringLiteral("tolka-silent")}),
                 QString());
        QCOMPARE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), silent.id()}), QString());

        // The text is given as an argument this time, so standard input is empty.
        const Outcome outcome = runTolka({QStringLiteral("insert"), QStringLiteral("nobody wants this")}, {});
        // 3 tells "nobody took the text" apart from success, and from the -1 that runTolka gives
        // for a crash or a timeout.
        QCOMPARE(outcome.status, 3);
        QCOMPARE(outcome.err,
                 QStringLiteral("tolka insert: the focused window did not ask for the text; nothing was pasted\n"));
        QString error;
        // Read once, without waiting: the clipboard must be back by the time tolka has exited.
        const auto clipboardAfter = withoutTimestamp(readClipboard(error));
        QCOMPARE(error, QString());
        QVERIFY2(clipboardAfter == clipboardBefore, qPrintable(describe(clipboardAfter)));
    }
};

int main(int argc, char **argv)
{
    // Declared first and so destroyed last, after the application that is connected to it.
    XvfbServer xvfb;
    // Must come before QGuiApplication, which connects to a display when it is built. That is why
    // main is written out here instead of using QTEST_MAIN.
    const QString error = startPrivateDisplay(xvfb);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // The platform plugin is chosen in the QGuiApplication constructor, so the variable has to be
    // set before it.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    PasteTargetsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_paste_targets.moc"
