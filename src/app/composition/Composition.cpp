#include "app/composition/Composition.h"

#include "core/ProcessLocale.h"
#include "settings/TolkaSettings.h"
#include "hotkey/GlobalHotkeyManager.h"
#include "readiness/PermissionsManager.h"
#include "platform/linux/LinuxPermissionBackend.h"
#include "platform/llm/LocalServerLanguageModel.h"
#include "platform/pocketsphinx/PocketSphinxEngine.h"
#include "platform/pulse/PulseAudioEngine.h"
#include "platform/wayland/WaylandSession.h"
#include "platform/wayland/adapters/WaylandClipboardAdapter.h"
#include "platform/wayland/adapters/WaylandPasteKeystroke.h"
#include "platform/wayland/adapters/WaylandPermissionBackend.h"
#include "platform/wayland/adapters/SessionChoice.h"
#include "platform/x11/X11Clipboard.h"
#include "platform/x11/X11KeySource.h"
#include "platform/x11/X11PasteKeystroke.h"
#include "platform/xdg/JsonFileUserDefaults.h"
#include "platform/xdg/XdgPaths.h"
#include "speech/SpeechTranscriptionService.h"
#include "insertion/ClipboardPasteInsertionService.h"
#include "cleanup/TextCleanupService.h"
#include "dictation/OverlayPresenter.h"
#include "core/Logging.h"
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

// --- Session-aware backends. In a Wayland session (WAYLAND_DISPLAY names a
// compositor we can connect to) the clipboard, the paste keystroke and the
// readiness facts go through Tolka's own Wayland connection, since X11
// clients reach other windows only while one of them has the focus. The
// hotkey comes from the compositor's bindings over D-Bus then; the X11 key
// source still runs wherever an X display (XWayland) exists.
struct SessionBackends {
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<PasteKeystroke> keystroke;
    std::shared_ptr<PermissionBackend> permissions;
    // PRIMARY, for the applications that paste it (xterm); an X11 selection,
    // reached through XWayland in a Wayland session.
    std::shared_ptr<Clipboard> primarySelection;
    // The Wayland paste keystroke, which learns from the control source's
    // edges whether the hotkey is still down; null on X11.
    std::weak_ptr<wayland::WaylandPasteKeystroke> waylandKeystroke;
};

SessionBackends sessionBackends(const std::shared_ptr<X11SyntheticKeys> &syntheticKeys)
{
    SessionBackends backends;
    QString waylandError;
    std::shared_ptr<wayland::WaylandSession> session = wayland::WaylandSession::open({}, &waylandError);
    if (!session) {
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            qCWarning(platformLog, "Using the X11 backends: %s", qUtf8Printable(waylandError));
        backends.clipboard = std::make_shared<X11Clipboard>();
        backends.keystroke = std::make_shared<X11PasteKeystroke>(syntheticKeys);
        backends.permissions = std::make_shared<LinuxPermissionBackend>();
        backends.primarySelection = std::make_shared<X11Clipboard>(X11Selection::Primary);
        return backends;
    }
    qCInfo(platformLog, "Using the Wayland backends");
    // Where the compositor lacks data-control or a virtual keyboard, the X11
    // backends still reach the X11 windows through XWayland.
    auto keystroke = std::make_shared<wayland::WaylandPasteKeystroke>(session);
    const auto useWayland = [session] { return wayland::waylandBackendUsable(*session); };
    backends.clipboard = std::make_shared<wayland::ChosenClipboard>(
        useWayland, std::make_shared<wayland::WaylandClipboardAdapter>(session), std::make_shared<X11Clipboard>());
    backends.keystroke = std::make_shared<wayland::ChosenPasteKeystroke>(
        useWayland, keystroke, std::make_shared<X11PasteKeystroke>(syntheticKeys));
    backends.waylandKeystroke = keystroke;
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        backends.primarySelection = std::make_shared<X11Clipboard>(X11Selection::Primary);
    backends.permissions =
        std::make_shared<wayland::WaylandPermissionBackend>(session, std::make_shared<LinuxPermissionBackend>());
    return backends;
}

// Passes a key source's edges on, telling each to a listener first.
class TappedKeySource final : public KeySource {
public:
    TappedKeySource(std::unique_ptr<KeySource> source, EdgeHandler tap)
        : m_source(std::move(source)), m_tap(std::move(tap))
    {
    }
    QString name() const override { return m_source->name(); }
    StartResult start(EdgeHandler handler) override
    {
        return m_source->start([tap = m_tap, handler = std::move(handler)](HotkeyEdge edge) {
            tap(edge);
            handler(edge);
        });
    }

private:
    std::unique_ptr<KeySource> m_source;
    EdgeHandler m_tap;
};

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
        // The paste keystroke tells the key source which keys are its own.
        auto syntheticKeys = std::make_shared<X11SyntheticKeys>();
        SessionBackends backends = sessionBackends(syntheticKeys);
        services.permissions = std::make_unique<PermissionsManager>(backends.permissions);
        PermissionsManager *permissions = services.permissions.get();
        services.settings = &TolkaSettings::shared();
        services.audioInput = std::make_unique<PulseAudioEngine>();
        auto transcription = std::make_unique<SpeechTranscriptionService>(PocketSphinxEngine::makeDefault(checkedModels()));
        // Loading the model takes a quarter of a second; do it now, on the
        // service's thread, so the first hold starts capturing at once.
        transcription->warmUp(processLocaleIdentifier());
        services.transcriptionService = std::move(transcription);
        GlobalHotkeyManager::Dependencies hotkey;
        auto keySource = std::make_unique<X11KeySource>(TolkaSettings::shared().hotkeyDisplayName(),
                                                        JsonFileUserDefaults::standardPath(), syntheticKeys);
        keySourceInstance() = keySource.get();
        hotkey.sources.push_back(std::move(keySource));
        if (makeControlKeySource && !backends.waylandKeystroke.expired()) {
            // The compositor's release binding says when the hotkey is up.
            hotkey.sources.push_back(std::make_unique<TappedKeySource>(
                makeControlKeySource(), [keystroke = backends.waylandKeystroke](HotkeyEdge edge) {
                    if (const auto locked = keystroke.lock())
                        locked->setHotkeyHeld(edge == HotkeyEdge::Pressed);
                }));
        } else if (makeControlKeySource) {
            hotkey.sources.push_back(makeControlKeySource());
        }
        services.hotkeyManager = std::make_unique<GlobalHotkeyManager>(std::move(hotkey));
        auto languageModel = std::make_shared<LocalServerLanguageModel>(LanguageModelConfig::load());
        languageModel->refreshAvailability();
        auto cleanup = std::make_unique<TextCleanupService>(languageModel);
        cleanupServiceInstance() = cleanup.get();
        languageModelInstance() = languageModel;
        services.textCleanupService = std::move(cleanup);
        services.insertionService = std::make_unique<ClipboardPasteInsertionService>(
            backends.clipboard, backends.keystroke, systemTimers(), InsertionTimings{}, backends.primarySelection);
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
