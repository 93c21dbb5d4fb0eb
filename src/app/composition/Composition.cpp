// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/composition/Composition.h"

#include "cleanup/TextCleanupService.h"
#include "core/Logging.h"
#include "core/ProcessLocale.h"
#include "dictation/OverlayPresenter.h"
#include "dictation/RecentDictations.h"
#include "dictation/TolkaCoordinator.h"
#include "hotkey/GlobalHotkeyManager.h"
#include "insertion/ClipboardPasteInsertionService.h"
#include "platform/linux/PseudoTerminal.h"
#include "platform/llm/LocalServerLanguageModel.h"
#include "platform/pocketsphinx/PocketSphinxEngine.h"
#include "platform/portal/PortalGlobalShortcuts.h"
#include "platform/portal/PortalRemoteDesktop.h"
#include "platform/pulse/PulseAudioEngine.h"
#include "platform/whisper/speech/WhisperSpeechEngine.h"
#include "platform/wayland/adapters/WaylandPasteKeystroke.h"
#include "platform/x11/X11KeySource.h"
#include "platform/x11/X11SyntheticKeys.h"
#include "platform/xdg/JsonSettingsFile.h"
#include "platform/xdg/XdgPaths.h"
#include "readiness/ReadinessManager.h"
#include "settings/TolkaSettings.h"
#include "speech/SpeechTranscriptionService.h"

#include <QCoreApplication>
#include <QDir>

namespace tolka::app {

namespace {

// Passes a key source's edges on, telling each to a listener first.
class TappedKeySource final : public KeySource {
public:
    TappedKeySource(std::unique_ptr<KeySource> source, EdgeHandler tap)
        : m_source(std::move(source)), m_tap(std::move(tap))
    { }
    QString name() const override { return m_source->name(); }
    StartResult start(EdgeHandler handler) override
    {
        // The lambda owns copies of both handlers and does not refer back to this object. The tap
        // goes first, so the listener knows the key's state before the handler acts on the edge.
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

// Every string other than these two cases is taken for a Whisper model: "" and "PocketSphinx" give
// true, "openai/whisper-base" or a folder's path gives false.
bool isPocketSphinx(const QString &model)
{
    return model.isEmpty() || model.compare(QLatin1String("pocketsphinx"), Qt::CaseInsensitive) == 0;
}

std::unique_ptr<SpeechEngine> makeSpeechEngine(const SpeechEngineOptions &options)
{
    // keepAdaptation plays no part on this branch; only the PocketSphinx decoder below takes it.
    if (!isPocketSphinx(options.model))
        return std::make_unique<whisper::WhisperSpeechEngine>(
            whisper::WhisperSpeechEngine::Options{.model = options.model, .userWords = options.userWords});
    DecoderOptions decoder;
    // applicationFilePath needs an existing QCoreApplication, so callers must create theirs before
    // they ask for an engine.
    decoder.modelProbeProgram = QCoreApplication::applicationFilePath();
    // Without the flag the directory keeps its default from DecoderOptions.
    if (options.keepAdaptation)
        decoder.adaptationDirectory = QDir(xdgStateHome()).filePath(QStringLiteral("tolka"));
    decoder.userWords = options.userWords;
    return PocketSphinxEngine::makeDefault(decoder);
}

std::shared_ptr<LocalServerLanguageModel> makeLanguageModel()
{
    auto model = std::make_shared<LocalServerLanguageModel>(LanguageModelConfig::load());
    model->refreshAvailability();
    return model;
}

std::unique_ptr<ClipboardPasteInsertionService> makeInsertionService(const SessionBackends &backends)
{
    return std::make_unique<ClipboardPasteInsertionService>(
        backends.clipboard, backends.keystroke, systemTimers(), InsertionTimings{}, backends.primarySelection,
        TerminalRecognition{&procfs::holdsPseudoTerminalMaster, backends.desktop == SessionDesktop::X11});
}

// The order follows the dependencies: the settings give the hotkey and the model, readiness is
// built on the session's backends, and the coordinator comes last because it takes all the
// services. Some parts are handed over to the coordinator for good, others are only lent to it as
// plain pointers.
DesktopComposition::DesktopComposition(Options options)
    : m_settings(std::make_unique<TolkaSettings>(std::make_unique<JsonSettingsFile>(JsonSettingsFile::standardPath())))
{
    TolkaSettings &settings = *m_settings;
    const QString hotkeyName = settings.hotkeyDisplayName();
    // The paste keystroke tells the key source which keys are its own.
    auto syntheticKeys = std::make_shared<X11SyntheticKeys>();
    m_backends = openSessionBackends(syntheticKeys, hotkeyName);
    m_readiness = std::make_unique<ReadinessManager>(m_backends.readiness);
    // Null when the session has no remote desktop portal to ask, and then there is no state to
    // follow.
    if (m_backends.remoteDesktop) {
        // The user answers the portal's dialog in their own time.
        ReadinessManager *readiness = m_readiness.get();
        // The readiness manager is also the context object, so the connection ends with it and the
        // lambda cannot run on a deleted pointer.
        QObject::connect(m_backends.remoteDesktop.get(), &portal::PortalRemoteDesktop::stateChanged, readiness,
                         [readiness] { readiness->refresh(); });
    }

    m_recentDictations = std::make_unique<RecentDictations>(RecentDictations::standardPath(), settings.keepHistory());
    RecentDictations *history = m_recentDictations.get();
    // Capturing settings by reference holds because the sender is that same object. The history is
    // the context, so the connection goes when it does.
    QObject::connect(&settings, &TolkaSettings::keepHistoryChanged, history,
                     [history, &settings] { history->setKept(settings.keepHistory()); });

    TolkaCoordinator::Services services;
    // The readiness manager, the settings and the history are lent, not given: this object keeps
    // owning them and must keep them alive until the coordinator is gone.
    services.readiness = m_readiness.get();
    services.settings = &settings;
    services.audioInput = std::make_unique<PulseAudioEngine>();
    auto transcription = std::make_unique<SpeechTranscriptionService>(makeSpeechEngine(
        {.model = settings.speechModel(), .userWords = settings.dictionaryWords(), .keepAdaptation = true}));
    // Loading the model takes a quarter of a second; do it now, on the
    // service's thread, so the first hold starts capturing at once.
    transcription->warmUp(processLocaleIdentifier());
    services.transcriptionService = std::move(transcription);

    // The hotkey can have up to three sources: the X11 keyboard in every session, the control
    // source if the caller supplies a maker, and the portal's shortcuts if the session has them.
    GlobalHotkeyManager::Dependencies hotkey;
    auto keySource = std::make_unique<X11KeySource>(hotkeyName, JsonSettingsFile::standardPath(), syntheticKeys);
    // Taken before the pointer is moved away. Moving a unique_ptr leaves the object where it is,
    // so this stays valid for as long as the coordinator keeps its hotkey manager;
    // m_cleanupService below works the same way.
    m_keySource = keySource.get();
    hotkey.sources.push_back(std::move(keySource));
    // A keystroke that has not expired means pastes go through Wayland, and it has to hear when
    // the hotkey is held. In other sessions the control source is added without the tap.
    if (options.makeControlKeySource && !m_backends.waylandKeystroke.expired()) {
        // The compositor's release binding says when the hotkey is up.
        hotkey.sources.push_back(
            std::make_unique<TappedKeySource>(options.makeControlKeySource(),
                                              [keystroke = m_backends.waylandKeystroke](HotkeyEdge edge) {
                                                  // Held weakly, so the tap does not prolong the
                                                  // keystroke's life, and edges that arrive after it
                                                  // is gone change nothing there.
                                                  if (const auto locked = keystroke.lock())
                                                      locked->setHotkeyHeld(edge == HotkeyEdge::Pressed);
                                              }));
    } else if (options.makeControlKeySource) {
        hotkey.sources.push_back(options.makeControlKeySource());
    }
    if (m_backends.shortcuts) {
        // The session lives until the event loop ends, when it is closed on
        // the bus while the bus connection still works; its key source
        // reports nothing after that.
        hotkey.sources.push_back(m_backends.shortcuts->makeKeySource());
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                         [this] { m_backends.shortcuts.reset(); });
    }
    services.hotkeyManager = std::make_unique<GlobalHotkeyManager>(std::move(hotkey));

    // Shared between the cleanup service and this object, so languageModel() can hand out the very
    // model that the cleanup uses.
    m_languageModel = makeLanguageModel();
    auto cleanup = std::make_unique<TextCleanupService>(m_languageModel);
    m_cleanupService = cleanup.get();
    services.textCleanupService = std::move(cleanup);
    services.insertionService = makeInsertionService(m_backends);
    services.makeOverlay = std::move(options.makeOverlay);
    // The function itself is stored, not its result, so the locale is worked out when the
    // coordinator asks for it.
    services.localeIdentifier = processLocaleIdentifier;
    services.recentDictations = history;
    m_coordinator = std::make_unique<TolkaCoordinator>(std::move(services));
}

// Defined here, where the types that the header only declares are complete, as unique_ptr needs
// that to delete them. Once the coordinator is gone, m_cleanupService and m_keySource dangle, so
// nothing that is destroyed later may use them.
DesktopComposition::~DesktopComposition()
{
    // The coordinator uses everything else.
    m_coordinator.reset();
}

// Kept out of the header because converting to the base class needs the full definition of
// LocalServerLanguageModel.
LanguageModel &DesktopComposition::languageModel()
{
    return *m_languageModel;
}

// Returns a copy as of now; a caller that wants to see later changes has to ask again.
HotkeyGestures DesktopComposition::hotkeyGestures() const
{
    return *m_backends.gestures;
}

// Reaches only the X11 key source; the control and portal sources are not told the new name. The
// source belongs to the coordinator, so this is valid only while that exists.
void DesktopComposition::watchHotkey(const QString &hotkeyName)
{
    m_keySource->setHotkeyName(hotkeyName);
}

} // namespace tolka::app
