#include "app/composition/Composition.h"

#include "core/ProcessLocale.h"
#include "settings/TolkaSettings.h"
#include "hotkey/GlobalHotkeyManager.h"
#include "readiness/PermissionsManager.h"
#include "platform/atspi/AtspiFocusedApplication.h"
#include "platform/kde/KWinFakeInput.h"
#include "platform/kde/KWinFakeInputPasteKeystroke.h"
#include "platform/kde/PlasmaWindowTracker.h"
#include "platform/linux/LinuxPermissionBackend.h"
#include "platform/mutter/MutterClipboard.h"
#include "platform/mutter/MutterPasteKeystroke.h"
#include "platform/mutter/MutterRemoteDesktop.h"
#include "platform/portal/PortalGlobalShortcuts.h"
#include "platform/portal/PortalPasteKeystroke.h"
#include "platform/portal/PortalRemoteDesktop.h"
#include "platform/llm/LocalServerLanguageModel.h"
#include "platform/pocketsphinx/PocketSphinxEngine.h"
#include "platform/pulse/PulseAudioEngine.h"
#include "platform/wayland/OneShotWaiter.h"
#include "platform/wayland/WaylandKeymap.h"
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
#include <QCoroSignal>
#include <QDBusConnection>
#include <QDir>

#include <atomic>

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
// readiness facts go through what that compositor gives a client, since X11
// clients reach other windows only while one of them has the focus:
//   wlroots        data-control + the virtual keyboard; the hotkey from the
//                  compositor's bindings over D-Bus.
//   KDE Plasma     data-control + KWin's fake input; the hotkey from the
//                  GlobalShortcuts portal.
//   GNOME (Mutter) Mutter's remote-desktop clipboard + keysym paste, the
//                  focused application from the accessibility bus; the
//                  hotkey from the portal where GNOME has it (48 and later),
//                  else a custom shortcut running `tolka toggle`.
//   no compositor  X11.
// Where KWin's fake input is not granted, or a GNOME session has no Mutter
// interface, the keystroke goes through the RemoteDesktop portal instead,
// which asks the user for consent: once, when Tolka starts, and never while
// a paste waits. Wherever neither works, each paste falls back to the X11
// backends, which still reach the X11 windows through XWayland. The X11 key
// source runs wherever an X display exists.
struct SessionBackends {
    SessionDesktop desktop = SessionDesktop::X11;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<PasteKeystroke> keystroke;
    std::shared_ptr<PermissionBackend> permissions;
    // PRIMARY, for the applications that paste it (xterm); an X11 selection,
    // reached through XWayland in a Wayland session.
    std::shared_ptr<Clipboard> primarySelection;
    // The Wayland paste keystroke, which learns from the control source's
    // edges whether the hotkey is still down; null off wlroots.
    std::weak_ptr<wayland::WaylandPasteKeystroke> waylandKeystroke;
    // The hotkey through the desktop portal, on KDE and GNOME; null elsewhere.
    std::shared_ptr<portal::PortalGlobalShortcuts> shortcuts;
    // The paste keystroke's fallback through the desktop portal, on KDE and
    // GNOME; null elsewhere. The readiness follows its answers.
    std::shared_ptr<portal::PortalRemoteDesktop> remoteDesktop;
};

// The readiness facts of a desktop whose paste mechanism is one object's
// state: the sound side's facts, and the paste keystrokes from the
// mechanism when it works, else the X11 fallback's fact, else the
// mechanism's reason. The problem check awaits, bounded, a mechanism still
// being set up at start, so the first check does not report it missing.
class MechanismPermissionBackend final : public PermissionBackend {
public:
    using Problem = std::function<QCoro::Task<QString>()>;
    MechanismPermissionBackend(Problem problem, std::shared_ptr<PermissionBackend> soundSide)
        : m_problem(std::move(problem)), m_soundSide(std::move(soundSide))
    {
    }
    QCoro::Task<ReadinessFacts> check() override
    {
        const auto problem = m_problem;
        ReadinessFacts facts = co_await m_soundSide->check();
        const QString reason = co_await problem();
        if (reason.isEmpty())
            facts.pasteKeystrokes = PasteKeystrokes::yes();
        else if (!facts.pasteKeystrokes.available)
            facts.pasteKeystrokes = PasteKeystrokes::no(reason);
        co_return facts;
    }
    std::optional<QString> openSoundSettings() override { return m_soundSide->openSoundSettings(); }

private:
    Problem m_problem;
    std::shared_ptr<PermissionBackend> m_soundSide;
};

constexpr std::chrono::milliseconds mechanismBound = std::chrono::seconds(2);

// Waits until the event has happened, at most the bound.
QCoro::Task<> awaitBounded(std::shared_ptr<wayland::OneShotWaiter> event, std::chrono::milliseconds bound)
{
    if (event->isFinished())
        co_return;
    wayland::OneShotWaiter waiter(bound);
    QObject::connect(event.get(), &wayland::OneShotWaiter::finished, &waiter, [&waiter] { waiter.finish(true); });
    co_await qCoro(&waiter, &wayland::OneShotWaiter::finished);
}

// The RemoteDesktop portal's consent file: the restore token of the grant
// the user let the desktop remember (portal version 2 and later).
QString remoteDesktopTokenPath()
{
    return QDir(xdgStateHome()).filePath(QStringLiteral("tolka/remote-desktop-token"));
}

std::shared_ptr<portal::PortalRemoteDesktop> makeRemoteDesktop()
{
    return std::make_shared<portal::PortalRemoteDesktop>(QDBusConnection::sessionBus(),
                                                         portal::PortalRemoteDesktop::Options{remoteDesktopTokenPath()});
}

// The portal's session can press the keys now. One the desktop ended is
// asked for again, for the pastes after this one: none waits on the dialog.
bool remoteDesktopUsable(portal::PortalRemoteDesktop &remote)
{
    remote.reopenIfEnded();
    return remote.isOpen();
}

// Asks the portal for its session, the dialog included, when it is the
// mechanism the paste will use; logs what the user answered.
QCoro::Task<> openRemoteDesktopFallback(std::shared_ptr<portal::PortalRemoteDesktop> remote, QString why)
{
    qCInfo(platformLog, "%s; asking the desktop portal for remote control of the keyboard", qUtf8Printable(why));
    const portal::PortalRemoteDesktop::State state = co_await remote->open();
    if (state.works())
        qCInfo(platformLog, "The paste keystroke goes through the RemoteDesktop portal (version %u)", remote->version());
    else
        qCWarning(platformLog, "No paste keystroke through the RemoteDesktop portal: %s", qUtf8Printable(state.reason));
}

// Waits, at most the bound, for the portal's first answer when it is being
// asked (the dialog may be up), then says why it cannot press keys; empty
// when it can.
QCoro::Task<QString> remoteDesktopProblem(std::shared_ptr<portal::PortalRemoteDesktop> remote)
{
    if (remote->state().phase == portal::PortalRemoteDesktop::Phase::Opening) {
        wayland::OneShotWaiter waiter(mechanismBound);
        QObject::connect(remote.get(), &portal::PortalRemoteDesktop::stateChanged, &waiter,
                         [&waiter] { waiter.finish(true); });
        co_await qCoro(&waiter, &wayland::OneShotWaiter::finished);
    }
    co_return remote->isOpen() ? QString() : remote->state().reason;
}

// The desktop's own mechanism's problem, with its fallback's.
QString withPortalFallback(const QString &problem, const QString &fallbackProblem)
{
    return QStringLiteral("%1. Its fallback, the RemoteDesktop portal: %2").arg(problem, fallbackProblem);
}

// Waits, at most the bound, for KWin to have listed its globals, which at
// start it may not have yet.
QCoro::Task<> awaitFakeInputSettled(std::shared_ptr<kde::KWinFakeInput> fakeInput)
{
    if (fakeInput->state() != kde::KWinFakeInput::State::Pending)
        co_return;
    wayland::OneShotWaiter waiter(mechanismBound);
    QObject::connect(fakeInput.get(), &kde::KWinFakeInput::stateChanged, &waiter, [&waiter] { waiter.finish(true); });
    co_await qCoro(&waiter, &wayland::OneShotWaiter::finished);
}

// On KDE the portal is asked at start only when KWin has not granted the
// fake input: a desktop entry that grants it makes any dialog needless.
QCoro::Task<> openKdeFallback(std::shared_ptr<wayland::WaylandSession> session,
                              std::shared_ptr<kde::KWinFakeInput> fakeInput,
                              std::shared_ptr<portal::PortalRemoteDesktop> remote)
{
    co_await awaitFakeInputSettled(fakeInput);
    if (fakeInput->isReady() || !session->clipboard().isAvailable())
        co_return;
    co_await openRemoteDesktopFallback(remote, QStringLiteral("No fake input: %1").arg(fakeInput->reason()));
}

QCoro::Task<QString> kwinPasteProblem(std::shared_ptr<wayland::WaylandSession> session,
                                      std::shared_ptr<kde::KWinFakeInput> fakeInput,
                                      std::shared_ptr<portal::PortalRemoteDesktop> remote)
{
    co_await awaitFakeInputSettled(fakeInput);
    const bool clipboard = session->clipboard().isAvailable();
    if (fakeInput->isReady())
        co_return clipboard ? QString() : QStringLiteral("The compositor offers no clipboard access (wlr data-control)");
    const QString problem = QStringLiteral("No fake input: %1").arg(fakeInput->reason());
    // The portal presses keys only; the text still needs data-control.
    if (!clipboard)
        co_return problem;
    const QString fallbackProblem = co_await remoteDesktopProblem(remote);
    co_return fallbackProblem.isEmpty() ? QString() : withPortalFallback(problem, fallbackProblem);
}

// Opens the remote-desktop session, saying so through opened; without it
// (another compositor) the portal is asked for the keystroke.
QCoro::Task<> openRemoteDesktop(std::shared_ptr<mutter::MutterRemoteDesktop> desktop,
                                std::shared_ptr<wayland::OneShotWaiter> opened,
                                std::shared_ptr<portal::PortalRemoteDesktop> remote)
{
    const mutter::MutterRemoteDesktop::State state = co_await desktop->open();
    if (state.works) {
        opened->finish(true);
        co_return;
    }
    const QString problem = QStringLiteral("No Mutter remote-desktop session: %1").arg(state.reason);
    qCWarning(platformLog, "%s", qUtf8Printable(problem));
    // Asked before the readiness check hears of Mutter's answer, so the
    // check finds the portal being asked, and waits for it as it may.
    QCoro::Task<> asking = openRemoteDesktopFallback(remote, problem);
    opened->finish(true);
    co_await std::move(asking);
}

QCoro::Task<QString> mutterPasteProblem(std::shared_ptr<mutter::MutterRemoteDesktop> desktop,
                                        std::shared_ptr<wayland::OneShotWaiter> opened,
                                        std::shared_ptr<portal::PortalRemoteDesktop> remote)
{
    co_await awaitBounded(opened, mechanismBound);
    if (desktop->isOpen())
        co_return QString();
    const QString problem = QStringLiteral("No Mutter remote-desktop session: %1").arg(desktop->state().reason);
    const QString fallbackProblem = co_await remoteDesktopProblem(remote);
    co_return fallbackProblem.isEmpty() ? QString() : withPortalFallback(problem, fallbackProblem);
}

std::atomic<HotkeyGestures> &gesturesInstance()
{
    static std::atomic<HotkeyGestures> instance{HotkeyGestures::HoldOrDoubleTap};
    return instance;
}

// Opens the portal's shortcut session in the background; the key source,
// started meanwhile, delivers its edges once the session is open. On GNOME
// a portal without global shortcuts (before 48) leaves the custom shortcut,
// which fires on press only.
QCoro::Task<> openShortcuts(std::shared_ptr<portal::PortalGlobalShortcuts> shortcuts, SessionDesktop desktop)
{
    const KeySource::StartResult result = co_await shortcuts->open();
    if (result.works) {
        qCInfo(platformLog, "The hotkey comes through the desktop portal's global shortcuts");
        gesturesInstance() = HotkeyGestures::HoldOrDoubleTap;
    } else {
        qCWarning(platformLog, "No hotkey through the desktop portal: %s", qUtf8Printable(result.reason));
        if (desktop == SessionDesktop::Gnome)
            gesturesInstance() = HotkeyGestures::PressToToggle;
    }
}

SessionBackends sessionBackends(const std::shared_ptr<X11SyntheticKeys> &syntheticKeys)
{
    SessionBackends backends;
    QString waylandError;
    std::shared_ptr<wayland::WaylandSession> session = wayland::WaylandSession::open({}, &waylandError);
    auto x11Clipboard = std::make_shared<X11Clipboard>();
    auto x11Keystroke = std::make_shared<X11PasteKeystroke>(syntheticKeys);
    auto x11Permissions = std::make_shared<LinuxPermissionBackend>();
    if (!session) {
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            qCWarning(platformLog, "Using the X11 backends: %s", qUtf8Printable(waylandError));
        backends.clipboard = x11Clipboard;
        backends.keystroke = x11Keystroke;
        backends.permissions = x11Permissions;
        backends.primarySelection = std::make_shared<X11Clipboard>(X11Selection::Primary);
        return backends;
    }
    // PRIMARY, for X11 applications that paste it, through XWayland.
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        backends.primarySelection = std::make_shared<X11Clipboard>(X11Selection::Primary);
    backends.desktop = sessionDesktop(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    const QString hotkeyName = TolkaSettings::shared().hotkeyDisplayName();
    switch (backends.desktop) {
    case SessionDesktop::Kde: {
        qCInfo(platformLog, "Using the KDE Plasma backends: data-control and KWin's fake input");
        // The fake input lives on the session's connection, as long as the
        // backends that use it.
        auto fakeInput = std::shared_ptr<kde::KWinFakeInput>(new kde::KWinFakeInput(session->connection()),
                                                            [session](kde::KWinFakeInput *input) { delete input; });
        // The focused window's app id, for the terminals' chord.
        auto windows = std::shared_ptr<kde::PlasmaWindowTracker>(new kde::PlasmaWindowTracker(session->connection()),
                                                                [session](kde::PlasmaWindowTracker *w) { delete w; });
        auto remote = makeRemoteDesktop();
        const auto fakeInputUsable = [session, fakeInput] {
            return fakeInput->isReady() && session->clipboard().isAvailable();
        };
        const auto portalUsable = [session, remote] {
            return session->clipboard().isAvailable() && remoteDesktopUsable(*remote);
        };
        // The clipboard is data-control under either keystroke.
        backends.clipboard = std::make_shared<wayland::ChosenClipboard>(
            [fakeInputUsable, portalUsable] { return fakeInputUsable() || portalUsable(); },
            std::make_shared<wayland::WaylandClipboardAdapter>(session), x11Clipboard);
        backends.keystroke = std::make_shared<wayland::ChosenPasteKeystroke>(
            fakeInputUsable,
            std::shared_ptr<PasteKeystroke>(new kde::KWinFakeInputPasteKeystroke(*fakeInput, windows.get()),
                                            [fakeInput, windows](PasteKeystroke *k) { delete k; }),
            std::make_shared<wayland::ChosenPasteKeystroke>(
                portalUsable, std::make_shared<portal::PortalPasteKeystroke>(remote), x11Keystroke));
        backends.permissions = std::make_shared<MechanismPermissionBackend>(
            [session, fakeInput, remote] { return kwinPasteProblem(session, fakeInput, remote); }, x11Permissions);
        backends.remoteDesktop = remote;
        openKdeFallback(session, fakeInput, remote);
        backends.shortcuts = std::make_shared<portal::PortalGlobalShortcuts>(
            QDBusConnection::sessionBus(), portal::PortalGlobalShortcuts::Options{hotkeyName});
        return backends;
    }
    case SessionDesktop::Gnome: {
        qCInfo(platformLog, "Using the GNOME backends: Mutter's remote-desktop clipboard and keystrokes");
        auto desktop = std::make_shared<mutter::MutterRemoteDesktop>();
        // The layouts the user has, for the chord's keys; made on the
        // session's connection, and gone before it.
        desktop->setKeymap(std::shared_ptr<wayland::WaylandKeymap>(new wayland::WaylandKeymap(session->connection()),
                                                                   [session](wayland::WaylandKeymap *k) { delete k; }));
        // Bounded by the session's own bounds; this bound only ends the wait
        // of a readiness check should open() never complete.
        auto opened = std::make_shared<wayland::OneShotWaiter>(std::chrono::minutes(1));
        auto remote = makeRemoteDesktop();
        openRemoteDesktop(desktop, opened, remote);
        const auto usable = [desktop] { return desktop->isOpen(); };
        // Without Mutter's interface the clipboard stays X11's, through
        // XWayland; only the keystroke has a portal to go through.
        backends.clipboard = std::make_shared<wayland::ChosenClipboard>(
            usable, std::make_shared<mutter::MutterClipboard>(desktop), x11Clipboard);
        backends.keystroke = std::make_shared<wayland::ChosenPasteKeystroke>(
            usable,
            std::make_shared<mutter::MutterPasteKeystroke>(
                desktop, std::make_shared<atspi::AtspiFocusedApplication>(QDBusConnection::sessionBus())),
            std::make_shared<wayland::ChosenPasteKeystroke>(
                [remote] { return remoteDesktopUsable(*remote); }, std::make_shared<portal::PortalPasteKeystroke>(remote),
                x11Keystroke));
        backends.permissions = std::make_shared<MechanismPermissionBackend>(
            [desktop, opened, remote] { return mutterPasteProblem(desktop, opened, remote); }, x11Permissions);
        backends.remoteDesktop = remote;
        // Until the portal answers, the custom shortcut is what GNOME has.
        gesturesInstance() = HotkeyGestures::PressToToggle;
        backends.shortcuts = std::make_shared<portal::PortalGlobalShortcuts>(
            QDBusConnection::sessionBus(), portal::PortalGlobalShortcuts::Options{hotkeyName});
        return backends;
    }
    case SessionDesktop::Wlroots:
    case SessionDesktop::X11:
        break;
    }
    backends.desktop = SessionDesktop::Wlroots;
    qCInfo(platformLog, "Using the Wayland backends");
    auto keystroke = std::make_shared<wayland::WaylandPasteKeystroke>(session);
    const auto useWayland = [session] { return wayland::waylandBackendUsable(*session); };
    backends.clipboard = std::make_shared<wayland::ChosenClipboard>(
        useWayland, std::make_shared<wayland::WaylandClipboardAdapter>(session), x11Clipboard);
    backends.keystroke = std::make_shared<wayland::ChosenPasteKeystroke>(useWayland, keystroke, x11Keystroke);
    backends.waylandKeystroke = keystroke;
    backends.permissions = std::make_shared<wayland::WaylandPermissionBackend>(session, x11Permissions);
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

SessionDesktop sessionDesktop(const QString &currentDesktop)
{
    // XDG_CURRENT_DESKTOP is a colon-separated list, most specific first
    // ("ubuntu:GNOME", "KDE").
    for (const QString &name : currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (name.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0)
            return SessionDesktop::Kde;
        if (name.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0)
            return SessionDesktop::Gnome;
    }
    return SessionDesktop::Wlroots;
}

HotkeyGestures sessionHotkeyGestures()
{
    return gesturesInstance();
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
        if (backends.remoteDesktop) {
            // The user answers the portal's dialog in their own time.
            QObject::connect(backends.remoteDesktop.get(), &portal::PortalRemoteDesktop::stateChanged, permissions,
                             [permissions] { permissions->refresh(); });
        }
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
        if (backends.shortcuts) {
            // The session lives until the event loop ends, when it is closed
            // on the bus while the bus connection still works; its key
            // source reports nothing after that.
            hotkey.sources.push_back(backends.shortcuts->makeKeySource());
            openShortcuts(backends.shortcuts, backends.desktop);
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                             [shortcuts = backends.shortcuts]() mutable { shortcuts.reset(); });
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
