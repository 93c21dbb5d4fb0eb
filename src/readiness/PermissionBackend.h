#pragma once

#include <QString>

#include <optional>

// The system facts behind the three permissions. Statuses are given as the
// platform's raw authorization values: 0 not determined, 1 and 2 refused
// (denied or restricted), 3 authorized.

#include <QCoroTask>

namespace tolka {

class PermissionBackend {
public:
    virtual ~PermissionBackend() = default;

    virtual int microphoneAuthorization() = 0;
    virtual int speechRecognitionAuthorization() = 0;
    virtual bool accessibilityTrusted() = 0;

    // Each asks the system afresh and completes with its answer.
    virtual QCoro::Task<bool> requestMicrophoneAccess() = 0;
    virtual QCoro::Task<int> requestSpeechRecognitionAuthorization() = 0;
    // The trust check that may show the system's prompt.
    virtual bool accessibilityTrustedWithPrompt() = 0;

    // Opens the desktop's sound settings; says why nothing opened, naming
    // what to install, when no such tool is there.
    virtual std::optional<QString> openMicrophoneSettings() = 0;
    virtual void openAccessibilitySettings() = 0;
};

} // namespace tolka
