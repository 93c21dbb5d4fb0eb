// Whole dictations on sway headless, set up as the README tells a user:
// sway's own bindings run `tolka hotkey press` and `tolka hotkey release`
// for F8, the app's windows run on XWayland, and the text lands in a GTK
// entry on Wayland. F8 is held by a long-lived virtual-keyboard client, as
// a finger would; the microphone plays Debian's LibriVox recording.
//
// As root (as CI runs), sway, its bindings, XWayland and the targets run as
// the unprivileged test user; the app stays root and reaches sway through
// the socket's absolute path, and the session bus lets the bindings' user in.

#include "E2eSupport.h"
#include "ProcessStop.h"
#include "SessionBus.h"
#include "SwayServer.h"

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

constexpr int keyF8 = 66;
constexpr int keyEnter = 28;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Bytes no text conversion would leave alone, longer than a pipe's buffer.
QByteArray imageBytes()
{
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 200000; ++i)
        bytes.append(char((i * 7) & 0xff));
    return bytes;
}

} // namespace

class DictationWaylandTest : public QObject {
    Q_OBJECT

    SessionBus m_bus;
    PulseServer m_pulse;
    SwayServer m_sway;
    QTemporaryDir m_home;
    std::unique_ptr<QProcess> m_keys;
    std::unique_ptr<WaylandConnection> m_connection;
    std::unique_ptr<WaylandToplevelTracker> m_toplevels;
    std::unique_ptr<WaylandDataControlClipboard> m_clipboard;
    QByteArray m_speech;
    QString m_reference;
    double m_engineWer = 100;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_sway.socketPath());
        environment.insert(QStringLiteral("DISPLAY"), m_sway.xDisplay());
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
        // The app picks XWayland for its windows by itself.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("TOLKA_TRACE"), QStringLiteral("1"));
        environment.insert(QStringLiteral("TOLKA_LOG_PRIVATE"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                           QStringLiteral("app.tolka.Tolka.general.debug=true\napp.tolka.Tolka.text.debug=true"));
        environment.remove(QStringLiteral("TOLKA_LLM_ENDPOINT"));
        environment.remove(QStringLiteral("TOLKA_LLM_MODEL"));
        return environment;
    }

    bool keyCommand(const QByteArray &line)
    {
        m_keys->write(line + '\n');
        return QTest::qWaitFor(
            [&] { return m_keys->canReadLine() && m_keys->readLine().trimmed() == "ok"; }, 10000);
    }
    bool pressF8() { return keyCommand("down " + QByteArray::number(keyF8)); }
    bool releaseF8() { return keyCommand("up " + QByteArray::number(keyF8)); }
    bool tapF8(int times)
    {
        for (int i = 0; i < times; ++i) {
            if (i > 0)
                QTest::qWait(80);
            if (!pressF8() || !releaseF8())
                return false;
        }
        return true;
    }
    bool pressEnter()
    {
        return keyCommand("down " + QByteArray::number(keyEnter)) && keyCommand("up " + QByteArray::number(keyEnter));
    }

    // The clipboard as any client reads it now.
    WaylandClipboardSnapshot readClipboard()
    {
        return QCoro::waitFor(m_clipboard->snapshot(1s));
    }

    // Makes the given targets the clipboard, served by this process.
    void seed(const QList<ClipboardTarget> &targets)
    {
        m_clipboard->offerText(QStringLiteral("seed"));
        if (targets.isEmpty()) {
            m_clipboard->restore({});
        } else {
            WaylandClipboardSnapshot snapshot;
            snapshot.hadSelection = true;
            snapshot.targets = targets;
            m_clipboard->restore(snapshot);
        }
        QVERIFY(QCoro::waitFor(m_connection->roundTrip()));
    }

    bool overlayMapped()
    {
        QByteArray out;
        runProgram(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}, &out);
        for (const QByteArray &line : out.split('\n')) {
            if (!line.contains("\"Tolka recording"))
                continue;
            QByteArray info;
            runProgram(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::fromLatin1(line.trimmed().split(' ').value(0))},
                       &info);
            if (info.contains("Map State: IsViewable"))
                return true;
        }
        return false;
    }

    void speak() { QVERIFY(m_pulse.writePaced(m_speech + QByteArray(16000 * 2, '\0'))); }

    void checkDictatedText(const QString &text)
    {
        QVERIFY2(!text.isEmpty(), "nothing was pasted");
        QVERIFY2(text.endsWith(QLatin1Char('.')), qPrintable(text));
        const double wer = wordErrorRate(m_reference, text);
        QVERIFY2(wer <= m_engineWer + 5, qPrintable(QStringLiteral("WER %1 against the engine's own %2: \"%3\"")
                                                        .arg(wer)
                                                        .arg(m_engineWer)
                                                        .arg(text)));
    }

    void startApp(TolkaApp &app)
    {
        const QString error = app.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(app.waitForTrace("app-ready"), qPrintable(app.errorOutput().right(3000)));
        QVERIFY2(app.errorOutput().contains(QLatin1String("Using the Wayland backends")),
                 qPrintable(app.errorOutput().right(3000)));
    }

    // A target started after the app, whose window showed at start-up and
    // took the focus as a newly mapped window does.
    std::unique_ptr<QProcess> startTarget(const QString &program, const QStringList &arguments, const QString &appId)
    {
        auto target = m_sway.clientProcess(program, arguments);
        target->start();
        if (!target->waitForStarted(5000))
            return nullptr;
        if (!QTest::qWaitFor([&] { return m_toplevels->focusedAppId() == appId; }, 20000))
            return nullptr;
        return target;
    }

    // Holds F8 while the recording plays, and waits for the clipboard to
    // come back; the target keeps the focus all along.
    void dictate(TolkaApp &app, const QString &appId)
    {
        QVERIFY(pressF8());
        QVERIFY2(app.waitForTrace("capture-started"), qPrintable(app.errorOutput().right(3000)));
        QTRY_VERIFY2_WITH_TIMEOUT(overlayMapped(), "the overlay is not on screen while recording", 3000);
        QCOMPARE(m_toplevels->focusedAppId(), appId);
        speak();
        QVERIFY(releaseF8());
        QVERIFY2(app.waitForTrace("clipboard-restored", 1, 20s), qPrintable(app.errorOutput().right(3000)));
        QCOMPARE(m_toplevels->focusedAppId(), appId);
    }

    static QString entryText(QProcess &entry)
    {
        if (!QTest::qWaitFor([&] { return entry.state() == QProcess::NotRunning; }, 10000))
            return {};
        return QString::fromUtf8(entry.readAllStandardOutput()).trimmed();
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *program : {"zenity", "foot", "Xwayland", "xwininfo"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QFAIL(qPrintable(QStringLiteral("%1 is not installed; run scripts/install-deps.sh --test")
                                     .arg(QString::fromLatin1(program))));
        }
        QVERIFY(m_home.isValid());
        QDir().mkpath(m_home.filePath(QStringLiteral("runtime")));
        QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkpath(m_home.filePath(QStringLiteral("config/tolka")));
        QFile settings(m_home.filePath(QStringLiteral("config/tolka/settings.json")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        // F8, as the README's bindings have it.
        settings.write(QJsonDocument(QJsonObject{{QStringLiteral("tolka.aiCleanupEnabled"), false},
                                                 {QStringLiteral("tolka.hotkeyDisplayName"), QStringLiteral("F8")}})
                           .toJson());
        settings.close();

        QString error = m_pulse.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = m_bus.start(SessionBus::Access::AnyUser);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The README's lines, with the staged tolka.
        SwayServer::Options options;
        options.xwayland = true;
        options.environment = {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + m_bus.address()};
        error = m_sway.start(QStringLiteral("bindsym --no-repeat F8 exec @SCRATCH@/tolka hotkey press\n"
                                            "bindsym --release F8 exec @SCRATCH@/tolka hotkey release"),
                             options);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(!m_sway.stageExecutable(qEnvironmentVariable("TOLKA_BINARY")).isEmpty());
        qputenv("DISPLAY", m_sway.xDisplay().toLocal8Bit());
        if (!SwayServer::clientUser().isEmpty()) {
            // XWayland lets in only its own user; the app here is root.
            auto xhost = m_sway.clientProcess(QStringLiteral("xhost"), {QStringLiteral("+si:localuser:root")},
                                              {QStringLiteral("DISPLAY=") + m_sway.xDisplay()});
            xhost->start();
            QVERIFY(xhost->waitForFinished(10000));
            QCOMPARE(xhost->exitCode(), 0);
        }

        const QString keyClient = m_sway.stageExecutable(QStringLiteral(TOLKA_WAYLAND_KEY_CLIENT));
        QVERIFY(!keyClient.isEmpty());
        m_keys = m_sway.clientProcess(keyClient, {});
        m_keys->start();
        QVERIFY(m_keys->waitForStarted(5000));
        QVERIFY(QTest::qWaitFor([&] { return m_keys->canReadLine() && m_keys->readLine().trimmed() == "ready"; },
                                10000));

        QString connectError;
        m_connection = WaylandConnection::connectTo(m_sway.socketPath(), &connectError);
        QVERIFY2(m_connection, qPrintable(connectError));
        m_toplevels = std::make_unique<WaylandToplevelTracker>(*m_connection);
        m_clipboard = std::make_unique<WaylandDataControlClipboard>(*m_connection);
        QTRY_VERIFY_WITH_TIMEOUT(m_clipboard->isAvailable(), 10000);

        const QString fileId = QStringLiteral("sense_and_sensibility_01_austen_64kb-0870");
        m_speech = wavSamples(librivoxWav(fileId));
        QVERIFY2(!m_speech.isEmpty(), "the LibriVox test recordings are missing (Debian package pocketsphinx-testdata)");
        m_reference = librivoxReference(fileId);
        m_engineWer = wordErrorRate(m_reference, pocketsphinxTranscript(librivoxWav(fileId)));
    }

    void cleanupTestCase()
    {
        if (m_keys)
            stopProcess(*m_keys);
        m_clipboard.reset();
        m_toplevels.reset();
        m_connection.reset();
        m_sway.stop();
    }

    void diagnoseExplainsTheSession_data()
    {
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<QStringList>("lines");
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
        QTest::newRow("Hyprland, found by its instance signature")
            << QStringList{QStringLiteral("XDG_CURRENT_DESKTOP="), QStringLiteral("HYPRLAND_INSTANCE_SIGNATURE=abc")}
            << QStringList{QStringLiteral("ok    session              wayland (Hyprland)"),
                           QStringLiteral("-> bind = , F8, exec, tolka hotkey press"),
                           QStringLiteral("-> bindr = , F8, exec, tolka hotkey release")};
        QTest::newRow("another compositor: what to bind, in words")
            << QStringList{QStringLiteral("XDG_CURRENT_DESKTOP=river")}
            << QStringList{QStringLiteral("ok    session              wayland (river)"),
                           QStringLiteral("-> Bind the key in your compositor to run 'tolka hotkey press'")};
        QTest::newRow("no session bus: the bindings could not reach the app")
            << QStringList{QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus")}
            << QStringList{QStringLiteral("FAIL  hotkey               \"F8\": no session bus for the compositor's binding to call"),
                           QStringLiteral("A dictation cannot run; see FAIL above.")};
    }

    void diagnoseExplainsTheSession()
    {
        QFETCH(QStringList, variables);
        QFETCH(QStringList, lines);
        QProcessEnvironment environment = this->environment();
        environment.remove(QStringLiteral("SWAYSOCK"));
        environment.remove(QStringLiteral("HYPRLAND_INSTANCE_SIGNATURE"));
        for (const QString &variable : variables) {
            const qsizetype equals = variable.indexOf(QLatin1Char('='));
            environment.insert(variable.left(equals), variable.mid(equals + 1));
        }
        QProcess diagnose;
        diagnose.setProcessEnvironment(environment);
        diagnose.start(qEnvironmentVariable("TOLKA_BINARY"), {QStringLiteral("diagnose")});
        QVERIFY(QTest::qWaitFor([&] { return diagnose.state() == QProcess::NotRunning; }, 60000));
        const QString out = QString::fromUtf8(diagnose.readAllStandardOutput());
        for (const QString &line : lines)
            QVERIFY2(out.contains(line), qPrintable(line + QStringLiteral("\nmissing from\n") + out));
    }

    void holdToTalk_data()
    {
        QTest::addColumn<QList<ClipboardTarget>>("seeded");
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
        seed(seeded);
        TolkaApp app(environment());
        startApp(app);
        if (QTest::currentTestFailed())
            return;
        auto entry = startTarget(QStringLiteral("zenity"), {QStringLiteral("--entry")}, QStringLiteral("zenity"));
        QVERIFY2(entry, "the entry did not get the focus");
        auto stopEntry = qScopeGuard([&] { stopProcess(*entry); });

        dictate(app, QStringLiteral("zenity"));
        if (QTest::currentTestFailed())
            return;
        const WaylandClipboardSnapshot after = readClipboard();
        QCOMPARE(after.targets, seeded);
        QCOMPARE(after.hadSelection, !seeded.isEmpty());

        QVERIFY(pressEnter());
        checkDictatedText(entryText(*entry));
    }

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
        QCOMPARE(m_toplevels->focusedAppId(), QStringLiteral("zenity"));
        speak();
        QCOMPARE(app.traceCount("stop-recording"), 0);
        QVERIFY(tapF8(1));
        QVERIFY2(app.waitForTrace("clipboard-restored", 1, 20s), qPrintable(app.errorOutput().right(3000)));
        QCOMPARE(m_toplevels->focusedAppId(), QStringLiteral("zenity"));
        QVERIFY(pressEnter());
        checkDictatedText(entryText(*entry));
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

        QVERIFY(pressF8());
        QVERIFY2(app.waitForTrace("capture-started"), qPrintable(app.errorOutput().right(3000)));
        speak();
        QVERIFY(releaseF8());
        // Another client copies once the keystroke went out, before the
        // app would put the old contents back.
        QVERIFY2(app.waitForTrace("paste-keystroke", 1, 20s), qPrintable(app.errorOutput().right(3000)));
        const QList<ClipboardTarget> copied{{"text/plain;charset=utf-8", "copied meanwhile"}};
        seed(copied);
        QVERIFY2(app.waitForTrace("clipboard-restored", 1, 20s), qPrintable(app.errorOutput().right(3000)));
        QCOMPARE(readClipboard().targets, copied);
    }

    void terminalGetsCtrlShiftV()
    {
        TolkaApp app(environment());
        startApp(app);
        if (QTest::currentTestFailed())
            return;
        // A shell in foot reads one line, as a prompt would; Ctrl+V would
        // reach it as a control character and paste nothing.
        const QString typed = m_sway.scratchDir() + QStringLiteral("/typed");
        QFile::remove(typed);
        auto terminal = startTarget(QStringLiteral("foot"),
                                    {QStringLiteral("sh"), QStringLiteral("-c"),
                                     QStringLiteral("IFS= read -r line; printf %s \"$line\" > %1.part; mv %1.part %1").arg(typed)},
                                    QStringLiteral("foot"));
        QVERIFY2(terminal, "foot did not get the focus");
        auto stopTerminal = qScopeGuard([&] { stopProcess(*terminal); });

        dictate(app, QStringLiteral("foot"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(app.errorOutput().contains(QLatin1String("pasted with Ctrl+Shift+V")),
                 qPrintable(app.errorOutput().right(3000)));
        QVERIFY(pressEnter());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(typed), 10000);
        checkDictatedText(QString::fromUtf8(readFile(typed)).trimmed());
    }
};

QTEST_GUILESS_MAIN(DictationWaylandTest)
#include "test_dictation_wayland.moc"
