#include "app/composition/Composition.h"

#include "core/ProcessLocale.h"
#include "settings/TolkaSettings.h"
#include "hotkey/GlobalHotkeyManager.h"
#include "readiness/PermissionsManager.h"
#include "platform/linux/LinuxPermissionBackend.h"
#include "platform/llm/LocalServerLanguageModel.h"
#include "platform/pocketsphinx/PocketSphinxEngine.h"
#include "platform/pulse/PulseAudioEngine.h"
#include "platform/x11/X11Clipboard.h"
#include "platform/x11/X11KeySource.h"
#include "platform/x11/X11PasteKeystroke.h"
#include "platform/xdg/JsonFileUserDefaults.h"
#include "platform/xdg/XdgPaths.h"
#include "speech/SpeechTranscriptionService.h"
#include "insertion/ClipboardPasteInsertionService.h"
#include "cleanup/TextCleanupService.h"
#include "dictation/OverlayPresenter.h"
#include "dictation/RecentDictations.h"

#include <QCoreApplication>
#include <QDir>

namespace tolka::cli {

namespace {

// A damaged speech model is checked in a child (this executable) before
// the app loads it, so it cannot end the app. The decoder's adaptation to
// the microphone is kept across restarts, and the user's dictionary words
// stay in its dictionary.
DecoderOptions checkedModels()
{
    DecoderOptions options;
    options.modelProbeProgram = QCoreApplication::applicationFilePath();
    options.adaptationDirectory = QDir(xdgStateHome()).filePath(QStringLiteral("tolka"));
    options.userWords = TolkaSettings::shared().dictionaryWords();
    return options;
}

TextCleanupService *&cleanupServiceInstance()
{
    static TextCleanupService *instance = nullptr;
    return instance;
}

std::shared_ptr<LanguageModel> &languageModelInstance()
{
    static std::shared_ptr<LanguageModel> instance;
    return instance;
}

std::unique_ptr<RecentDictations> &recentDictationsInstance()
{
    static std::unique_ptr<RecentDictations> instance;
    return instance;
}

// Owned by the hotkey manager, which lives as long as the coordinator: the
// whole process.
X11KeySource *&keySourceInstance()
{
    static X11KeySource *instance = nullptr;
    return instance;
}

} // namespace

RecentDictations *sharedRecentDictations()
{
    TolkaCoordinator::shared();
    return recentDictationsInstance().get();
}

TextCleanupService *sharedCleanupService()
{
    TolkaCoordinator::shared();
    return cleanupServiceInstance();
}

LanguageModel *sharedLanguageModel()
{
    TolkaCoordinator::shared();
    return languageModelInstance().get();
}

void watchHotkey(const QString &hotkeyName)
{
    TolkaCoordinator::shared();
    if (X11KeySource *source = keySourceInstance())
        source->setHotkeyName(hotkeyName);
}

void installSharedInstances(std::function<std::unique_ptr<OverlayPresenter>(TolkaCoordinator &)> makeOverlay,
                            std::function<std::unique_ptr<KeySource>()> makeControlKeySource)
{
    TolkaSettings::setSharedStoreFactory(
        [] { return std::make_unique<JsonFileUserDefaults>(JsonFileUserDefaults::standardPath()); });
    TolkaCoordinator::setSharedFactory([makeOverlay = std::move(makeOverlay),
                                        makeControlKeySource = std::move(makeControlKeySource)] {
        TolkaCoordinator::Services services;
        services.permissions = std::make_unique<PermissionsManager>(std::make_shared<LinuxPermissionBackend>());
        PermissionsManager *permissions = services.permissions.get();
        services.settings = &TolkaSettings::shared();
        services.audioInput = std::make_unique<PulseAudioEngine>();
        auto transcription = std::make_unique<SpeechTranscriptionService>(PocketSphinxEngine::makeDefault(checkedModels()));
        // Loading the model takes a quarter of a second; do it now, on the
        // service's thread, so the first hold starts capturing at once.
        transcription->warmUp(processLocaleIdentifier());
        services.transcriptionService = std::move(transcription);
        // The paste keystroke tells the key source which keys are its own.
        auto syntheticKeys = std::make_shared<X11SyntheticKeys>();
        GlobalHotkeyManager::Dependencies hotkey;
        auto keySource = std::make_unique<X11KeySource>(TolkaSettings::shared().hotkeyDisplayName(),
                                                        JsonFileUserDefaults::standardPath(), syntheticKeys);
        keySourceInstance() = keySource.get();
        hotkey.sources.push_back(std::move(keySource));
        if (makeControlKeySource)
            hotkey.sources.push_back(makeControlKeySource());
        services.hotkeyManager = std::make_unique<GlobalHotkeyManager>(std::move(hotkey));
        auto languageModel = std::make_shared<LocalServerLanguageModel>(LanguageModelConfig::load());
        languageModel->refreshAvailability();
        auto cleanup = std::make_unique<TextCleanupService>(languageModel);
        cleanupServiceInstance() = cleanup.get();
        languageModelInstance() = languageModel;
        services.textCleanupService = std::move(cleanup);
        services.insertionService = std::make_unique<ClipboardPasteInsertionService>(
            std::make_shared<X11Clipboard>(), std::make_shared<X11PasteKeystroke>(syntheticKeys), systemTimers(),
            InsertionTimings{}, std::make_shared<X11Clipboard>(X11Selection::Primary));
        services.makeOverlay = makeOverlay;
        services.localeIdentifier = processLocaleIdentifier;
        TolkaSettings &settings = TolkaSettings::shared();
        recentDictationsInstance() =
            std::make_unique<RecentDictations>(RecentDictations::standardPath(), settings.keepHistory());
        RecentDictations *history = recentDictationsInstance().get();
        QObject::connect(&settings, &TolkaSettings::keepHistoryChanged, history,
                         [history, &settings] { history->setKept(settings.keepHistory()); });
        services.recentDictations = history;
        return std::make_unique<TolkaCoordinator>(std::move(services));
    });
}

} // namespace tolka::cli
