// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/TrayPopupPresentation.h"

#include "readiness/ReadinessManager.h"

#include <QCoreApplication>

namespace tolka {

// Turns the dictation state, the permissions and the hotkey's usability into the texts, symbols
// and colours of the tray popup. A PermissionSnapshot is taken first; its allGranted() then steers
// both the header and the main button, while its single fields give the list of warnings. The
// functions keep no state, so equal input gives equal output as long as the translator stays the
// same. Headers, warnings and buttons are worked out separately, and the caller must pass each the
// same state for the popup to agree with itself.
PermissionSnapshot PermissionSnapshot::of(const ReadinessManager &permissions)
{
    // Filled by position, so the order must follow the fields of PermissionSnapshot;
    // pasteAvailable() ends up in accessibility.
    return {permissions.microphoneStatus(), permissions.speechRecognitionStatus(), permissions.pasteAvailable(),
            permissions.checking(), permissions.pasteKeystrokes().reason};
}

namespace {

// Explains why the hotkey cannot work; a working one gives an empty string.
QString hotkeyProblem(const HotkeyUsability &hotkey)
{
    switch (hotkey.state) {
    case HotkeyUsability::State::Works:
        break;
    case HotkeyUsability::State::NotAKeyName:
        // The name is put in after translation, so translators see one text with %1 for all keys.
        return QCoreApplication::translate("TrayPopup", "\"%1\" is not the name of a key").arg(hotkey.hotkeyName);
    case HotkeyUsability::State::NoKeySendsIt:
        return QCoreApplication::translate("TrayPopup", "No key on this keyboard sends %1").arg(hotkey.hotkeyName);
    case HotkeyUsability::State::CannotWatchKeys:
        return QCoreApplication::translate("TrayPopup", "This session cannot watch the keyboard");
    }
    return {};
}

} // namespace

namespace trayPopupTexts {
QString grantPermissions()
{
    return QCoreApplication::translate("TrayPopup", "Grant Permissions\u2026");
}
QString checking()
{
    return QCoreApplication::translate("TrayPopup", "Checking\u2026");
}
QString settingsTitle()
{
    return QCoreApplication::translate("TrayPopup", "Settings\u2026");
}
QString quitTitle()
{
    return QCoreApplication::translate("TrayPopup", "Quit Tolka");
}
QString settingsHint()
{
    // This is only the text drawn on the row. The key sequence itself is a separate, untranslated
    // literal in TrayPopupViewModel::settingsRow(), so translating the hint cannot change the
    // shortcut.
    return QCoreApplication::translate("TrayPopup", "Ctrl+,");
}
QString quitHint()
{
    return QCoreApplication::translate("TrayPopup", "Ctrl+Q");
}
QString chooseHotkey()
{
    return QCoreApplication::translate("TrayPopup", "Choose a hotkey\u2026");
}
QString hotkeyCannotWork()
{
    return QCoreApplication::translate("TrayPopup", "The hotkey cannot work");
}
} // namespace trayPopupTexts

bool offersHotkeyChoice(const TolkaState &state, const HotkeyUsability &hotkey)
{
    // Permissions are not asked about here: the choice is offered even while the header is taken
    // up by missing permissions.
    return state.kind() == TolkaState::Kind::Idle && !hotkey.works();
}

StatusPresentation statusPresentation(const TolkaState &state, bool allGranted, const QString &hotkeyDisplayName,
                                      const HotkeyUsability &hotkey, HotkeyGestures gestures)
{
    switch (state.kind()) {
    case TolkaState::Kind::Idle:
        // Must come before the two "ready" cases, which test only the permissions and the gestures
        // and would call Tolka ready with a dead hotkey.
        if (allGranted && !hotkey.works())
            return {NamedColor::Orange, QStringLiteral("warning"), false, trayPopupTexts::hotkeyCannotWork(),
                    hotkeyProblem(hotkey)};
        if (allGranted && gestures == HotkeyGestures::PressToToggle)
            return {NamedColor::Green, QStringLiteral("check"), false,
                    QCoreApplication::translate("TrayPopup", "Tolka is ready"),
                    QCoreApplication::translate("TrayPopup", "Press %1 to start and stop").arg(hotkeyDisplayName)};
        // What is left is hold or double-tap, since PressToToggle has returned above.
        if (allGranted)
            return {NamedColor::Green, QStringLiteral("check"), false,
                    QCoreApplication::translate("TrayPopup", "Tolka is ready"),
                    QCoreApplication::translate("TrayPopup", "Hold %1, or double-tap for hands-free")
                        .arg(hotkeyDisplayName)};
        // Missing permissions keep the title, and a hotkey problem moves to the subtitle. With a
        // working hotkey there is no subtitle at all, which differs from an empty one:
        // hasStatusSubtitle() tests for the value.
        return {NamedColor::Orange, QStringLiteral("warning"), false,
                QCoreApplication::translate("TrayPopup", "Tolka needs permissions"),
                hotkey.works() ? std::nullopt : std::optional<QString>(hotkeyProblem(hotkey))};
    case TolkaState::Kind::Recording:
        return {NamedColor::Red, QStringLiteral("graphic_eq"), true,
                QCoreApplication::translate("TrayPopup", "Listening\u2026"), std::nullopt};
    case TolkaState::Kind::Processing:
        return {NamedColor::Blue, QStringLiteral("auto_awesome"), false,
                QCoreApplication::translate("TrayPopup", "Cleaning up\u2026"), std::nullopt};
    case TolkaState::Kind::Inserting:
        return {NamedColor::Blue, QStringLiteral("text_fields"), false,
                QCoreApplication::translate("TrayPopup", "Inserting\u2026"), std::nullopt};
    // The state's own message is the title here, and the general phrase goes below it.
    case TolkaState::Kind::Error:
        return {NamedColor::Red, QStringLiteral("warning"), false, state.message(),
                QCoreApplication::translate("TrayPopup", "Something went wrong")};
    }
    return {};
}

QStringList missingPermissions(const PermissionSnapshot &permissions)
{
    // With everything granted a running check adds no line, and the list below comes out empty.
    if (permissions.checking && !permissions.allGranted())
        return {trayPopupTexts::checking()};
    QStringList messages;
    // The three tests are independent. With only the microphone granted, the list has two lines:
    // speech recognition, then accessibility. NotDetermined counts as missing, like every status
    // other than Granted.
    if (permissions.microphone != SimpleStatus::Granted)
        messages << QCoreApplication::translate("TrayPopup", "Microphone access needed");
    if (permissions.speechRecognition != SimpleStatus::Granted)
        messages << QCoreApplication::translate("TrayPopup", "Speech recognition access needed");
    if (!permissions.accessibility)
        messages << QCoreApplication::translate("TrayPopup", "Accessibility access needed");
    return messages;
}

QString permissionSymbol(const PermissionSnapshot &permissions)
{
    // Looks only at the running check, not at what is missing, because the symbol belongs to lines
    // that exist only while something is.
    return permissions.checking ? QStringLiteral("pending") : QStringLiteral("warning");
}

bool showsLiveTranscript(const TolkaState &state, const QString &liveTranscript)
{
    return state.kind() == TolkaState::Kind::Recording && !liveTranscript.isEmpty();
}

PrimaryButtonPresentation primaryButtonPresentation(const TolkaState &state, bool allGranted)
{
    // Enabled and opacity are both taken from the same condition, so a disabled button is drawn at
    // 0.5 and an enabled one at 1.0.
    auto dimmed = [](bool enabled) { return enabled ? 1.0 : 0.5; };
    switch (state.kind()) {
    case TolkaState::Kind::Recording:
        return {QStringLiteral("stop"), QCoreApplication::translate("TrayPopup", "Stop Recording"), NamedColor::Red,
                allGranted, dimmed(allGranted)};
    case TolkaState::Kind::Processing:
        return {QStringLiteral("auto_awesome"), QCoreApplication::translate("TrayPopup", "Cleaning up\u2026"),
                NamedColor::Blue, false, dimmed(false)};
    case TolkaState::Kind::Inserting:
        return {QStringLiteral("text_fields"), QCoreApplication::translate("TrayPopup", "Inserting\u2026"),
                NamedColor::Blue, false, dimmed(false)};
    // After a failure the button offers a new start, just as when idle.
    case TolkaState::Kind::Idle:
    case TolkaState::Kind::Error:
        break;
    }
    return {QStringLiteral("mic"), QCoreApplication::translate("TrayPopup", "Start Recording"), NamedColor::Accent,
            allGranted, dimmed(allGranted)};
}

} // namespace tolka
