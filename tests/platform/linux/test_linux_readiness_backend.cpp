// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The Linux readiness facts: how each sound-server answer and display reads,
// that the checks run off the GUI thread, and which sound settings are
// opened.

#include "readiness/ReadinessManager.h"
#include "platform/linux/LinuxReadinessBackend.h"

#include "XvfbServer.h"

#include <QTest>
#include <QThread>
#include <QTimer>

#include <QCoroTask>

#include <atomic>

using namespace tolka;
using namespace tolka::test;

namespace {

// Checks what ReadinessManager reports once LinuxReadinessBackend has run its probes on another
// thread, and calls the backend directly for the sound settings. The tests set the canned answers
// in a Recorded, build the manager, wait for checking() to turn false and only then read results
// or change an answer for the next check. The sound probe writes its count and thread from the
// checking thread, so those two fields are atomic; the plain ones rely on that wait. The display
// rows use the real X11 probe instead of canned answers.
struct Recorded {
    SoundServerState sound = SoundServerState::HasInput;
    PasteKeystrokes keystrokes = PasteKeystrokes::yes();
    QStringList installed;
    QStringList launches;
    std::atomic<int> probes = 0;
    std::atomic<QThread *> probedOn = nullptr;
};

// The callbacks refer to recorded and do not copy it, so it must outlive the backend. The tests
// declare it first, which makes it the last to be destroyed.
LinuxReadinessBackend::Facts factsFor(Recorded &recorded, const QString &desktop = {})
{
    LinuxReadinessBackend::Facts facts;
    facts.soundServer = [&recorded] {
        ++recorded.probes;
        recorded.probedOn = QThread::currentThread();
        return recorded.sound;
    };
    facts.pasteKeystrokes = [&recorded] { return recorded.keystrokes; };
    facts.findProgram = [&recorded](const QString &name) {
        // A name that is not in the installed list gives an empty string, which stands for "not
        // found"; "pavucontrol" in the list gives "/usr/bin/pavucontrol".
        return recorded.installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
    };
    facts.launch = [&recorded](const QString &program, const QStringList &arguments) {
        recorded.launches << (QStringList{program} + arguments).join(QLatin1Char(' '));
    };
    facts.currentDesktop = desktop;
    return facts;
}

// Turns a task's answer into something QTRY_VERIFY can poll: result has no value while the task is
// suspended, then holds true or false. The task is taken by value, so the coroutine keeps it alive
// while waiting.
QCoro::Task<> capture(QCoro::Task<bool> task, std::optional<bool> &result)
{
    result = co_await std::move(task);
}

// Restores DISPLAY as it was when the row began.
class DisplayRestorer {
public:
    // qgetenv() gives an empty value both for an unset variable and for one set to nothing, so
    // whether DISPLAY existed is kept apart from its value.
    DisplayRestorer() : m_had(qEnvironmentVariableIsSet("DISPLAY")), m_value(qgetenv("DISPLAY")) { }
    ~DisplayRestorer()
    {
        if (m_had)
            qputenv("DISPLAY", m_value);
        else
            qunsetenv("DISPLAY");
    }

private:
    bool m_had;
    QByteArray m_value;
};

} // namespace

class LinuxReadinessBackendTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The same sound state is expected in two forms: Missing pairs with Denied, and Unknown with
    // NotDetermined, since a silent server says nothing about its inputs.
    void facts_data()
    {
        QTest::addColumn<SoundServerState>("sound");
        QTest::addColumn<bool>("keystrokes");
        QTest::addColumn<SoundInput>("input");
        QTest::addColumn<SimpleStatus>("microphone");
        QTest::newRow("server with a microphone, X with XTest")
            << SoundServerState::HasInput << true << SoundInput::Ready << SimpleStatus::Granted;
        QTest::newRow("server whose default is a monitor or missing")
            << SoundServerState::NoInput << true << SoundInput::Missing << SimpleStatus::Denied;
        QTest::newRow("no server, no X display")
            << SoundServerState::NotAnswering << false << SoundInput::Unknown << SimpleStatus::NotDetermined;
    }

    void facts()
    {
        QFETCH(SoundServerState, sound);
        QFETCH(bool, keystrokes);
        Recorded recorded;
        recorded.sound = sound;
        recorded.keystrokes = keystrokes ? PasteKeystrokes::yes() : PasteKeystrokes::no(QStringLiteral("No X display"));
        ReadinessManager manager(std::make_shared<LinuxReadinessBackend>(factsFor(recorded)));
        // No refresh() is called, so these results come from the check that building the manager
        // sets off.
        QTRY_VERIFY_WITH_TIMEOUT(!manager.checking(), 10000);
        QTEST(manager.soundInput(), "input");
        QTEST(manager.microphoneStatus(), "microphone");
        QCOMPARE(manager.speechRecognitionStatus(), SimpleStatus::Granted);
        // Compares the whole value, so in the failing row the reason "No X display" has to come
        // through too.
        QCOMPARE(manager.pasteKeystrokes(), recorded.keystrokes);
        QCOMPARE(manager.allGranted(), sound == SoundServerState::HasInput && keystrokes);
    }

    void refreshReturnsToTheEventLoopWhileASlowCheckRuns()
    {
        Recorded recorded;
        auto facts = factsFor(recorded);
        // Off for the first check, so that only the refresh below is slowed. Atomic because the
        // test sets it on its own thread while the probe reads it on another.
        std::atomic<bool> slow = false;
        facts.soundServer = [&recorded, &slow] {
            recorded.probedOn = QThread::currentThread();
            // The probe waiting out part of its bound on a server that does
            // not answer.
            if (slow)
                QThread::msleep(300);
            return SoundServerState::HasInput;
        };
        ReadinessManager manager(std::make_shared<LinuxReadinessBackend>(facts));
        QTRY_VERIFY_WITH_TIMEOUT(!manager.checking(), 10000);

        slow = true;
        manager.refresh();
        // Must hold as soon as refresh() returns, before the event loop has run again.
        QVERIFY(manager.checking());
        // Runs only if refresh() gave the event loop back before the check
        // ended.
        bool servedWhileChecking = false;
        // The zero timer fires on an early pass of the event loop, well within the probe's 300 ms
        // sleep, and notes whether the check was still running then.
        QTimer::singleShot(0, &manager, [&] { servedWhileChecking = manager.checking(); });
        QTRY_VERIFY_WITH_TIMEOUT(!manager.checking(), 10000);
        QVERIFY(servedWhileChecking);
        // Each probe overwrites probedOn, so this is the thread of the slow check.
        QVERIFY(recorded.probedOn.load() != QThread::currentThread());
        QCOMPARE(manager.soundInput(), SoundInput::Ready);
    }

    void aServerThatCameUpIsSeenByTheNextCheck()
    {
        Recorded recorded;
        recorded.sound = SoundServerState::NotAnswering;
        ReadinessManager manager(std::make_shared<LinuxReadinessBackend>(factsFor(recorded)));
        QTRY_VERIFY_WITH_TIMEOUT(!manager.checking(), 10000);
        QCOMPARE(manager.microphoneStatus(), SimpleStatus::NotDetermined);
        // Autostarted after Tolka.
        recorded.sound = SoundServerState::HasInput;
        // Taken once the first check has ended, so the difference below belongs to
        // ensureReadyForDictation() alone.
        const int probesBefore = recorded.probes;
        std::optional<bool> ready;
        auto task = capture(manager.ensureReadyForDictation(), ready);
        QTRY_VERIFY_WITH_TIMEOUT(ready.has_value(), 10000);
        QVERIFY(*ready);
        QCOMPARE(manager.microphoneStatus(), SimpleStatus::Granted);
        // A single probe both answers the caller and updates the status read above.
        QCOMPARE(recorded.probes, probesBefore + 1);
    }

    // The display column holds keywords that the test turns into a setup; they are not values for
    // DISPLAY. An unset and an unreachable display are expected to give the same reason, a server
    // lacking XTest a different one.
    void pasteKeystrokesOnTheDisplay_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<PasteKeystrokes>("expected");
        const PasteKeystrokes noDisplay = PasteKeystrokes::no(QStringLiteral("No X display"));
        QTest::newRow("DISPLAY not set") << "unset" << noDisplay;
        QTest::newRow("nothing listens on DISPLAY") << "unreachable" << noDisplay;
        QTest::newRow("X server with XTest") << "xtest" << PasteKeystrokes::yes();
        QTest::newRow("X server without XTest")
            << "no xtest" << PasteKeystrokes::no(QStringLiteral("The X display lacks XTest"));
    }

    void pasteKeystrokesOnTheDisplay()
    {
        QFETCH(QString, display);
        // Declared before the server so that it is destroyed after it, and DISPLAY is put back
        // last, also when a check fails and returns early.
        DisplayRestorer restorer;
        XvfbServer server;
        if (display == QLatin1String("unset")) {
            qunsetenv("DISPLAY");
        } else if (display == QLatin1String("unreachable")) {
            // A well-formed display name whose number is too high for a running server to be
            // expected there.
            qputenv("DISPLAY", ":64999");
        } else {
            // Xvfb takes "-extension" with a name to switch that extension off, so the server is
            // reachable but lacks XTEST.
            const QStringList arguments = display == QLatin1String("xtest")
                ? QStringList{}
                : QStringList{QStringLiteral("-extension"), QStringLiteral("XTEST")};
            const QString error = server.start(QStringLiteral("640x480x24"), arguments);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        QTEST(x11PasteKeystrokes(), "expected");
    }

    void soundSettings_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QStringList>("launches");
        QTest::newRow("pavucontrol anywhere")
            << QStringList{"pavucontrol", "gnome-control-center"} << "XFCE" << QStringList{"/usr/bin/pavucontrol"};
        QTest::newRow("GNOME's own settings first")
            << QStringList{"pavucontrol", "gnome-control-center"} << "ubuntu:GNOME"
            << QStringList{"/usr/bin/gnome-control-center sound"};
        QTest::newRow("KDE's own settings first") << QStringList{"pavucontrol", "systemsettings"} << "KDE"
                                                  << QStringList{"/usr/bin/systemsettings kcm_pulseaudio"};
        // Without a desktop name and without pavucontrol, GNOME's settings still serve as the
        // fallback.
        QTest::newRow("GNOME's settings elsewhere")
            << QStringList{"gnome-control-center"} << "" << QStringList{"/usr/bin/gnome-control-center sound"};
        QTest::newRow("nothing installed") << QStringList{} << "GNOME" << QStringList{};
    }

    void soundSettings()
    {
        Recorded recorded;
        QFETCH(QStringList, installed);
        QFETCH(QString, desktop);
        recorded.installed = installed;
        // Used without a manager: the launch has to be recorded by the time openSoundSettings()
        // returns.
        LinuxReadinessBackend backend(factsFor(recorded, desktop));
        const std::optional<QString> problem = backend.openSoundSettings();
        QTEST(recorded.launches, "launches");
        // Nothing to launch: the user is told what to install, not left
        // with a button that does nothing.
        QCOMPARE(problem, installed.isEmpty() ? std::optional<QString>(soundSettingsMissingMessage) : std::nullopt);
        if (problem)
            QVERIFY(problem->contains(QLatin1String("pavucontrol")));
    }
};

QTEST_GUILESS_MAIN(LinuxReadinessBackendTest)
#include "test_linux_readiness_backend.moc"
