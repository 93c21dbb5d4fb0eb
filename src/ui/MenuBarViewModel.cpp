/*
 * Answers the popup's questions by combining the dictation status, permissions, settings and
 * hotkey at the moment of the call. Each getter takes a new permission snapshot and hands it to
 * the presentation functions, so no derived value can go stale here. Clicks travel the other way,
 * through run() to the callbacks given at construction.
 */
#include "ui/MenuBarViewModel.h"

#include "settings/TolkaSettings.h"
#include "readiness/PermissionsManager.h"
#include "ui/ChangeRelay.h"

namespace tolka {

MenuBarViewModel::MenuBarViewModel(DictationStatus status, TolkaSettings &settings, PermissionsManager &permissions,
                                   Actions actions, QObject *parent)
    : QObject(parent),
      m_status(std::move(status)),
      m_settings(settings),
      m_permissions(permissions),
      m_actions(std::move(actions))
{
    // The announcer may be null, so it is tested first. The parameter was moved from above, which
    // is why the member is read here.
    if (m_status.announcer)
        relayPropertyChanges(*m_status.announcer, *this);
    relayPropertyChanges(m_permissions, *this);
    relayPropertyChanges(m_settings, *this);
}

PermissionSnapshot MenuBarViewModel::permissions() const
{
    return PermissionSnapshot::of(m_permissions);
}

// Calling an empty std::function throws, so this test makes each action optional: one left unset
// does nothing.
void MenuBarViewModel::run(const std::function<void()> &action)
{
    if (action)
        action();
}

StatusPresentation MenuBarViewModel::status() const
{
    return statusPresentation(m_status.state(), permissions().allGranted(), m_settings.hotkeyDisplayName(), m_hotkey,
                              m_gestures ? m_gestures() : HotkeyGestures::HoldOrDoubleTap);
}

PrimaryButtonPresentation MenuBarViewModel::primaryButton() const
{
    return primaryButtonPresentation(m_status.state(), permissions().allGranted());
}

QColor MenuBarViewModel::statusColor() const
{
    return colorFor(status().color);
}

bool MenuBarViewModel::showsLiveTranscript() const
{
    // The qualifier is needed: inside the class the plain name finds the member without
    // parameters, which hides the free function.
    return tolka::showsLiveTranscript(m_status.state(), m_status.liveTranscript());
}

QString MenuBarViewModel::liveTranscript() const
{
    return m_status.liveTranscript();
}

MenuRowModel MenuBarViewModel::settingsRow() const
{
    return {menuBarTexts::settingsTitle, QStringLiteral("settings"), menuBarTexts::settingsHint,
            QStringLiteral("Ctrl+,")};
}

MenuRowModel MenuBarViewModel::quitRow() const
{
    return {menuBarTexts::quitTitle, QStringLiteral("power_settings_new"), menuBarTexts::quitHint, QStringLiteral("Ctrl+Q")};
}

// Looks only at the state's kind; the permissions reach the view through primaryEnabled.
void MenuBarViewModel::performPrimaryAction()
{
    switch (m_status.state().kind()) {
    case TolkaState::Kind::Processing:
    case TolkaState::Kind::Inserting:
        return;
    case TolkaState::Kind::Recording:
        run(m_actions.stopRecording);
        return;
    case TolkaState::Kind::Idle:
    case TolkaState::Kind::Error:
        run(m_actions.startRecording);
        return;
    }
}

void MenuBarViewModel::grantPermissions()
{
    // The task runs on by itself; nothing waits for it, and a second click
    // starts a second round of requests.
    run(m_actions.requestPermissions);
}

void MenuBarViewModel::openSettings()
{
    run(m_actions.openSettings);
}

void MenuBarViewModel::setHotkeyUsability(const HotkeyUsability &hotkey)
{
    if (hotkey == m_hotkey)
        return;
    // Stored before the signal, because slots connected to it may read the getters at once.
    m_hotkey = hotkey;
    Q_EMIT changed();
}

void MenuBarViewModel::chooseHotkey()
{
    run(m_actions.chooseHotkey);
}

void MenuBarViewModel::quit()
{
    run(m_actions.quit);
}

// Keeps the pointer without taking ownership; passing null removes the section again.
void MenuBarViewModel::setRecent(RecentDictationsViewModel *recent)
{
    if (recent == m_recent)
        return;
    m_recent = recent;
    Q_EMIT recentChanged();
}

} // namespace tolka
