/*
 * Turns the dictation state and the permissions into the values the popup shows: colours, symbol
 * names, texts and whether the button works. The permissions are first copied into a snapshot, and
 * the other functions work only on their arguments, so equal input gives equal output. Nothing
 * here notices a change; a caller has to take a new snapshot and ask again.
 */
#include "ui/MenuBarPresentation.h"

#include "readiness/PermissionsManager.h"

namespace tolka {

PermissionSnapshot PermissionSnapshot::of(const PermissionsManager &permissions)
{
    // The values are matched by position, so their order must stay that of the snapshot's fields.
    return {permissions.microphoneStatus(), permissions.speechRecognitionStatus(), permissions.accessibilityGranted(),
            permissions.checking(), permissions.pasteKeystrokes().reason};
}

StatusPresentation statusPresentation(const TolkaState &state, bool allGranted, const QString &hotkeyDisplayName)
{
    switch (state.kind()) {
    case TolkaState::Kind::Idle:
        // Permissions matter only when idle; in the other states the dictation itself decides what
        // is shown.
        if (allGranted)
            return {NamedColor::Green, QStringLiteral("checkmark"), false, QStringLiteral("Tolka is ready"),
                    QStringLiteral("Hold ") + hotkeyDisplayName + QStringLiteral(", or double-tap for hands-free")};
        return {NamedColor::Orange, QStringLiteral("exclamationmark.triangle.fill"), false,
                QStringLiteral("Tolka needs permissions"), std::nullopt};
    case TolkaState::Kind::Recording:
        return {NamedColor::Red, QStringLiteral("waveform"), true, QStringLiteral("Listening\u2026"), std::nullopt};
    case TolkaState::Kind::Processing:
        return {NamedColor::Blue, QStringLiteral("sparkles"), false, QStringLiteral("Cleaning up\u2026"), std::nullopt};
    case TolkaState::Kind::Inserting:
        return {NamedColor::Blue, QStringLiteral("text.cursor"), false, QStringLiteral("Inserting\u2026"), std::nullopt};
    case TolkaState::Kind::Error:
        // The failure's own message takes the place of the fixed title, and the general phrase
        // goes where the idle state puts its hotkey hint.
        return {NamedColor::Red, QStringLiteral("exclamationmark.triangle.fill"), false, state.message(),
                QStringLiteral("Something went wrong")};
    }
    // Reached only by a kind not listed above. Without a default case, a compiler can warn when a
    // new kind is added.
    return {};
}

QStringList missingPermissions(const PermissionSnapshot &permissions)
{
    // One line stands in for the single messages while a check runs: a missing microphone
    // permission reads as checking at first, and as "Microphone access needed" once the check is
    // over.
    if (permissions.checking && !permissions.allGranted())
        return {menuBarTexts::checking};
    QStringList messages;
    if (permissions.microphone != SimpleStatus::Granted)
        messages << QStringLiteral("Microphone access needed");
    if (permissions.speechRecognition != SimpleStatus::Granted)
        messages << QStringLiteral("Speech recognition access needed");
    if (!permissions.accessibility)
        messages << QStringLiteral("Accessibility access needed");
    // Empty when nothing is missing.
    return messages;
}

QString permissionSymbol(const PermissionSnapshot &permissions)
{
    return permissions.checking ? QStringLiteral("ellipsis.circle") : QStringLiteral("exclamationmark.triangle.fill");
}

bool showsLiveTranscript(const TolkaState &state, const QString &liveTranscript)
{
    // Both tests are needed: text outside a recording stays hidden, and a recording without any
    // text yet shows no empty transcript.
    return state.kind() == TolkaState::Kind::Recording && !liveTranscript.isEmpty();
}

PrimaryButtonPresentation primaryButtonPresentation(const TolkaState &state, bool allGranted)
{
    // Derives the last value from the enabled flag, so a disabled button comes out at 0.5 and an
    // enabled one at 1.0.
    auto dimmed = [](bool enabled) { return enabled ? 1.0 : 0.5; };
    switch (state.kind()) {
    case TolkaState::Kind::Recording:
        return {QStringLiteral("stop.fill"), QStringLiteral("Stop Recording"), NamedColor::Red, allGranted,
                dimmed(allGranted)};
    case TolkaState::Kind::Processing:
        return {QStringLiteral("sparkles"), QStringLiteral("Cleaning up\u2026"), NamedColor::Blue, false, dimmed(false)};
    case TolkaState::Kind::Inserting:
        return {QStringLiteral("text.cursor"), QStringLiteral("Inserting\u2026"), NamedColor::Blue, false, dimmed(false)};
    // A failure offers the same start button as the idle state, so the next dictation can begin
    // from there.
    case TolkaState::Kind::Idle:
    case TolkaState::Kind::Error:
        break;
    }
    return {QStringLiteral("mic.fill"), QStringLiteral("Start Recording"), NamedColor::Accent, allGranted,
            dimmed(allGranted)};
}

} // namespace tolka
