/*
 * Answers permission questions by calling the functions held in m_facts, so the same logic runs
 * against the real system or replacements. The sound server's state becomes an authorization
 * number, or a plain yes or no when access is requested, while speech recognition is a constant.
 * Opening the microphone settings orders a small table of tools by the current desktop and
 * launches the first one found.
 */
#include "platform/linux/LinuxPermissionBackend.h"

#include "platform/x11/X11Display.h"

#include <QCoroFuture>
#include <QProcess>
#include <QStandardPaths>
#include <QtConcurrent>

namespace tolka {

namespace {

constexpr int notDetermined = 0;
constexpr int denied = 2;
constexpr int authorized = 3;

// A row of the tool table. An empty desktop ties the program to no desktop, so it never moves to
// the front.
struct SoundSettings {
    // Matched against XDG_CURRENT_DESKTOP, whose tool goes first.
    QString desktop;
    QString program;
    QStringList arguments;
};

const QList<SoundSettings> &soundSettingsTools()
{
    static const QList<SoundSettings> tools = {
        {QString(), QStringLiteral("pavucontrol"), {}},
        {QStringLiteral("GNOME"), QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}},
        {QStringLiteral("KDE"), QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}},
    };
    return tools;
}

} // namespace

int microphoneAuthorizationFor(SoundServerState state)
{
    switch (state) {
    case SoundServerState::HasInput:
        return authorized;
    case SoundServerState::NoInput:
        return denied;
    case SoundServerState::NotAnswering:
        return notDetermined;
    }
    // Reached only by a value outside the enumerators, which then counts like a server that did
    // not answer.
    return notDetermined;
}

LinuxPermissionBackend::Facts LinuxPermissionBackend::systemFacts()
{
    Facts facts;
    facts.soundServer = [] { return probeSoundServer(); };
    facts.canPostKeystrokes = x11CanPostKeystrokes;
    facts.findProgram = [](const QString &name) { return QStandardPaths::findExecutable(name); };
    facts.launch = [](const QString &program, const QStringList &arguments) {
        QProcess::startDetached(program, arguments);
    };
    facts.currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    return facts;
}

LinuxPermissionBackend::LinuxPermissionBackend(Facts facts) : m_facts(std::move(facts)) {}

// Runs the probe on the calling thread and returns once it has answered, unlike
// requestMicrophoneAccess.
int LinuxPermissionBackend::microphoneAuthorization()
{
    return microphoneAuthorizationFor(m_facts.soundServer());
}

int LinuxPermissionBackend::speechRecognitionAuthorization()
{
    return authorized;
}

bool LinuxPermissionBackend::accessibilityTrusted()
{
    return m_facts.canPostKeystrokes();
}

QCoro::Task<bool> LinuxPermissionBackend::requestMicrophoneAccess()
{
    // The probe may wait out its bound; keep it off the main thread.
    const auto probe = m_facts.soundServer;
    const SoundServerState state = co_await QtConcurrent::run([probe] { return probe(); });
    co_return state == SoundServerState::HasInput;
}

QCoro::Task<int> LinuxPermissionBackend::requestSpeechRecognitionAuthorization()
{
    co_return authorized;
}

bool LinuxPermissionBackend::accessibilityTrustedWithPrompt()
{
    return accessibilityTrusted();
}

std::optional<QString> LinuxPermissionBackend::openMicrophoneSettings()
{
    const QStringList desktops = m_facts.currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QList<SoundSettings> ordered;
    // A match goes to the front and the rest keep table order. With "ubuntu:GNOME" the order is
    // gnome-control-center, pavucontrol, systemsettings.
    for (const SoundSettings &tool : soundSettingsTools()) {
        if (!tool.desktop.isEmpty() && desktops.contains(tool.desktop, Qt::CaseInsensitive))
            ordered.prepend(tool);
        else
            ordered.append(tool);
    }
    for (const SoundSettings &tool : ordered) {
        const QString path = m_facts.findProgram(tool.program);
        // An empty path means not installed, so the next tool gets its turn. Nullopt tells the
        // caller that a tool was handed to launch.
        if (!path.isEmpty()) {
            m_facts.launch(path, tool.arguments);
            return std::nullopt;
        }
    }
    return soundSettingsMissingMessage;
}

void LinuxPermissionBackend::openAccessibilitySettings() {}

} // namespace tolka
