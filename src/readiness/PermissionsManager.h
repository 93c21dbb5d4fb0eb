#pragma once

// Mirrors the three permissions dictation needs as observable properties.
// The system is the only source of truth: refresh() re-reads it, assigning
// every property even when nothing changed.

#include "core/Observable.h"
#include "core/SharedEnums.h"
#include "readiness/PermissionBackend.h"

#include <QCoroTask>

#include <memory>

namespace tolka {

// 0 not determined, 1 and 2 denied, 3 granted, anything else not determined.
SimpleStatus simpleStatusFromRaw(int raw);

class PermissionsManager : public ObservableObject {
    Q_OBJECT
    Q_PROPERTY(tolka::SimpleStatus microphoneStatus READ microphoneStatus NOTIFY microphoneStatusChanged)
    Q_PROPERTY(tolka::SimpleStatus speechRecognitionStatus READ speechRecognitionStatus NOTIFY speechRecognitionStatusChanged)
    Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY accessibilityGrantedChanged)
    Q_PROPERTY(bool allGranted READ allGranted NOTIFY allGrantedChanged)

public:
    // Refreshes once.
    explicit PermissionsManager(std::shared_ptr<PermissionBackend> backend, QObject *parent = nullptr);

    SimpleStatus microphoneStatus() const { return m_microphoneStatus; }
    SimpleStatus speechRecognitionStatus() const { return m_speechRecognitionStatus; }
    bool accessibilityGranted() const { return m_accessibilityGranted; }
    bool allGranted() const;

    Q_INVOKABLE void refresh();
    QCoro::Task<bool> requestMicrophonePermission();
    QCoro::Task<bool> requestSpeechRecognitionPermission();
    Q_INVOKABLE void requestAccessibilityPermission();

    // Why nothing opened, when nothing did.
    std::optional<QString> openMicrophoneSettings();
    Q_INVOKABLE void openAccessibilitySettings();

Q_SIGNALS:
    void microphoneStatusChanged();
    void speechRecognitionStatusChanged();
    void accessibilityGrantedChanged();
    void allGrantedChanged();

private:
    void setMicrophoneStatus(SimpleStatus status);
    void setSpeechRecognitionStatus(SimpleStatus status);
    void setAccessibilityGranted(bool granted);

    std::shared_ptr<PermissionBackend> m_backend;
    SimpleStatus m_microphoneStatus = SimpleStatus::NotDetermined;
    SimpleStatus m_speechRecognitionStatus = SimpleStatus::NotDetermined;
    bool m_accessibilityGranted = false;
};

} // namespace tolka
