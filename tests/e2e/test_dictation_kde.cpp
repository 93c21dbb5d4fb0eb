// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Whole dictations on KDE Plasma's compositor, headless KWin with no X11:
// the installed xdg-desktop-portal and its KDE backend, started on demand by
// the session bus as in a Plasma session, give Tolka's "dictate" shortcut
// the user's F8; the key is held through fake input by this test program,
// which KWin trusts through a desktop entry of its own, as it trusts the app
// through the app's. The microphone plays Debian's LibriVox recording; the
// text lands in a Wayland GTK entry through data-control and KWin's fake
// input, and the clipboard the user had comes back byte-exact. Started in
// an app scope of its own, as a desktop starts it from its entry, the app
// has its app id at the portal.

#include "AppScope.h"
#include "E2eSupport.h"
#include "KWinServer.h"
#include "ProcessStop.h"
#include "PulseServer.h"

#include "platform/kde/KWinFakeInput.h"
#include "platform/kde/PlasmaWindowTracker.h"
#include "platform/portal/PortalGlobalShortcuts.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandDataControlClipboard.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <linux/input-event-codes.h>

using namespace tolka;
using namespace tolka::test;
using namespace tolka::wayland;
using namespace std::chrono_literals;

namespace {

// The shortcut names kglobalaccel (inside KWin) files under a component,
// or the error of asking. KDE's portal (5.27) names a session's component
// by the app id it was given followed by the session's token; an app the
// portal could not name gets the token alone.
QStringList componentShortcuts(const QString &component, QString *error)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage reply =
        bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
                                                QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("getComponent"))
                 << component);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
        return {};
    }
    const QString path = qvariant_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
    reply = bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"), path,
                                                    QStringLiteral("org.kde.kglobalaccel.Component"),
                                                    QStringLiteral("shortcutNames")));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
        return {};
    }
    return reply.arguments().value(0).toStringList();
}

} // namespace

class DictationKdeTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    PulseServer m_pulse;
    KWinServer m_kwin;
    std::unique_ptr<WaylandConnection> m_connection;
    std::unique_ptr<kde::KWinFakeInput> m_keys;
    std::unique_ptr<WaylandDataControlClipboard> m_clipboard;
    QByteArray m_speech;
    QString m_reference;
    double m_engineWer = 100;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = headlessWaylandEnvironment(m_home.path(), QStringLiteral("KDE"));
        // KWin's socket is named by its absolute path; the app's own
        // runtime files stay in the test's folder.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
        return environment;
    }

    void seed(const QList<ClipboardTarget> &targets)
    {
        m_clipboard->offerText(QStringLiteral("seed"));
        WaylandClipboardSnapshot snapshot;
        snapshot.hadSelection = !targets.isEmpty();
        snapshot.targets = targets;
        m_clipboard->restore(snapshot);
        QVERIFY(QCoro::waitFor(m_connection->roundTrip()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("zenity")).isEmpty())
            QFAIL("zenity is not installed; run scripts/install-deps.sh --test");
        QVERIFY(m_home.isValid());
        QDir().mkpath(m_home.filePath(QStringLiteral("config/tolka")));
        QDir().mkpath(m_home.filePath(QStringLiteral("runtime")));
        QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile settings(m_home.filePath(QStringLiteral("config/tolka/settings.json")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(QJsonDocument(QJsonObject{{QStringLiteral("tolka.aiCleanupEnabled"), false},
                                                 {QStringLiteral("tolka.hotkeyDisplayName"), QStringLiteral("F8")}})
                           .toJson());
        settings.close();

        QString error = m_pulse.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = m_kwin.start({QCoreApplication::applicationFilePath(), qEnvironmentVariable("TOLKA_BINARY")},
                             SessionBus::Activation::Installed);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_connection = WaylandConnection::connectTo(m_kwin.socketPath(), &error);
        QVERIFY2(m_connection, qPrintable(error));
        m_keys = std::make_unique<kde::KWinFakeInput>(*m_connection);
        QTRY_VERIFY_WITH_TIMEOUT(m_keys->isReady(), 10000);
        m_clipboard = std::make_unique<WaylandDataControlClipboard>(*m_connection);
        QTRY_VERIFY_WITH_TIMEOUT(m_clipboard->isAvailable(), 10000);

        const QString fileId = QStringLiteral("sense_and_sensibility_01_austen_64kb-0870");
        m_speech = wavSamples(librivoxWav(fileId));
        QVERIFY2(!m_speech.isEmpty(),
                 "the LibriVox test recordings are missing (Debian package pocketsphinx-testdata)");
        m_reference = librivoxReference(fileId);
        m_engineWer = wordErrorRate(m_reference, pocketsphinxTranscript(librivoxWav(fileId)));
    }

    void cleanupTestCase()
    {
        m_clipboard.reset();
        m_keys.reset();
        m_connection.reset();
        m_kwin.stop();
        m_pulse.stop();
    }

    void pushToTalk_data()
    {
        QTest::addColumn<QList<ClipboardTarget>>("seeded");
        QTest::newRow("text on the clipboard comes back byte-exact")
            << QList<ClipboardTarget>{{"text/plain;charset=utf-8", "kept \xe2\x9c\x93 clipboard\n"},
                                      {"text/plain", "kept ? clipboard\n"}};
    }

    void pushToTalk()
    {
        QFETCH(QList<ClipboardTarget>, seeded);
        seed(seeded);
        if (QTest::currentTestFailed())
            return;

        TolkaApp app(environment());
        const QString error = app.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(app.waitForTrace("app-ready"), qPrintable(app.errorOutput().right(3000)));
        QVERIFY2(app.errorOutput().contains(QLatin1String("Using the KDE Plasma backends")),
                 qPrintable(app.errorOutput().right(3000)));
        // The portal's shortcut session opens in the background.
        QTRY_VERIFY2_WITH_TIMEOUT(app.errorOutput().contains(
                                      QLatin1String("The hotkey comes through the desktop portal's global shortcuts")),
                                  qPrintable(app.errorOutput().right(3000) + m_kwin.log().right(2000)), 60000);

        auto entry = m_kwin.clientProcess(QStringLiteral("zenity"),
                                          {QStringLiteral("--entry"), QStringLiteral("--title=target")});
        entry->start();
        QVERIFY(entry->waitForStarted(10000));
        auto stopEntry = qScopeGuard([&] { stopProcess(*entry); });
        // The new window takes the focus once mapped; GTK needs a moment.
        QTest::qWait(1500);

        // Held as a finger would, past KWin's key repeat.
        QVERIFY(m_keys->sendKey(KEY_F8, true));
        QVERIFY2(app.waitForTrace("capture-started"), qPrintable(app.errorOutput().right(3000)));
        QVERIFY(m_pulse.writePaced(m_speech + QByteArray(16000 * 2, '\0')));
        QCOMPARE(app.traceCount("capture-started"), 1);
        QVERIFY(m_keys->sendKey(KEY_F8, false));
        QVERIFY2(app.waitForTrace("clipboard-restored", 1, 20s), qPrintable(app.errorOutput().right(3000)));
        QCOMPARE(app.traceCount("capture-started"), 1);

        const WaylandClipboardSnapshot after = QCoro::waitFor(m_clipboard->snapshot(1s));
        QCOMPARE(after.targets, seeded);

        QVERIFY(m_keys->sendKey(KEY_ENTER, true));
        QVERIFY(m_keys->sendKey(KEY_ENTER, false));
        QTRY_VERIFY_WITH_TIMEOUT(entry->state() == QProcess::NotRunning, 10000);
        checkDictatedText(QString::fromUtf8(entry->readAllStandardOutput()).trimmed(), m_reference, m_engineWer);
    }

    // A copy of the program, which no desktop entry names, so KWin does
    // not grant it fake input: Tolka asks the RemoteDesktop portal at start
    // and the dictation lands through the portal's keystroke, with the
    // clipboard through data-control as before. There is no X11 here to
    // fall back on. Plasma 5.27's portal starts a keyboard-only session
    // without a dialog: it shows a "Remote control session started"
    // notification and a tray item that ends the session.
    void portalFallbackPushToTalk()
    {
        const QList<ClipboardTarget> seeded{{"text/plain;charset=utf-8", "kept through the portal\n"}};
        seed(seeded);
        if (QTest::currentTestFailed())
            return;
        const QString copy = m_home.filePath(QStringLiteral("tolka-ungranted"));
        QFile::remove(copy);
        QVERIFY(QFile::copy(qEnvironmentVariable("TOLKA_BINARY"), copy));

        TolkaApp app(environment(), copy);
        const QString error = app.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(app.waitForTrace("app-ready"), qPrintable(app.errorOutput().right(3000)));
        QTRY_VERIFY2_WITH_TIMEOUT(app.errorOutput().contains(QLatin1String(
                                      "The paste keystroke goes through the RemoteDesktop portal (version 1)")),
                                  qPrintable(app.errorOutput().right(3000)), 30000);
        QVERIFY(app.errorOutput().contains(QLatin1String("No fake input: KWin does not offer fake input to Tolka")));
        // Version 1 hands out no restore token, so none is kept.
        QVERIFY(!QFile::exists(m_home.filePath(QStringLiteral("state/tolka/remote-desktop-token"))));
        QTRY_VERIFY2_WITH_TIMEOUT(app.errorOutput().contains(
                                      QLatin1String("The hotkey comes through the desktop portal's global shortcuts")),
                                  qPrintable(app.errorOutput().right(3000)), 60000);

        auto entry = m_kwin.clientProcess(QStringLiteral("zenity"),
                                          {QStringLiteral("--entry"), QStringLiteral("--title=target")});
        entry->start();
        QVERIFY(entry->waitForStarted(10000));
        auto stopEntry = qScopeGuard([&] { stopProcess(*entry); });
        QTest::qWait(1500);

        QVERIFY(m_keys->sendKey(KEY_F8, true));
        QVERIFY2(app.waitForTrace("capture-started"), qPrintable(app.errorOutput().right(3000)));
        QVERIFY(m_pulse.writePaced(m_speech + QByteArray(16000 * 2, '\0')));
        QVERIFY(m_keys->sendKey(KEY_F8, false));
        QVERIFY2(app.waitForTrace("clipboard-restored", 1, 20s), qPrintable(app.errorOutput().right(3000)));

        const WaylandClipboardSnapshot after = QCoro::waitFor(m_clipboard->snapshot(1s));
        QCOMPARE(after.targets, seeded);

        QVERIFY(m_keys->sendKey(KEY_ENTER, true));
        QVERIFY(m_keys->sendKey(KEY_ENTER, false));
        QTRY_VERIFY_WITH_TIMEOUT(entry->state() == QProcess::NotRunning, 10000);
        checkDictatedText(QString::fromUtf8(entry->readAllStandardOutput()).trimmed(), m_reference, m_engineWer);
    }

    // After a dictation, so the bus has started the portal already.
    void diagnoseNamesTheMechanisms_data()
    {
        QTest::addColumn<bool>("granted");
        QTest::addColumn<QStringList>("lines");
        const QStringList common{QStringLiteral("ok    session              wayland (KDE)"),
                                 QStringLiteral(
                                     "ok    hotkey               \"F8\": desktop portal global shortcuts (version 1)"),
                                 QStringLiteral("ok    clipboard            wlr data-control")};
        QTest::newRow("the program its desktop entry names") << true
                                                             << common
                + QStringList{QStringLiteral("ok    paste                KWin fake input"),
                              QStringLiteral("ok    paste keystrokes     available")};
        QTest::newRow("a copy no desktop entry names: the portal instead of fake input, and what to do") << false
                                                                                                         << common
                + QStringList{QStringLiteral(
                                  "note  paste                RemoteDesktop portal (version 1; the desktop may "
                                  "ask for consent at each start); no fake input: KWin does not offer "
                                  "fake input to Tolka"),
                              QStringLiteral("-> Start Tolka through its desktop entry (app.tolka.Tolka.desktop)"),
                              QStringLiteral("ok    paste keystrokes     available through the RemoteDesktop portal")};
    }
    void diagnoseNamesTheMechanisms()
    {
        QFETCH(bool, granted);
        QFETCH(QStringList, lines);
        QString program = qEnvironmentVariable("TOLKA_BINARY");
        if (!granted) {
            const QString copy = m_home.filePath(QStringLiteral("tolka-copy"));
            QFile::remove(copy);
            QVERIFY(QFile::copy(program, copy));
            program = copy;
        }
        QProcess diagnose;
        diagnose.setProcessEnvironment(environment());
        diagnose.start(program, {QStringLiteral("diagnose")});
        QVERIFY(QTest::qWaitFor([&] { return diagnose.state() == QProcess::NotRunning; }, 60000));
        const QString out = QString::fromUtf8(diagnose.readAllStandardOutput());
        for (const QString &line : lines)
            QVERIFY2(out.contains(line), qPrintable(line + QStringLiteral("\nmissing from\n") + out));
    }

    // A shell in Konsole reads one line, as a prompt would; Ctrl+V would
    // reach it as a control character and paste nothing. (foot 1.13 cannot
    // be the terminal here: it divides by the output's physical size, which
    // KWin's virtual output gives as -1 mm, and dies of SIGFPE.)
    void terminalGetsCtrlShiftV()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("konsole")).isEmpty())
            QFAIL("konsole is not installed; run scripts/install-deps.sh --test");
        kde::PlasmaWindowTracker windows(*m_connection);
        QTRY_VERIFY_WITH_TIMEOUT(windows.isReady(), 10000);

        TolkaApp app(environment());
        const QString error = app.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(app.waitForTrace("app-ready"), qPrintable(app.errorOutput().right(3000)));
        QTRY_VERIFY2_WITH_TIMEOUT(app.errorOutput().contains(
                                      QLatin1String("The hotkey comes through the desktop portal's global shortcuts")),
                                  qPrintable(app.errorOutput().right(3000) + m_kwin.log().right(2000)), 60000);

        const QString typed = m_home.filePath(QStringLiteral("typed"));
        QFile::remove(typed);
        auto terminal = m_kwin.clientProcess(
            QStringLiteral("konsole"),
            {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
             QStringLiteral("IFS= read -r line; printf %s \"$line\" > %1.part; mv %1.part %1").arg(typed)});
        terminal->start();
        QVERIFY(terminal->waitForStarted(10000));
        auto stopTerminal = qScopeGuard([&] { stopProcess(*terminal); });
        QTRY_COMPARE_WITH_TIMEOUT(windows.focusedAppId(), QStringLiteral("org.kde.konsole"), 10000);
        // The shell starts in the terminal once its window is up.
        QTest::qWait(500);

        QVERIFY(m_keys->sendKey(KEY_F8, true));
        QVERIFY2(app.waitForTrace("capture-started"), qPrintable(app.errorOutput().right(3000)));
        QVERIFY(m_pulse.writePaced(m_speech + QByteArray(16000 * 2, '\0')));
        QVERIFY(m_keys->sendKey(KEY_F8, false));
        QVERIFY2(app.waitForTrace("clipboard-restored", 1, 20s), qPrintable(app.errorOutput().right(3000)));
        QVERIFY2(app.errorOutput().contains(QLatin1String("pasted with Ctrl+Shift+V")),
                 qPrintable(app.errorOutput().right(3000)));

        QVERIFY(m_keys->sendKey(KEY_ENTER, true));
        QVERIFY(m_keys->sendKey(KEY_ENTER, false));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(typed), 10000);
        QFile file(typed);
        QVERIFY(file.open(QIODevice::ReadOnly));
        checkDictatedText(QString::fromUtf8(file.readAll()).trimmed(), m_reference, m_engineWer);
    }

    // Whether KWin tells Tolka which window has the focus, after a dictation
    // (so the bus has started the portal already).
    void diagnoseNamesTheFocusedWindowLookup_data()
    {
        QTest::addColumn<bool>("granted");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("the program its desktop entry names")
            << true
            << QStringList{
                   QStringLiteral("ok    focused window       KWin window management (terminals get Ctrl+Shift+V)")};
        QTest::newRow("a copy no desktop entry names: every paste is Ctrl+V, and what to do")
            << false
            << QStringList{
                   QStringLiteral(
                       "note  focused window       not granted: KWin does not offer its window management to Tolka"),
                   QStringLiteral("-> Every paste is Ctrl+V, which terminals do not take as a paste.")};
    }
    void diagnoseNamesTheFocusedWindowLookup()
    {
        QFETCH(bool, granted);
        QFETCH(QStringList, lines);
        QString program = qEnvironmentVariable("TOLKA_BINARY");
        if (!granted) {
            program = m_home.filePath(QStringLiteral("tolka-copy"));
            QFile::remove(program);
            QVERIFY(QFile::copy(qEnvironmentVariable("TOLKA_BINARY"), program));
        }
        QProcess diagnose;
        diagnose.setProcessEnvironment(environment());
        diagnose.start(program, {QStringLiteral("diagnose")});
        QVERIFY(QTest::qWaitFor([&] { return diagnose.state() == QProcess::NotRunning; }, 60000));
        const QString out = QString::fromUtf8(diagnose.readAllStandardOutput());
        for (const QString &line : lines)
            QVERIFY2(out.contains(line), qPrintable(line + QStringLiteral("\nmissing from\n") + out));
    }

    // Last: kglobalaccel keeps a component's key, and the dictations above
    // ran outside a scope, under the token's component, which holds F8.
    void appScopeGivesThePortalTheAppId()
    {
        const QString component = QStringLiteral("app.tolka.Tolka") + QLatin1String(portal::defaultSessionToken);
        AppScope scope(QStringLiteral("app.tolka.Tolka"));
        if (const QString why = scope.create(); !why.isEmpty())
            QSKIP(qPrintable(QStringLiteral("the app cannot be put in an app scope here, so the portal's app id "
                                            "is not checked: ")
                             + why));
        QString error;
        QVERIFY2(componentShortcuts(component, &error).isEmpty(),
                 "kglobalaccel has the app id's component before the app ran in its scope");

        TolkaApp app(environment());
        QString startError;
        const QString scopeError = scope.startInside([&] { startError = app.start(); });
        auto stopApp = qScopeGuard([&] { app.stop(); });
        QVERIFY2(startError.isEmpty(), qPrintable(startError));
        QVERIFY2(scopeError.isEmpty(), qPrintable(scopeError));
        QVERIFY2(AppScope::cgroupsOf(app.processId()).contains(scope.unitName()),
                 qPrintable(AppScope::cgroupsOf(app.processId())));
        QVERIFY2(!AppScope::cgroupsOf(QCoreApplication::applicationPid()).contains(scope.unitName()),
                 "the test process stayed in the app's scope");
        QVERIFY2(app.waitForTrace("app-ready"), qPrintable(app.errorOutput().right(3000)));
        QTRY_VERIFY2_WITH_TIMEOUT(app.errorOutput().contains(
                                      QLatin1String("The hotkey comes through the desktop portal's global shortcuts")),
                                  qPrintable(app.errorOutput().right(3000) + m_kwin.log().right(2000)), 60000);

        const QStringList shortcuts = componentShortcuts(component, &error);
        QVERIFY2(shortcuts.contains(QLatin1String("dictate")),
                 qPrintable(QStringLiteral("no dictate shortcut under %1 (%2): %3")
                                .arg(component, shortcuts.join(QLatin1Char(',')), error)));
    }
};

QTEST_GUILESS_MAIN(DictationKdeTest)
#include "test_dictation_kde.moc"
