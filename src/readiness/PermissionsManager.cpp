#include "readiness/PermissionsManager.h"

#include <QPointer>

namespace tolka {

SimpleStatus simpleStatusFromRaw(int raw)
{
    switch (raw) {
    case 1:
    case 2:
        return SimpleStatus::Denied;
    case 3:
        return SimpleStatus::Granted;
    default:
        return SimpleStatus::NotDetermined;
    }
}

PermissionsManager::PermissionsManager(std::shared_ptr<PermissionBackend> backend, QObject *parent)
    : ObservableObject(parent), m_backend(std::move(backend))
{
    refresh();
}

bool PermissionsManager::allGranted() const
{
    return m_microphoneStatus == SimpleStatus::Granted && m_speechRecognitionStatus == SimpleStatus::Granted
        && m_accessibilityGranted;
}

void PermissionsManager::setMicrophoneStatus(SimpleStatus status)
{
    publish(m_microphoneStatus, status, &PermissionsManager::microphoneStatusChanged);
    Q_EMIT allGrantedChanged();
}

void PermissionsManager::setSpeechRecognitionStatus(SimpleStatus status)
{
    publish(m_speechRecognitionStatus, status, &PermissionsManager::speechRecognitionStatusChanged);
    Q_EMIT allGrantedChanged();
}

void PermissionsManager::setAccessibilityGranted(bool granted)
{
    publish(m_accessibilityGranted, granted, &PermissionsManager::accessibilityGrantedChanged);
    Q_EMIT allGrantedChanged();
}

void PermissionsManager::refresh()
{
    setMicrophoneStatus(simpleStatusFromRaw(m_backend->microphoneAuthorization()));
    setSpeechRecognitionStatus(simpleStatusFromRaw(m_backend->speechRecognitionAuthorization()));
    setAccessibilityGranted(m_backend->accessibilityTrusted());
}

QCoro::Task<bool> PermissionsManager::requestMicrophonePermission()
{
    QPointer<PermissionsManager> self(this);
    auto backend = m_backend;
    const bool granted = co_await backend->requestMicrophoneAccess();
    if (self)
        self->refresh();
    co_return granted;
}

QCoro::Task<bool> PermissionsManager::requestSpeechRecognitionPermission()
{
    QPointer<PermissionsManager> self(this);
    auto backend = m_backend;
    const int status = co_await backend->requestSpeechRecognitionAuthorization();
    if (self)
        self->refresh();
    co_return status == 3;
}

void PermissionsManager::requestAccessibilityPermission()
{
    setAccessibilityGranted(m_backend->accessibilityTrustedWithPrompt());
}

std::optional<QString> PermissionsManager::openMicrophoneSettings()
{
    return m_backend->openMicrophoneSettings();
}

void PermissionsManager::openAccessibilitySettings()
{
    m_backend->openAccessibilitySettings();
}

} // namespace tolka
