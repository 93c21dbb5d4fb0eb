#pragma once

// The three permissions as Linux facts. Linux asks no consent for these, so
// each status states whether the thing works:
// - microphone: granted when the sound server answers and has a default
//   source that is a real input, denied when it answers without one, not
//   determined when no server answers. A request probes afresh.
// - speech recognition: on-device recognition needs no authorization, so
//   always granted.
// - Accessibility: an X display is reachable and offers XTest, so the paste
//   keystroke can be posted. There is no prompt to show.
// Opening the microphone settings starts the desktop's sound settings when
// one is installed; there are no settings for XTest to open.

#include "readiness/PermissionBackend.h"
#include "platform/pulse/PulseProbe.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace tolka {

// What the Privacy tab says when no sound settings tool is installed.
inline const QString soundSettingsMissingMessage =
    QStringLiteral("No sound settings tool is installed. Install pavucontrol (apt install pavucontrol) to choose "
                   "and unmute the microphone.");

class LinuxPermissionBackend final : public PermissionBackend {
public:
    // The facts, replaceable for tests.
    struct Facts {
        std::function<SoundServerState()> soundServer;
        std::function<bool()> canPostKeystrokes;
        // The path of an installed program, or empty.
        std::function<QString(const QString &)> findProgram;
        std::function<void(const QString &program, const QStringList &arguments)> launch;
        // XDG_CURRENT_DESKTOP.
        QString currentDesktop;
    };
    static Facts systemFacts();

    explicit LinuxPermissionBackend(Facts facts = systemFacts());

    int microphoneAuthorization() override;
    int speechRecognitionAuthorization() override;
    bool accessibilityTrusted() override;
    QCoro::Task<bool> requestMicrophoneAccess() override;
    QCoro::Task<int> requestSpeechRecognitionAuthorization() override;
    bool accessibilityTrustedWithPrompt() override;
    std::optional<QString> openMicrophoneSettings() override;
    void openAccessibilitySettings() override;

private:
    Facts m_facts;
};

// The raw authorization value for a sound-server state: 0, 2 or 3.
int microphoneAuthorizationFor(SoundServerState state);

} // namespace tolka
