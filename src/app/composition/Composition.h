#pragma once

// Builds the one coordinator over this platform's services.

#include "dictation/TolkaCoordinator.h"
#include "ui/MenuBarPresentation.h"

#include <QString>

#include <functional>
#include <memory>

namespace tolka {
class KeySource;
class LanguageModel;
class RecentDictations;
class TextCleanupService;
} // namespace tolka

namespace tolka::cli {

// Installs the shared settings store and coordinator factories. The overlay
// factory makes the recording card on its first use. The control key source,
// when given, feeds the hotkey beside the keyboard (the D-Bus interface).
void installSharedInstances(std::function<std::unique_ptr<OverlayPresenter>(TolkaCoordinator &)> makeOverlay,
                            std::function<std::unique_ptr<KeySource>()> makeControlKeySource = {});

// The cleanup service the coordinator uses, for the settings window's
// availability warning; made with the shared coordinator.
TextCleanupService *sharedCleanupService();
// Its language model, whose availabilityChanged() tells when to redraw.
LanguageModel *sharedLanguageModel();
// The recent dictations the coordinator records; made with it.
RecentDictations *sharedRecentDictations();

// Which desktop's mechanisms a Wayland session uses, from
// XDG_CURRENT_DESKTOP: KDE Plasma's, GNOME's, or else the wlroots ones.
// X11 when no compositor answers.
enum class SessionDesktop { X11, Wlroots, Kde, Gnome };
SessionDesktop sessionDesktop(const QString &currentDesktop);

// How the hotkey reaches Tolka in this session: press-to-toggle on GNOME
// while no global-shortcuts portal answers (a custom shortcut running
// `tolka toggle`), else hold or double tap.
HotkeyGestures sessionHotkeyGestures();

// The keyboard's key source watches this hotkey from now on.
void watchHotkey(const QString &hotkeyName);

} // namespace tolka::cli
