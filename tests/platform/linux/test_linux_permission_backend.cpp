// The Linux facts behind the permissions, with the probes replaced: how
// each sound-server state reads, and which sound settings are opened.

#include "readiness/PermissionsManager.h"
#include "platform/linux/LinuxPermissionBackend.h"

#include <QTest>

#include <QCoroTask>

using namespace tolka;

namespace {

// Feeds canned answers to LinuxPermissionBackend and notes what it asks for, so nothing here
// depends on the machine's sound server, display or installed programs. A test fills in one
// Recorded, factsFor() wraps it in callbacks, and the backend is then driven directly or through a
// PermissionsManager. The callbacks hold the Recorded by reference, so it has to be declared
// before the backend or manager and outlive it.
struct Recorded {
    SoundServerState sound = SoundServerState::HasInput;
    bool keystrokes = true;
    QStringList installed;
    QStringList launches;
    int probes = 0;
};

// Because the answers are read at call time, a test can change recorded after building the manager
// and the next probe sees the change. The desktop name is copied once and stays fixed.
LinuxPermissionBackend::Facts factsFor(Recorded &recorded, const QString &desktop = {})
{
    LinuxPermissionBackend::Facts facts;
    facts.soundServer = [&recorded] {
        ++recorded.probes;
        return recorded.sound;
    };
    facts.canPostKeystrokes = [&recorded] { return recorded.keystrokes; };
    facts.findProgram = [&recorded](const QString &name) {
        return recorded.installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
    };
    facts.launch = [&recorded](const QString &program, const QStringList &arguments) {
        // Nothing is started. Program and arguments become one string, so
        // "/usr/bin/systemsettings" with "kcm_pulseaudio" is kept as "/usr/bin/systemsettings
        // kcm_pulseaudio".
        recorded.launches << (QStringList{program} + arguments).join(QLatin1Char(' '));
    };
    facts.currentDesktop = desktop;
    return facts;
}

// The optional stays empty until the awaited task ends, which lets a test tell "not finished" from
// "finished with false". The caller's result must outlive the coroutine, which holds only a
// reference to it.
QCoro::Task<> capture(QCoro::Task<bool> task, std::optional<bool> &result)
{
    result = co_await std::move(task);
}

} // namespace

class LinuxPermissionBackendTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A server that answers without an input is a definite Denied, while one that does not answer
    // leaves the microphone NotDetermined.
    void statuses_data()
    {
        QTest::addColumn<SoundServerState>("sound");
        QTest::addColumn<bool>("keystrokes");
        QTest::addColumn<SimpleStatus>("microphone");
        QTest::newRow("server with a microphone, X with XTest")
            << SoundServerState::HasInput << true << SimpleStatus::Granted;
        QTest::newRow("server without an input") << SoundServerState::NoInput << true << SimpleStatus::Denied;
        QTest::newRow("no server, no X display")
            << SoundServerState::NotAnswering << false << SimpleStatus::NotDetermined;
    }

    void statuses()
    {
        QFETCH(SoundServerState, sound);
        QFETCH(bool, keystrokes);
        Recorded recorded;
        recorded.sound = sound;
        recorded.keystrokes = keystrokes;
        PermissionsManager manager(std::make_shared<LinuxPermissionBackend>(factsFor(recorded)));
        QTEST(manager.microphoneStatus(), "microphone");
        QCOMPARE(manager.speechRecognitionStatus(), SimpleStatus::Granted);
        QCOMPARE(manager.accessibilityGranted(), keystrokes);
        // Speech recognition is Granted in every row, so only the other two decide: NoInput with
        // working keystrokes still gives false.
        QCOMPARE(manager.allGranted(), sound == SoundServerState::HasInput && keystrokes);
    }

    void microphoneRequestProbesAfresh()
    {
        Recorded recorded;
        recorded.sound = SoundServerState::NotAnswering;
        PermissionsManager manager(std::make_shared<LinuxPermissionBackend>(factsFor(recorded)));
        QCOMPARE(manager.microphoneStatus(), SimpleStatus::NotDetermined);
        // The server has come up since.
        recorded.sound = SoundServerState::HasInput;
        // Counted after the manager is built and its status read, so probes made during setup do
        // not enter the comparison below.
        const int probesBefore = recorded.probes;
        std::optional<bool> result;
        auto task = capture(manager.requestMicrophonePermission(), result);
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 10000);
        QVERIFY(*result);
        QCOMPARE(manager.microphoneStatus(), SimpleStatus::Granted);
        // One probe for the request, one for the refresh after it.
        QCOMPARE(recorded.probes, probesBefore + 2);
    }

    void soundSettings_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QStringList>("launches");
        QTest::newRow("pavucontrol anywhere") << QStringList{"pavucontrol", "gnome-control-center"} << "XFCE"
                                              << QStringList{"/usr/bin/pavucontrol"};
        // The desktop value is a colon-separated list, so GNOME has to be found inside
        // "ubuntu:GNOME" for its settings to win over pavucontrol.
        QTest::newRow("GNOME's own settings first")
            << QStringList{"pavucontrol", "gnome-control-center"} << "ubuntu:GNOME"
            << QStringList{"/usr/bin/gnome-control-center sound"};
        QTest::newRow("KDE's own settings first") << QStringList{"pavucontrol", "systemsettings"} << "KDE"
                                                  << QStringList{"/usr/bin/systemsettings kcm_pulseaudio"};
        QTest::newRow("GNOME's settings elsewhere") << QStringList{"gnome-control-center"} << ""
                                                    << QStringList{"/usr/bin/gnome-control-center sound"};
        QTest::newRow("nothing installed") << QStringList{} << "GNOME" << QStringList{};
    }

    void soundSettings()
    {
        Recorded recorded;
        QFETCH(QStringList, installed);
        QFETCH(QString, desktop);
        recorded.installed = installed;
        LinuxPermissionBackend backend(factsFor(recorded, desktop));
        const std::optional<QString> problem = backend.openMicrophoneSettings();
        // Called before the launches are compared, so the row also proves that this call launches
        // nothing.
        backend.openAccessibilitySettings();
        QTEST(recorded.launches, "launches");
        // Nothing to launch: the user is told what to install, not left
        // with a button that does nothing.
        QCOMPARE(problem, installed.isEmpty() ? std::optional<QString>(soundSettingsMissingMessage) : std::nullopt);
        // The comparison above holds whatever the constant says; this checks that the text names a
        // program to install.
        if (problem)
            QVERIFY(problem->contains(QLatin1String("pavucontrol")));
    }
};

QTEST_GUILESS_MAIN(LinuxPermissionBackendTest)
#include "test_linux_permission_backend.moc"
