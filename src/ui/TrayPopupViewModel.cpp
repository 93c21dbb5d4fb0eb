// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/TrayPopupViewModel.h"

#include "settings/TolkaSettings.h"
#include "readiness/ReadinessManager.h"
#include "ui/ChangeRelay.h"

namespace tolka {

// Feeds the tray popup by recomputing each value from its sources when QML reads it, and passes
// clicks on to the callbacks it was given. Changes in the dictation status, the permissions and
// the settings are relayed to this object, so that the view reads again. The settings and
// permissions are held by reference and must outlive it. Hotkey usability and the recent
// dictations are pushed in through setters, which announce a change themselves.
TrayPopupViewModel::TrayPopupViewModel(DictationStatus status, TolkaSettings &settings, ReadinessManager &permissions,
                                       Actions actions, QObject *parent)
    : QObject(parent),
      m_status(std::move(status)),
      m_settings(settings),
      m_permissions(permissions),
      m_actions(std::move(actions))
{
    // A status may come without an announcer; its values are still read, but its changes are not
    // relayed.
    if (m_status.announcer)
        relayPropertyChanges(*m_status.announcer, *this);
    relayPropertyChanges(m_permissions, *this);
    relayPropertyChanges(m_settings, *this);
}

PermissionSnapshot TrayPopupViewModel::permissions() const
{
    return PermissionSnapshot::of(m_permissions);
}

void TrayPopupViewModel::run(const std::function<void()> &action)
{
    // Calling an empty std::function throws, so an action left unset does nothing instead.
    if (action)
        action();
}

StatusPresentation TrayPopupViewModel::status() const
{
    // The gestures are asked for anew on each call, so a later answer shows at the next read.
    return statusPresentation(m_status.state(), permissions().allGranted(), m_settings.hotkeyDisplayName(), m_hotkey,
                              m_gestures ? m_gestures() : HotkeyGestures::HoldOrDoubleTap);
}

PrimaryButtonPresentation TrayPopupViewModel::primaryButton() const
{
    return primaryButtonPresentation(m_status.state(), permissions().allGranted());
}

QColor TrayPopupViewModel::statusColor() const
{
    return colorFor(status().color);
}

bool TrayPopupViewModel::showsLiveTranscript() const
{
    // The qualification is needed: the member of the same name hides the free function.
    return tolka::showsLiveTranscript(m_status.state(), m_status.liveTranscript());
}

QString TrayPopupViewModel::liveTranscript() const
{
    return m_status.liveTranscript();
}

MenuRowModel TrayPopupViewModel::settingsRow() const
{
    // The third value is the translated hint, the fourth the sequence in portable form that must
    // stay untranslated.
    return {trayPopupTexts::settingsTitle(), QStringLiteral("settings"), trayPopupTexts::settingsHint(),
            QStringLiteral("Ctrl+,")};
}

MenuRowModel TrayPopupViewModel::quitRow() const
{
    return {trayPopupTexts::quitTitle(), QStringLiteral("power_settings_new"), trayPopupTexts::quitHint(),
            QStringLiteral("Ctrl+Q")};
}

void TrayPopupViewModel::performPrimaryAction()
{
    // Goes by the state at the moment of the click, not by the label last drawn.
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

void TrayPopupViewModel::grantPermissions()
{
    // The task runs on by itself; nothing waits for it, and a second click
    // starts a second round of requests.
    run(m_actions.requestPermissions);
}

void TrayPopupViewModel::openSettings()
{
    run(m_actions.openSettings);
}

void TrayPopupViewModel::setHotkeyUsability(const HotkeyUsability &hotkey)
{
    // changed() makes the view read nearly every property again, so an equal result is not
    // announced.
    if (hotkey == m_hotkey)
        return;
    m_hotkey = hotkey;
    Q_EMIT changed();
}

void TrayPopupViewModel::chooseHotkey()
{
    run(m_actions.chooseHotkey);
}

void TrayPopupViewModel::quit()
{
    run(m_actions.quit);
}

void TrayPopupViewModel::setRecent(RecentDictationsViewModel *recent)
{
    if (recent == m_recent)
        return;
    // Kept as a plain pointer and not deleted here, so its owner must keep it alive or pass null
    // first.
    m_recent = recent;
    Q_EMIT recentChanged();
}

} // namespace tolka
