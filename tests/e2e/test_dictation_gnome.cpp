// Whole dictations on GNOME's compositor, headless Mutter with no X11: the
// hotkey is a custom shortcut running `tolka toggle` (GNOME before 48 has no
// global-shortcuts portal), so one toggle starts the recording and the next
// stops it. The microphone plays Debian's LibriVox recording; the text lands
// in a Wayland GTK entry through Mutter's remote-desktop clipboard and Ctrl+V,
// and the clipboard the user had comes back. Terminals (GTK ones, on the
// accessibility bus) get their own paste chord. The user's clipboard is
// owned by a remote-desktop session of the test's own, on a bus connection
// Mutter sees as another client.

#include "E2eSupport.h"
#include "MutterServer.h"
#include "ProcessStop.h"
#include "PulseServer.h"

#include "platform/atspi/AtspiFocusedApplication.h"
#include "platform/mutter/MutterRemoteDesktop.h"

#include "AwaitWithWatchdog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tolka;
using namespace tolka::mutter;
using namespace tolka::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(tolka::ClipboardSnapshot)

namespace {

constexpr uint32_t returnKeysym = 0xff0d;

} // namespace

class DictationGnomeTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    PulseServer m_pulse;
    MutterServer m_mutter;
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

    bool toggle()
    {
        QProcess command;
        command.setProcessEnvironment(environment());
        command.start(qEnvironmentVariable("TOLKA_BINARY"), {QStringLiteral("toggle")});
        // A loaded machine can take several seconds to start a Qt program.
        return command.waitForFinished(30000) && command.exitStatus() == QProcess::NormalExit && command.exitCode() == 0;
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
        m_user = std::make_unique<MutterRemoteDesktop>(QDBusConnection::connectToBus(m_mutter.busAddress(), QStringLiteral("user")));
        const auto opened = awaitWithWatchdog(m_user->open(), 20s);
        QVERIFY2(opened.finished && opened.value && opened.value->works, qPrintable(m_user->state().reason));

        const QString fileId = QStringLiteral("sense_and_sensibility_01_austen_64kb-0870");
        m_speech = wavSamples(librivoxWav(fileId));
        QVERIFY2(!m_speech.isEmpty(), "the LibriVox test recordings are missing (Debian package pocketsphinx-testdata)");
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
        QTest::newRow("text on the clipboard comes back")
            << ClipboardSnapshot{{QStringLiteral("text/plain;charset=utf-8"), QByteArray("kept \xe2\x9c\x93 clipboard")}};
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

        auto entry = m_mutter.clientProcess(QStringLiteral("zenity"), {QStringLiteral("--entry"), QStringLiteral("--title=target")});
        entry->start();
        QVERIFY(entry->waitForStarted(10000));
        auto stopEntry = qScopeGuard([&] { stopProcess(*entry); });
        // The new window takes the focus once mapped; GTK needs a moment.
        QTest::qWait(1500);

        QVERIFY(toggle());
        QVERIFY2(app.waitForTrace("capture-started"), qPrintable(app.errorOutput().right(3000)));
        QVERIFY(m_pulse.writePaced(m_speech + QByteArray(16000 * 2, '\0')));
        QCOMPARE(app.traceCount("stop-recording"), 0);
        QVERIFY(toggle());
        QVERIFY2(app.waitForTrace("clipboard-restored", 1, 20s), qPrintable(app.errorOutput().right(3000)));

        // The user's clipboard, as the other client reads it now.
        QTRY_VERIFY_WITH_TIMEOUT(m_user->selectionMimeTypes().size() >= before.size(), 5000);
        const ClipboardSnapshot after = readUserClipboard();
        QCOMPARE(after, before);

        m_user->sendKeysym(returnKeysym, true);
        m_user->sendKeysym(returnKeysym, false);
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
            << QString() << QStringList{QStringLiteral("xfce4-terminal"), QStringLiteral("--disable-server"), QStringLiteral("-x")}
            << QStringLiteral("xfce4-terminal");
        QTest::newRow("GNOME Console (GTK 4)")
            << QString() << QStringList{QStringLiteral("kgx"), QStringLiteral("--")} << QStringLiteral("kgx");
        // The server, which the desktop's bus would start for the client.
        QTest::newRow("GNOME Terminal, through its server")
            << QStringLiteral("/usr/libexec/gnome-terminal-server")
            << QStringList{QStringLiteral("gnome-terminal"), QStringLiteral("--")} << QStringLiteral("gnome-terminal-server");
    }

    void dictationIntoTerminal()
    {
        QFETCH(QString, server);
        QFETCH(QStringList, terminal);
        QFETCH(QString, name);
        if (QStandardPaths::findExecutable(terminal.constFirst()).isEmpty())
            QFAIL(qPrintable(terminal.constFirst() + QStringLiteral(" is not installed; run scripts/install-deps.sh --test")));
        const ClipboardSnapshot before{{QStringLiteral("text/plain;charset=utf-8"), QByteArray("kept for the terminal")}};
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
            QTRY_VERIFY_WITH_TIMEOUT(probe.interface()->isServiceRegistered(QStringLiteral("org.gnome.Terminal")), 10000);
        }
        const QString typed = m_home.filePath(QStringLiteral("typed-") + name);
        QFile::remove(typed);
        auto shell = onAccessibilityBus(terminal.constFirst(),
                                        terminal.mid(1) + QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                                                                      QStringLiteral("read line && printf '%s' \"$line\" > '%1.part' && mv '%1.part' '%1'").arg(typed)});
        shell->start();
        QVERIFY(shell->waitForStarted(10000));
        auto stopShell = qScopeGuard([&] { stopProcess(*shell); });

        // The terminal's window is mapped and has the focus once the
        // accessibility bus says it is active.
        atspi::AtspiFocusedApplication focus(probe, 1s);
        QStringList focused;
        QTRY_VERIFY2_WITH_TIMEOUT((focused = awaitWithWatchdog(focus.lookUp(), 5s).value.value_or(atspi::FocusedApplication{}).names)
                                      == QStringList{name},
                                  qPrintable(focused.join(QLatin1Char('/'))), 20000);
        // Run from the terminal, diagnose finds the terminal.
        QProcess diagnose;
        diagnose.setProcessEnvironment(environment());
        diagnose.start(qEnvironmentVariable("TOLKA_BINARY"), {QStringLiteral("diagnose")});
        QVERIFY(QTest::qWaitFor([&] { return diagnose.state() == QProcess::NotRunning; }, 60000));
        const QString line = QStringLiteral("ok    focused window       accessibility bus (AT-SPI): %1, pasted with Ctrl+Shift+V").arg(name);
        const QString out = QString::fromUtf8(diagnose.readAllStandardOutput());
        const qsizetype found = out.indexOf(QLatin1String("focused window"));
        QVERIFY2(out.contains(line), qPrintable(line + QStringLiteral("\nbut diagnose said\n") + out.mid(found < 0 ? 0 : found - 6, 400)));

        QVERIFY(toggle());
        QVERIFY2(app.waitForTrace("capture-started"), qPrintable(app.errorOutput().right(3000)));
        QVERIFY(m_pulse.writePaced(m_speech + QByteArray(16000 * 2, '\0')));
        QVERIFY(toggle());
        QVERIFY2(app.waitForTrace("clipboard-restored", 1, 20s), qPrintable(app.errorOutput().right(3000)));
        QTRY_VERIFY_WITH_TIMEOUT(m_user->selectionMimeTypes().size() >= before.size(), 5000);
        QCOMPARE(readUserClipboard(), before);

        m_user->sendKeysym(returnKeysym, true);
        m_user->sendKeysym(returnKeysym, false);
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(typed), qPrintable(QString::fromLocal8Bit(shell->readAll())), 10000);
        QFile file(typed);
        QVERIFY(file.open(QIODevice::ReadOnly));
        checkDictatedText(QString::fromUtf8(file.readAll()).trimmed(), m_reference, m_engineWer);
        QVERIFY2(app.errorOutput().contains(QStringLiteral("pasting with Ctrl+Shift+V into ") + name),
                 qPrintable(app.errorOutput().right(3000)));
    }
};

QTEST_GUILESS_MAIN(DictationGnomeTest)
#include "test_dictation_gnome.moc"
