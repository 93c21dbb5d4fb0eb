#include "ui/TrayPopupPresentation.h"

#include "readiness/ReadinessManager.h"

namespace tolka {

PermissionSnapshot PermissionSnapshot::of(const ReadinessManager &permissions)
{
    return {permissions.microphoneStatus(), permissions.speechRecognitionStatus(), permissions.pasteAvailable(),
            permissions.checking(), permissions.pasteKeystrokes().reason};
}

namespace {

QString hotkeyProblem(const HotkeyUsability &hotkey)
{
    switch (hotkey.state) {
    case HotkeyUsability::State::Works:
        break;
    case HotkeyUsability::State::NotAKeyName:
        return QStringLiteral("\"%1\" is not the name of a key").arg(hotkey.hotkeyName);
    case HotkeyUsability::State::NoKeySendsIt:
        return QStringLiteral("No key on this keyboard sends %1").arg(hotkey.hotkeyName);
    case HotkeyUsability::State::CannotWatchKeys:
        return QStringLiteral("This session cannot watch the keyboard");
    }
    return {};
}

} // namespace

bool offersHotkeyChoice(const TolkaState &state, const HotkeyUsability &hotkey)
{
    return state.kind() == TolkaState::Kind::Idle && !hotkey.works();
}

StatusPresentation statusPresentation(const TolkaState &state, bool allGranted, const QString &hotkeyDisplayName,
                                      const HotkeyUsability &hotkey, HotkeyGestures gestures)
{
    switch (state.kind()) {
    case TolkaState::Kind::Idle:
        if (allGranted && !hotkey.works())
            return {NamedColor::Orange, QStringLiteral("warning"), false, trayPopupTexts::hotkeyCannotWork,
                    hotkeyProblem(hotkey)};
        if (allGranted && gestures == HotkeyGestures::PressToToggle)
            return {NamedColor::Green, QStringLiteral("check"), false, QStringLiteral("Tolka is ready"),
                    QStringLiteral("Press ") + hotkeyDisplayName + QStringLiteral(" to start and stop")};
        if (allGranted)
            return {NamedColor::Green, QStringLiteral("check"), false, QStringLiteral("Tolka is ready"),
                    QStringLiteral("Hold ") + hotkeyDisplayName + QStringLiteral(", or double-tap for hands-free")};
        return {NamedColor::Orange, QStringLiteral("warning"), false, QStringLiteral("Tolka needs permissions"),
                hotkey.works() ? std::nullopt : std::optional<QString>(hotkeyProblem(hotkey))};
    case TolkaState::Kind::Recording:
        return {NamedColor::Red, QStringLiteral("graphic_eq"), true, QStringLiteral("Listening\u2026"), std::nullopt};
    case TolkaState::Kind::Processing:
        return {NamedColor::Blue, QStringLiteral("auto_awesome"), false, QStringLiteral("Cleaning up\u2026"), std::nullopt};
    case TolkaState::Kind::Inserting:
        return {NamedColor::Blue, QStringLiteral("text_fields"), false, QStringLiteral("Inserting\u2026"), std::nullopt};
    case TolkaState::Kind::Error:
        return {NamedColor::Red, QStringLiteral("warning"), false, state.message(),
                QStringLiteral("Something went wrong")};
    }
    return {};
}

QStringList missingPermissions(const PermissionSnapshot &permissions)
{
    if (permissions.checking && !permissions.allGranted())
        return {trayPopupTexts::checking};
    QStringList messages;
    if (permissions.microphone != SimpleStatus::Granted)
        messages << QStringLiteral("Microphone access needed");
    if (permissions.speechRecognition != SimpleStatus::Granted)
        messages << QStringLiteral("Speech recognition access needed");
    if (!permissions.accessibility)
        messages << QStringLiteral("Accessibility access needed");
    return messages;
}

QString permissionSymbol(const PermissionSnapshot &permissions)
{
    return permissions.checking ? QStringLiteral("pending") : QStringLiteral("warning");
}

bool showsLiveTranscript(const TolkaState &state, const QString &liveTranscript)
{
    return state.kind() == TolkaState::Kind::Recording && !liveTranscript.isEmpty();
}

PrimaryButtonPresentation primaryButtonPresentation(const TolkaState &state, bool allGranted)
{
    auto dimmed = [](bool enabled) { return enabled ? 1.0 : 0.5; };
    switch (state.kind()) {
    case TolkaState::Kind::Recording:
        return {QStringLiteral("stop"), QStringLiteral("Stop Recording"), NamedColor::Red, allGranted,
                dimmed(allGranted)};
    case TolkaState::Kind::Processing:
        return {QStringLiteral("auto_awesome"), QStringLiteral("Cleaning up\u2026"), NamedColor::Blue, false, dimmed(false)};
    case TolkaState::Kind::Inserting:
        return {QStringLiteral("text_fields"), QStringLiteral("Inserting\u2026"), NamedColor::Blue, false, dimmed(false)};
    case TolkaState::Kind::Idle:
    case TolkaState::Kind::Error:
        break;
    }
    return {QStringLiteral("mic"), QStringLiteral("Start Recording"), NamedColor::Accent, allGranted,
            dimmed(allGranted)};
}

} // namespace tolka
