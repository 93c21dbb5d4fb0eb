// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Whole dictations on GNOME's compositor, headless Mutter with no X11: the
// hotkey is a custom shortcut running `tolka toggle` (GNOME before 48 has no
// global-shortcuts portal), so one toggle starts the recording and the next
// stops it. The microphone plays Debian's LibriVox recording; the text lands
// in a Wayland GTK entry through Mutter's remote-desktop clipboard and Ctrl+V,
// and the clipboard the user had comes back. Terminals (GTK ones, on the
// accessibility bus) get their own paste chord. The user's clipboard is
// owned by a remote-desktop session of the test's own, on a bus connection
// Mutter sees as another client.
//
// Built twice: on bare Mutter, and on GNOME Shell (TOLKA_TEST_GNOME_SHELL),
// which hands every key to IBus before the window sees it, and where
// gnome-settings-daemon's media-keys plugin runs the custom shortcut.

#include "E2eSupport.h"
#include "MutterServer.h"
#include "ProcessStop.h"
#include "PulseServer.h"

#include "platform/atspi/AtspiFocusedApplication.h"
#include "platform/mutter/GnomeCustomShortcut.h"
#include "platform/mutter/MutterRemoteDesktop.h"

#include "AwaitWithWatchdog.h"

#define XK_MISCELLANY
#include <X11/keysymdef.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace tolka;
using namespace tolka::mutter;
using namespace tolka::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(tolka::ClipboardSnapshot)

namespace {

constexpr uint32_t returnKeysym = XK_Return;
constexpr uint32_t f8Keysym = 0xffc5;
constexpr uint32_t f9Keysym = 0xffc6;

#ifdef TOLKA_TEST_GNOME_SHELL
constexpr MutterServer::Compositor compositor = MutterServer::Compositor::GnomeShell;
#else
constexpr MutterServer::Compositor compositor = MutterServer::Compositor::Mutter;
#endif

void tap(MutterRemoteDesktop &desktop, uint32_t keysym)
{
    desktop.sendKeysym(keysym, true);
    desktop.sendKeysym(keysym, false);
}

} // namespace

class DictationGnomeTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    PulseServer m_pulse;
    MutterServer m_mutter{compositor};
    // The user's other client: owns the clipboard the dictation must leave
    // as it found it, and presses Return in the entry.
    std::unique_ptr<MutterRemoteDesktop> m_user;
    QByteArray m_speech;
    QString m_reference;
    double m_engineWer = 100;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = headlessWaylandEnvironment(m_home.path(), QStringLiteral("GNOME"));
        return environment;
    }

    bool runTolka(const QStringList &arguments, QString *output = nullptr)
    {
        QProcess command;
        command.setProcessEnvironment(environment());
        command.start(qEnvironmentVariable("TOLKA_BINARY"), arguments);
        // A loaded machine can take several seconds to start a Qt program.
        // The event loop runs meanwhile: the user's client, in this process,
        // must answer the app's snapshot of the clipboard, which a toggle
        // that stops the recording starts before the command has ended.
        const bool ran = QTest::qWaitFor([&] { return command.state() == QProcess::NotRunning; }, 30000)
            && command.exitStatus() == QProcess::NormalExit && command.exitCode() == 0;
        if (output)
            *output = QString::fromUtf8(command.readAllStandardOutput());
        return ran;
    }

    bool toggle() { return runTolka({QStringLiteral("toggle")}); }

    // The app's one recent dictation, as `tolka history` prints it.
    QString historyLine()
    {
        QString out;
        if (!runTolka({QStringLiteral("history")}, &out))
            return QStringLiteral("(tolka history failed)");
        return out.trimmed();
    }

    std::unique_ptr<QProcess> startEntry()
    {
        auto entry = m_mutter.clientProcess(QStringLiteral("zenity"),
                                            {QStringLiteral("--entry"), QStringLiteral("--title=target")});
        entry->start();
        if (!entry->waitForStarted(10000))
            return nullptr;
        // The new window takes the focus once mapped; GTK needs a moment.
        QTest::qWait(1500);
        return entry;
    }

    // Records the speech and stops, by the given presses of the hotkey.
    void dictate(TolkaApp &app, const std::function<bool()> &pressHotkey)
    {
        QVERIFY(pressHotkey());
        QVERIFY2(app.waitForTrace("capture-started"), qPrintable(app.errorOutput().right(3000)));
        QVERIFY(m_pulse.writePaced(m_speech + QByteArray(16000 * 2, '\0')));
        QCOMPARE(app.traceCount("stop-recording"), 0);
        QVERIFY(pressHotkey());
        QVERIFY2(app.waitForTrace("clipboard-restored", 1, 20s), qPrintable(app.errorOutput().right(3000)));
    }

    ClipboardSnapshot readUserClipboard()
    {
        ClipboardSnapshot snapshot;
        for (const QString &type : m_user->selectionMimeTypes()) {
            const auto read = awaitWithWatchdog(m_user->readSelection(type, 1s), 10s);
            if (read.finished && read.value && *read.value)
                snapshot.append({type, **read.value});
        }
        return snapshot;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("zenity")).isEmpty())
            QFAIL("zenity is not installed; run scripts/install-deps.sh --test");
        QVERIFY(m_home.isValid());
        QDir().mkpath(m_home.filePath(QStringLiteral("config/tolka")));
        QFile settings(m_home.filePath(QStringLiteral("config/tolka/settings.json")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(QJsonDocument(QJsonObject{{QStringLiteral("tolka.aiCleanupEnabled"), false},
                                                 {QStringLiteral("tolka.hotkeyDisplayName"), QStringLiteral("F8")}})
                           .toJson());
        settings.close();

        QString error = m_pulse.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = m_mutter.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_user = std::make_unique<MutterRemoteDesktop>(
            QDBusConnection::connectToBus(m_mutter.busAddress(), QStringLiteral("user")));
        const auto opened = awaitWithWatchdog(m_user->open(), 20s);
        QVERIFY2(opened.finished && opened.value && opened.value->works, qPrintable(m_user->state().reason));

        const QString fileId = QStringLiteral("sense_and_sensibility_01_austen_64kb-0870");
        m_speech = wavSamples(librivoxWav(fileId));
        QVERIFY2(!m_speech.isEmpty(),
                 "the LibriVox test recordings are missing (Debian package pocketsphinx-testdata)");
        m_reference = librivoxReference(fileId);
        m_engineWer = wordErrorRate(m_reference, pocketsphinxTranscript(librivoxWav(fileId)));
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("focus"));
        m_user.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("user"));
        m_mutter.stop();
        m_pulse.stop();
    }

    void diagnoseNamesTheMechanisms()
    {
        QProcess diagnose;
        diagnose.setProcessEnvironment(environment());
        diagnose.start(qEnvironmentVariable("TOLKA_BINARY"), {QStringLiteral("diagnose")});
        QVERIFY(QTest::qWaitFor([&] { return diagnose.state() == QProcess::NotRunning; }, 60000));
        const QString out = QString::fromUtf8(diagnose.readAllStandardOutput());
        // No portal runs on this bus: GNOME before 48, as far as Tolka can tell.
        for (const QString &line : {
                 QStringLiteral("ok    session              wayland (GNOME)"),
                 QStringLiteral("note  hotkey               \"F8\": no desktop portal is running (xdg-desktop-portal); "
                                "a custom shortcut runs 'tolka toggle'"),
                 QStringLiteral("-> gsettings set org.gnome.settings-daemon.plugins.media-keys custom-keybindings "
                                "\"['/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/tolka/']\""),
                 QStringLiteral("binding 'F8'"),
                 QStringLiteral("ok    clipboard            Mutter remote desktop (org.gnome.Mutter.RemoteDesktop)"),
                 QStringLiteral("ok    paste                Mutter remote desktop keysyms"),
                 QStringLiteral("ok    paste keystrokes     available"),
             })
            QVERIFY2(out.contains(line), qPrintable(line + QStringLiteral("\nmissing from\n") + out));
    }

    void toggledDictation_data()
    {
        QTest::addColumn<ClipboardSnapshot>("before");
        QTest::newRow("text on the clipboard comes back") << ClipboardSnapshot{
            {QStringLiteral("text/plain;charset=utf-8"), QByteArray("kept \xe2\x9c\x93 clipboard")}};
    }

    void toggledDictation()
    {
        QFETCH(ClipboardSnapshot, before);
        m_user->setSelection(before);
        QTRY_VERIFY_WITH_TIMEOUT(m_user->ownsSelection(), 10000);

        TolkaApp app(environment());
        const QString error = app.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(app.waitForTrace("app-ready"), qPrintable(app.errorOutput().right(3000)));
        QVERIFY2(app.errorOutput().contains(QLatin1String("Using the GNOME backends")),
                 qPrintable(app.errorOutput().right(3000)));

        auto entry = startEntry();
        QVERIFY(entry);
        auto stopEntry = qScopeGuard([&] { stopProcess(*entry); });

        dictate(app, [this] { return toggle(); });
        if (QTest::currentTestFailed())
            return;

        // The user's clipboard, as the other client reads it now.
        QTRY_VERIFY2_WITH_TIMEOUT(m_user->selectionMimeTypes().size() >= before.size(),
                                  qPrintable(app.errorOutput().right(3000)), 5000);
        const ClipboardSnapshot after = readUserClipboard();
        QCOMPARE(after, before);

        tap(*m_user, returnKeysym);
        QTRY_VERIFY_WITH_TIMEOUT(entry->state() == QProcess::NotRunning, 10000);
        checkDictatedText(QString::fromUtf8(entry->readAllStandardOutput()).trimmed(), m_reference, m_engineWer);
        const QString history = historyLine();
        QVERIFY2(history.contains(QLatin1String("  pasted  ")), qPrintable(history));
    }

    // With no window focused nobody asks for the text: the dictation is kept
    // as not pasted (Mutter's own clipboard manager reads every text it is
    // offered, and that read is no paste), and the clipboard comes back.
    void dictationWithNothingFocusedIsNotPasted()
    {
        const ClipboardSnapshot before{
            {QStringLiteral("text/plain;charset=utf-8"), QByteArray("kept, nothing focused")}};
        m_user->setSelection(before);
        QTRY_VERIFY_WITH_TIMEOUT(m_user->ownsSelection(), 10000);

        TolkaApp app(environment());
        const QString error = app.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(app.waitForTrace("app-ready"), qPrintable(app.errorOutput().right(3000)));

        dictate(app, [this] { return toggle(); });
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY2_WITH_TIMEOUT(m_user->selectionMimeTypes().size() >= before.size(),
                                  qPrintable(app.errorOutput().right(3000)), 5000);
        QCOMPARE(readUserClipboard(), before);
        const QString history = historyLine();
        QVERIFY2(history.contains(QLatin1String("  not pasted  ")), qPrintable(history));
        QVERIFY2(app.errorOutput().contains(QLatin1String("did not ask for the text")),
                 qPrintable(app.errorOutput().right(3000)));
    }

    // GNOME 43 to 47 run the hotkey's `tolka toggle` as a custom shortcut of
    // gnome-settings-daemon's media-keys plugin, which grabs its keys through
    // GNOME Shell: bound with gsettings as diagnose says, F8 pressed twice
    // dictates into the entry. A second shortcut, F9, only leaves a file: it
    // is pressed until it has, so the plugin's grabs are in place before F8.
    void customShortcutDictates()
    {
        if (compositor != MutterServer::Compositor::GnomeShell)
            QSKIP(
                "bare Mutter grabs no keys for gnome-settings-daemon; the GNOME Shell build of this test presses them");
        const QString mediaKeys = QStringLiteral("/usr/libexec/gsd-media-keys");
        if (!QFileInfo(mediaKeys).isExecutable())
            QFAIL(
                "gsd-media-keys is not installed (Debian package gnome-settings-daemon); run scripts/install-deps.sh --test");
        const ClipboardSnapshot before{
            {QStringLiteral("text/plain;charset=utf-8"), QByteArray("kept for the shortcut")}};
        m_user->setSelection(before);
        QTRY_VERIFY_WITH_TIMEOUT(m_user->ownsSelection(), 10000);

        // The command runs with the plugin's environment, so it names the
        // app's environment itself.
        const QString toggleScript = m_home.filePath(QStringLiteral("toggle.sh"));
        {
            QFile script(toggleScript);
            QVERIFY(script.open(QIODevice::WriteOnly));
            QByteArray text = "#!/bin/sh\n";
            const QProcessEnvironment app = environment();
            for (const QString &name :
                 {QStringLiteral("HOME"), QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("XDG_DATA_HOME"),
                  QStringLiteral("XDG_STATE_HOME"), QStringLiteral("XDG_CURRENT_DESKTOP"),
                  QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("QT_QPA_PLATFORM")})
                text += "export " + name.toUtf8() + "='" + app.value(name).toUtf8() + "'\n";
            text += "exec '" + qEnvironmentVariable("TOLKA_BINARY").toUtf8() + "' toggle\n";
            script.write(text);
        }
        QFile::setPermissions(toggleScript, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString probeFile = m_home.filePath(QStringLiteral("probe-pressed"));
        const QString base = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/");
        const QString tolkaPath = QString::fromLatin1(gnomeCustomShortcutPath);
        const QString probePath = base + QStringLiteral("probe/");
        const QString schema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:");
        for (const QStringList &arguments : {
                 QStringList{QStringLiteral("set"), QStringLiteral("org.gnome.settings-daemon.plugins.media-keys"),
                             QStringLiteral("custom-keybindings"),
                             QStringLiteral("['%1', '%2']").arg(tolkaPath, probePath)},
                 QStringList{QStringLiteral("set"), schema + tolkaPath, QStringLiteral("name"),
                             QStringLiteral("Tolka")},
                 QStringList{QStringLiteral("set"), schema + tolkaPath, QStringLiteral("command"), toggleScript},
                 QStringList{QStringLiteral("set"), schema + tolkaPath, QStringLiteral("binding"),
                             QStringLiteral("F8")},
                 QStringList{QStringLiteral("set"), schema + probePath, QStringLiteral("name"),
                             QStringLiteral("probe")},
                 QStringList{QStringLiteral("set"), schema + probePath, QStringLiteral("command"),
                             QStringLiteral("touch '%1'").arg(probeFile)},
                 QStringList{QStringLiteral("set"), schema + probePath, QStringLiteral("binding"),
                             QStringLiteral("F9")},
             })
            QVERIFY2(m_mutter.gsettings(arguments) == 0, qPrintable(arguments.join(QLatin1Char(' '))));

        auto plugin = m_mutter.clientProcess(mediaKeys, {});
        plugin->setProcessChannelMode(QProcess::MergedChannels);
        plugin->start();
        QVERIFY(plugin->waitForStarted(10000));
        auto stopPlugin = qScopeGuard([&] { stopProcess(*plugin); });

        TolkaApp app(environment());
        const QString error = app.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(app.waitForTrace("app-ready"), qPrintable(app.errorOutput().right(3000)));
        auto entry = startEntry();
        QVERIFY(entry);
        auto stopEntry = qScopeGuard([&] { stopProcess(*entry); });

        // F9 before the grab reaches the entry, which ignores it.
        const QDeadlineTimer grabBound(20000);
        while (!QFileInfo::exists(probeFile) && !grabBound.hasExpired()) {
            tap(*m_user, f9Keysym);
            QTest::qWait(200);
        }
        QVERIFY2(QFileInfo::exists(probeFile), qPrintable(QString::fromLocal8Bit(plugin->readAll())));
        dictate(app, [this] {
            tap(*m_user, f8Keysym);
            return true;
        });
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY2_WITH_TIMEOUT(m_user->selectionMimeTypes().size() >= before.size(),
                                  qPrintable(app.errorOutput().right(3000)), 5000);
        QCOMPARE(readUserClipboard(), before);
        tap(*m_user, returnKeysym);
        QTRY_VERIFY_WITH_TIMEOUT(entry->state() == QProcess::NotRunning, 10000);
        checkDictatedText(QString::fromUtf8(entry->readAllStandardOutput()).trimmed(), m_reference, m_engineWer);
    }

    // A terminal takes Ctrl+V for the program in it; Mutter names no focused
    // window, so the terminal's own chord comes from the accessibility bus,
    // which GTK terminals join on their own (the bus's launcher is started
    // by the session bus, as in a GNOME session). The text lands in a shell
    // `read`, which Return ends.
    void dictationIntoTerminal_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QStringList>("terminal");
        QTest::addColumn<QString>("name");
        QTest::newRow("xfce4-terminal (GTK 3)")
            << QString()
            << QStringList{QStringLiteral("xfce4-terminal"), QStringLiteral("--disable-server"), QStringLiteral("-x")}
            << QStringLiteral("xfce4-terminal");
        QTest::newRow("GNOME Console (GTK 4)")
            << QString() << QStringList{QStringLiteral("kgx"), QStringLiteral("--")} << QStringLiteral("kgx");
        // The server, which the desktop's bus would start for the client.
        QTest::newRow("GNOME Terminal, through its server")
            << QStringLiteral("/usr/libexec/gnome-terminal-server")
            << QStringList{QStringLiteral("gnome-terminal"), QStringLiteral("--")}
            << QStringLiteral("gnome-terminal-server");
    }

    void dictationIntoTerminal()
    {
        QFETCH(QString, server);
        QFETCH(QStringList, terminal);
        QFETCH(QString, name);
        if (QStandardPaths::findExecutable(terminal.constFirst()).isEmpty())
            QFAIL(qPrintable(terminal.constFirst()
                             + QStringLiteral(" is not installed; run scripts/install-deps.sh --test")));
        const ClipboardSnapshot before{
            {QStringLiteral("text/plain;charset=utf-8"), QByteArray("kept for the terminal")}};
        m_user->setSelection(before);
        QTRY_VERIFY_WITH_TIMEOUT(m_user->ownsSelection(), 10000);

        TolkaApp app(environment());
        const QString error = app.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(app.waitForTrace("app-ready"), qPrintable(app.errorOutput().right(3000)));

        const auto onAccessibilityBus = [this](const QString &program, const QStringList &arguments) {
            auto process = m_mutter.clientProcess(program, arguments);
            QProcessEnvironment environment = process->processEnvironment();
            environment.remove(QStringLiteral("NO_AT_BRIDGE"));
            process->setProcessEnvironment(environment);
            process->setProcessChannelMode(QProcess::MergedChannels);
            return process;
        };
        QDBusConnection probe = QDBusConnection::connectToBus(m_mutter.busAddress(), QStringLiteral("focus"));
        std::unique_ptr<QProcess> serverProcess;
        auto stopServer = qScopeGuard([&] {
            if (serverProcess)
                stopProcess(*serverProcess);
        });
        if (!server.isEmpty()) {
            serverProcess = onAccessibilityBus(server, {});
            serverProcess->start();
            QVERIFY(serverProcess->waitForStarted(10000));
            QTRY_VERIFY_WITH_TIMEOUT(probe.interface()->isServiceRegistered(QStringLiteral("org.gnome.Terminal")),
                                     10000);
        }
        const QString typed = m_home.filePath(QStringLiteral("typed-") + name);
        QFile::remove(typed);
        auto shell = onAccessibilityBus(
            terminal.constFirst(),
            terminal.mid(1)
                + QStringList{
                    QStringLiteral("sh"), QStringLiteral("-c"),
                    QStringLiteral("read line && printf '%s' \"$line\" > '%1.part' && mv '%1.part' '%1'").arg(typed)});
        shell->start();
        QVERIFY(shell->waitForStarted(10000));
        auto stopShell = qScopeGuard([&] { stopProcess(*shell); });

        // The terminal's window is mapped and has the focus once the
        // accessibility bus says it is active.
        atspi::AtspiFocusedApplication focus(probe, 1s);
        QStringList focused;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (focused = awaitWithWatchdog(focus.lookUp(), 5s).value.value_or(atspi::FocusedApplication{}).names)
                == QStringList{name},
            qPrintable(focused.join(QLatin1Char('/'))), 20000);
        // Run from the terminal, diagnose finds the terminal.
        QProcess diagnose;
        diagnose.setProcessEnvironment(environment());
        diagnose.start(qEnvironmentVariable("TOLKA_BINARY"), {QStringLiteral("diagnose")});
        QVERIFY(QTest::qWaitFor([&] { return diagnose.state() == QProcess::NotRunning; }, 60000));
        const QString line =
            QStringLiteral("ok    focused window       accessibility bus (AT-SPI): %1, pasted with Ctrl+Shift+V")
                .arg(name);
        const QString out = QString::fromUtf8(diagnose.readAllStandardOutput());
        const qsizetype found = out.indexOf(QLatin1String("focused window"));
        QVERIFY2(out.contains(line),
                 qPrintable(line + QStringLiteral("\nbut diagnose said\n") + out.mid(found < 0 ? 0 : found - 6, 400)));

        dictate(app, [this] { return toggle(); });
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY2_WITH_TIMEOUT(m_user->selectionMimeTypes().size() >= before.size(),
                                  qPrintable(app.errorOutput().right(3000)), 5000);
        QCOMPARE(readUserClipboard(), before);

        tap(*m_user, returnKeysym);
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(typed), qPrintable(QString::fromLocal8Bit(shell->readAll())),
                                  10000);
        QFile file(typed);
        QVERIFY(file.open(QIODevice::ReadOnly));
        checkDictatedText(QString::fromUtf8(file.readAll()).trimmed(), m_reference, m_engineWer);
        QVERIFY2(app.errorOutput().contains(QStringLiteral("pasting with Ctrl+Shift+V into ") + name),
                 qPrintable(app.errorOutput().right(3000)));
    }
};

QTEST_GUILESS_MAIN(DictationGnomeTest)
#include "test_dictation_gnome.moc"
