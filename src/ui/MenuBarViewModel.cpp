#include "ui/MenuBarViewModel.h"

#include "dictation/TolkaCoordinator.h"
#include "settings/TolkaSettings.h"
#include "readiness/PermissionsManager.h"
#include "ui/ChangeRelay.h"

namespace tolka {

MenuBarViewModel::MenuBarViewModel(TolkaCoordinator &coordinator, Actions actions, QObject *parent)
    : QObject(parent), m_coordinator(coordinator), m_actions(std::move(actions))
{
    relayPropertyChanges(coordinator, *this);
    relayPropertyChanges(coordinator.permissions(), *this);
    relayPropertyChanges(coordinator.settings(), *this);
}

PermissionSnapshot MenuBarViewModel::permissions() const
{
    return PermissionSnapshot::of(m_coordinator.permissions());
}

StatusPresentation MenuBarViewModel::status() const
{
    return statusPresentation(m_coordinator.state(), permissions().allGranted(),
                              m_coordinator.settings().hotkeyDisplayName());
}

PrimaryButtonPresentation MenuBarViewModel::primaryButton() const
{
    return primaryButtonPresentation(m_coordinator.state(), permissions().allGranted());
}

QColor MenuBarViewModel::statusColor() const
{
    return colorFor(status().color);
}

bool MenuBarViewModel::showsLiveTranscript() const
{
    return tolka::showsLiveTranscript(m_coordinator.state(), m_coordinator.liveTranscript());
}

QString MenuBarViewModel::liveTranscript() const
{
    return m_coordinator.liveTranscript();
}

MenuRowModel MenuBarViewModel::settingsRow() const
{
    return {menuBarTexts::settingsTitle, QStringLiteral("gearshape"), menuBarTexts::settingsHint,
            QStringLiteral("Ctrl+,")};
}

MenuRowModel MenuBarViewModel::quitRow() const
{
    return {menuBarTexts::quitTitle, QStringLiteral("power"), menuBarTexts::quitHint, QStringLiteral("Ctrl+Q")};
}

void MenuBarViewModel::performPrimaryAction()
{
    switch (m_coordinator.state().kind()) {
    case TolkaState::Kind::Processing:
    case TolkaState::Kind::Inserting:
        return;
    case TolkaState::Kind::Recording:
        m_coordinator.stopRecording();
        return;
    case TolkaState::Kind::Idle:
    case TolkaState::Kind::Error:
        m_coordinator.startRecording();
        return;
    }
}

void MenuBarViewModel::grantPermissions()
{
    // The task runs on by itself; nothing waits for it, and a second click
    // starts a second round of requests.
    m_coordinator.requestPermissions();
}

void MenuBarViewModel::openSettings()
{
    if (m_actions.openSettings)
        m_actions.openSettings();
}

void MenuBarViewModel::quit()
{
    if (m_actions.quit)
        m_actions.quit();
}

} // namespace tolka
