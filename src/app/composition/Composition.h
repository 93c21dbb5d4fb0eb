// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The composition root: builds the desktop app's whole object graph over
// this platform's services, once, and owns it. The commands build the parts
// they need with the same builders (the speech engine, the session's paste
// backends, the language model), so every entry point runs the same code.

#include "app/composition/SessionBackends.h"
#include "hotkey/HotkeyUsability.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tolka {
class ClipboardPasteInsertionService;
class KeySource;
class LanguageModel;
class LocalServerLanguageModel;
class OverlayPresenter;
class ReadinessManager;
class RecentDictations;
class SpeechEngine;
class TextCleanupService;
class TolkaCoordinator;
class TolkaSettings;
class X11KeySource;
} // namespace tolka

namespace tolka::app {

struct SpeechEngineOptions {
    // The setting tolka.speechModel: "pocketsphinx", a model of the hub
    // ("openai/whisper-base") or a folder holding one.
    QString model = QStringLiteral("pocketsphinx");
    // The user's dictionary words, which the recognizer keeps in its
    // vocabulary.
    QStringList userWords;
    // The recognizer's adaptation to the microphone is kept across
    // restarts, under the state directory.
    bool keepAdaptation = false;
};

// The recognizer for every entry point, by the model it is to run. A
// PocketSphinx model that did not come with the system is checked in a
// child (this executable) before it is loaded, so a damaged one cannot end
// the process.
std::unique_ptr<SpeechEngine> makeSpeechEngine(const SpeechEngineOptions &options);
bool isPocketSphinx(const QString &model);

// The model `tolka model install` installs when named none.
inline const QString recommendedSpeechModel = QStringLiteral("openai/whisper-base");

// The local language-model server of the user's configuration; its first
// availability check has been started.
std::shared_ptr<LocalServerLanguageModel> makeLanguageModel();

// The insertion a dictation runs, over the session's backends.
std::unique_ptr<ClipboardPasteInsertionService> makeInsertionService(const SessionBackends &backends);

class DesktopComposition {
public:
    struct Options {
        // Makes the recording card on its first use.
        std::function<std::unique_ptr<OverlayPresenter>(TolkaCoordinator &)> makeOverlay;
        // Feeds the hotkey beside the keyboard (the D-Bus interface); may be
        // empty.
        std::function<std::unique_ptr<KeySource>()> makeControlKeySource;
    };

    // Reads the settings file and opens the session's backends; the
    // recognizer starts loading its model at once.
    explicit DesktopComposition(Options options);
    ~DesktopComposition();
    DesktopComposition(const DesktopComposition &) = delete;
    DesktopComposition &operator=(const DesktopComposition &) = delete;

    TolkaSettings &settings() { return *m_settings; }
    ReadinessManager &readiness() { return *m_readiness; }
    TolkaCoordinator &coordinator() { return *m_coordinator; }
    RecentDictations &recentDictations() { return *m_recentDictations; }
    // The cleanup service the coordinator uses, for the settings window's
    // availability warning, and its language model, whose
    // availabilityChanged() tells when to redraw.
    TextCleanupService &cleanupService() { return *m_cleanupService; }
    LanguageModel &languageModel();

    HotkeyGestures hotkeyGestures() const;
    // The keyboard's key source watches this hotkey from now on.
    void watchHotkey(const QString &hotkeyName);

private:
    std::unique_ptr<TolkaSettings> m_settings;
    SessionBackends m_backends;
    std::unique_ptr<ReadinessManager> m_readiness;
    std::unique_ptr<RecentDictations> m_recentDictations;
    std::shared_ptr<LocalServerLanguageModel> m_languageModel;
    // Both owned by the coordinator.
    TextCleanupService *m_cleanupService = nullptr;
    X11KeySource *m_keySource = nullptr;
    std::unique_ptr<TolkaCoordinator> m_coordinator;
};

} // namespace tolka::app
