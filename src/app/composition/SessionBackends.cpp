// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/composition/SessionBackends.h"

#include "app/composition/AppLog.h"
#include "core/Logging.h"
#include "platform/atspi/AtspiFocusedApplication.h"
#include "platform/kde/KWinFakeInput.h"
#include "platform/kde/KWinFakeInputPasteKeystroke.h"
#include "platform/kde/PlasmaWindowTracker.h"
#include "platform/linux/LinuxReadinessBackend.h"
#include "platform/mutter/MutterClipboard.h"
#include "platform/mutter/MutterPasteKeystroke.h"
#include "platform/mutter/MutterRemoteDesktop.h"
#include "platform/portal/PortalGlobalShortcuts.h"
#include "platform/portal/PortalPasteKeystroke.h"
#include "platform/portal/PortalRemoteDesktop.h"
#include "platform/wayland/OneShotWaiter.h"
#include "platform/wayland/WaylandKeymap.h"
#include "platform/wayland/WaylandSession.h"
#include "platform/wayland/adapters/SessionChoice.h"
#include "platform/wayland/adapters/WaylandClipboardAdapter.h"
#include "platform/wayland/adapters/WaylandPasteKeystroke.h"
#include "platform/wayland/adapters/WaylandReadinessBackend.h"
#include "platform/x11/X11Clipboard.h"
#include "platform/x11/X11PasteKeystroke.h"
#include "platform/xdg/XdgPaths.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDir>

namespace tolka::app {

namespace {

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

// The readiness facts of a desktop whose paste mechanism is one object's
// state: the sound side's facts, and the paste keystrokes from the
// mechanism when it works, else the X11 fallback's fact, else the
// mechanism's reason. The problem check awaits, bounded, a mechanism still
// being set up at start, so the first check does not report it missing.
class MechanismReadinessBackend final : public ReadinessBackend {
public:
    using Problem = std::function<QCoro::Task<QString>()>;
    MechanismReadinessBackend(Problem problem, std::shared_ptr<ReadinessBackend> soundSide)
        : m_problem(std::move(problem)), m_soundSide(std::move(soundSide))
    { }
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
    std::shared_ptr<ReadinessBackend> m_soundSide;
};

constexpr std::chrono::milliseconds mechanismBound = std::chrono::seconds(2);

// A keystroke whose focused window comes from the accessibility bus, names
// and process, in one lookup; everything else is the inner keystroke's.
// GNOME tells no client the focused window; the accessibility bus knows
// the application's connection, and so its process.
class AccessibleFocusKeystroke final : public PasteKeystroke {
public:
    AccessibleFocusKeystroke(std::shared_ptr<PasteKeystroke> inner,
                             std::shared_ptr<atspi::AtspiFocusedApplication> focus)
        : m_inner(std::move(inner)), m_focus(std::move(focus))
    {
        connect(m_inner.get(), &PasteKeystroke::modifiersReleased, this, &PasteKeystroke::modifiersReleased);
    }
    bool isTrusted() override { return m_inner->isTrusted(); }
    bool modifiersHeld() override { return m_inner->modifiersHeld(); }
    QStringList focusedApplication() override { return m_inner->focusedApplication(); }
    QCoro::Task<QStringList> findFocusedApplication() override { return m_inner->findFocusedApplication(); }
    QCoro::Task<FocusedWindow> findFocusedWindow() override
    {
        const std::shared_ptr<atspi::AtspiFocusedApplication> focus = m_focus;
        const atspi::FocusedApplication found = co_await focus->lookUp();
        if (found.names.isEmpty())
            qCDebug(appLog, "no focused application from the accessibility bus: %s",
                    qUtf8Printable(publicArg(found.reason)));
        co_return FocusedWindow{found.names, found.pid};
    }
    void postPaste(PasteChord chord) override { m_inner->postPaste(chord); }

private:
    std::shared_ptr<PasteKeystroke> m_inner;
    std::shared_ptr<atspi::AtspiFocusedApplication> m_focus;
};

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
                                                         portal::PortalRemoteDesktop::Options{
                                                             remoteDesktopTokenPath()});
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
    qCInfo(appLog, "%s; asking the desktop portal for remote control of the keyboard", qUtf8Printable(why));
    const portal::PortalRemoteDesktop::State state = co_await remote->open();
    if (state.works())
        qCInfo(appLog, "The paste keystroke goes through the RemoteDesktop portal (version %u)", remote->version());
    else
        qCWarning(appLog, "No paste keystroke through the RemoteDesktop portal: %s", qUtf8Printable(state.reason));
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
        co_return clipboard ? QString()
                            : QStringLiteral("The compositor offers no clipboard access (wlr data-control)");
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
    qCWarning(appLog, "%s", qUtf8Printable(problem));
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

// Opens the portal's shortcut session in the background; the key source,
// started meanwhile, delivers its edges once the session is open. On GNOME
// a portal without global shortcuts (before 48) leaves the custom shortcut,
// which fires on press only.
QCoro::Task<> openShortcuts(std::shared_ptr<portal::PortalGlobalShortcuts> shortcuts, SessionDesktop desktop,
                            std::shared_ptr<std::atomic<HotkeyGestures>> gestures)
{
    const KeySource::StartResult result = co_await shortcuts->open();
    if (result.works) {
        qCInfo(appLog, "The hotkey comes through the desktop portal's global shortcuts");
        *gestures = HotkeyGestures::HoldOrDoubleTap;
    } else {
        qCWarning(appLog, "No hotkey through the desktop portal: %s", qUtf8Printable(result.reason));
        if (desktop == SessionDesktop::Gnome)
            *gestures = HotkeyGestures::PressToToggle;
    }
}

// The hotkey through the desktop portal, when the caller watches one.
void openHotkeyShortcuts(SessionBackends &backends, const std::optional<QString> &hotkeyName)
{
    if (!hotkeyName)
        return;
    backends.shortcuts =
        std::make_shared<portal::PortalGlobalShortcuts>(QDBusConnection::sessionBus(),
                                                        portal::PortalGlobalShortcuts::Options{*hotkeyName});
    openShortcuts(backends.shortcuts, backends.desktop, backends.gestures);
}

} // namespace

SessionBackends openSessionBackends(std::shared_ptr<X11SyntheticKeys> syntheticKeys,
                                    const std::optional<QString> &hotkeyName)
{
    SessionBackends backends;
    backends.gestures = std::make_shared<std::atomic<HotkeyGestures>>(HotkeyGestures::HoldOrDoubleTap);
    QString waylandError;
    std::shared_ptr<wayland::WaylandSession> session = wayland::WaylandSession::open({}, &waylandError);
    auto x11Clipboard = std::make_shared<X11Clipboard>();
    auto x11Keystroke = std::make_shared<X11PasteKeystroke>(syntheticKeys);
    auto x11Permissions = std::make_shared<LinuxReadinessBackend>();
    if (!session) {
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            qCWarning(appLog, "Using the X11 backends: %s", qUtf8Printable(waylandError));
        backends.clipboard = x11Clipboard;
        backends.keystroke = x11Keystroke;
        backends.readiness = x11Permissions;
        backends.primarySelection = std::make_shared<X11Clipboard>(X11Selection::Primary);
        return backends;
    }
    // PRIMARY, for X11 applications that paste it, through XWayland.
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        backends.primarySelection = std::make_shared<X11Clipboard>(X11Selection::Primary);
    backends.desktop = sessionDesktop(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    switch (backends.desktop) {
    case SessionDesktop::Kde: {
        qCInfo(appLog, "Using the KDE Plasma backends: data-control and KWin's fake input");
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
        backends.clipboard =
            std::make_shared<wayland::ChosenClipboard>([fakeInputUsable,
                                                        portalUsable] { return fakeInputUsable() || portalUsable(); },
                                                       std::make_shared<wayland::WaylandClipboardAdapter>(session),
                                                       x11Clipboard);
        backends.keystroke = std::make_shared<wayland::ChosenPasteKeystroke>(
            fakeInputUsable,
            std::shared_ptr<PasteKeystroke>(new kde::KWinFakeInputPasteKeystroke(*fakeInput, windows.get()),
                                            [fakeInput, windows](PasteKeystroke *k) { delete k; }),
            std::make_shared<wayland::ChosenPasteKeystroke>(portalUsable,
                                                            std::make_shared<portal::PortalPasteKeystroke>(remote),
                                                            x11Keystroke));
        backends.readiness = std::make_shared<MechanismReadinessBackend>(
            [session, fakeInput, remote] { return kwinPasteProblem(session, fakeInput, remote); }, x11Permissions);
        backends.remoteDesktop = remote;
        openKdeFallback(session, fakeInput, remote);
        openHotkeyShortcuts(backends, hotkeyName);
        return backends;
    }
    case SessionDesktop::Gnome: {
        qCInfo(appLog, "Using the GNOME backends: Mutter's remote-desktop clipboard and keystrokes");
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
        backends.clipboard =
            std::make_shared<wayland::ChosenClipboard>(usable, std::make_shared<mutter::MutterClipboard>(desktop),
                                                       x11Clipboard);
        auto focus = std::make_shared<atspi::AtspiFocusedApplication>(QDBusConnection::sessionBus());
        backends.keystroke = std::make_shared<wayland::ChosenPasteKeystroke>(
            usable,
            std::make_shared<AccessibleFocusKeystroke>(std::make_shared<mutter::MutterPasteKeystroke>(desktop, focus),
                                                       focus),
            std::make_shared<wayland::ChosenPasteKeystroke>([remote] { return remoteDesktopUsable(*remote); },
                                                            std::make_shared<portal::PortalPasteKeystroke>(remote),
                                                            x11Keystroke));
        backends.readiness = std::make_shared<MechanismReadinessBackend>(
            [desktop, opened, remote] { return mutterPasteProblem(desktop, opened, remote); }, x11Permissions);
        backends.remoteDesktop = remote;
        // Until the portal answers, the custom shortcut is what GNOME has.
        *backends.gestures = HotkeyGestures::PressToToggle;
        openHotkeyShortcuts(backends, hotkeyName);
        return backends;
    }
    case SessionDesktop::Wlroots:
    case SessionDesktop::X11:
        break;
    }
    backends.desktop = SessionDesktop::Wlroots;
    qCInfo(appLog, "Using the Wayland backends");
    auto keystroke = std::make_shared<wayland::WaylandPasteKeystroke>(session);
    const auto useWayland = [session] { return wayland::waylandBackendUsable(*session); };
    backends.clipboard =
        std::make_shared<wayland::ChosenClipboard>(useWayland,
                                                   std::make_shared<wayland::WaylandClipboardAdapter>(session),
                                                   x11Clipboard);
    backends.keystroke = std::make_shared<wayland::ChosenPasteKeystroke>(useWayland, keystroke, x11Keystroke);
    backends.waylandKeystroke = keystroke;
    backends.readiness = std::make_shared<wayland::WaylandReadinessBackend>(session, x11Permissions);
    return backends;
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

} // namespace tolka::app
