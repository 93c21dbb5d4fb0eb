// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What the tray's popup window shows, derived from the dictation state, the
// three permissions and the hotkey's name. Nothing here is stored; the view
// model asks again after every change.

#include "core/SharedEnums.h"
#include "dictation/TolkaState.h"
#include "hotkey/HotkeyUsability.h"
#include "ui/NamedColor.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tolka {

class ReadinessManager;

// The three rows as the last check left them. While a check runs, the rows
// it may still grant read "Checking…" instead of their warnings; granted
// rows stay granted, so a re-check does not flash the warnings.
struct PermissionSnapshot {
    SimpleStatus microphone = SimpleStatus::NotDetermined;
    SimpleStatus speechRecognition = SimpleStatus::NotDetermined;
    bool accessibility = false;
    bool checking = false;
    // Why the paste keystroke cannot be sent ("No X display").
    QString accessibilityProblem;

    static PermissionSnapshot of(const ReadinessManager &permissions);
    bool allGranted() const
    {
        return microphone == SimpleStatus::Granted && speechRecognition == SimpleStatus::Granted && accessibility;
    }
};

struct StatusPresentation {
    NamedColor color;
    QString symbol;
    bool pulses;
    QString title;
    std::optional<QString> subtitle;
};

// Idle with every permission, a hotkey that cannot work takes the header:
// the user is told why and can choose another key.
StatusPresentation statusPresentation(const TolkaState &state, bool allGranted, const QString &hotkeyDisplayName,
                                      const HotkeyUsability &hotkey = {},
                                      HotkeyGestures gestures = HotkeyGestures::HoldOrDoubleTap);

// Whether the popup offers "Choose a hotkey…": while idle, when the hotkey
// cannot work.
bool offersHotkeyChoice(const TolkaState &state, const HotkeyUsability &hotkey);

// The warnings for the permissions still missing, microphone first,
// Accessibility last; while a check runs, the one line "Checking…" instead.
QStringList missingPermissions(const PermissionSnapshot &permissions);
// The symbol beside each of those lines.
QString permissionSymbol(const PermissionSnapshot &permissions);

bool showsLiveTranscript(const TolkaState &state, const QString &liveTranscript);

struct PrimaryButtonPresentation {
    QString symbol;
    QString label;
    NamedColor background;
    bool enabled;
    // Disabled buttons are drawn dimmed.
    qreal opacity;
};

// The button asks for all three permissions, Accessibility included, though
// a dictation itself only needs the microphone and speech recognition.
PrimaryButtonPresentation primaryButtonPresentation(const TolkaState &state, bool allGranted);

namespace trayPopupTexts {
// Functions rather than constants: a constant would be made before any
// translator is installed.
QString grantPermissions();
QString checking();
QString settingsTitle();
QString quitTitle();
// The hints name this keyboard's Ctrl, not the Command key of the original
// platform.
QString settingsHint();
QString quitHint();
QString chooseHotkey();
QString hotkeyCannotWork();
} // namespace trayPopupTexts

} // namespace tolka
