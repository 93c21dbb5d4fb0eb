// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/wayland/adapters/WaylandDiagnostics.h"

#include "platform/wayland/OneShotWaiter.h"
#include "platform/wayland/WaylandSession.h"

#include <QCoroSignal>

namespace tolka::wayland {

// Gathers what can be told about a Wayland session, first from the environment and then from a
// live connection. The environment is read once into a plain struct, and the functions that
// classify the compositor, name it and write its binding lines work from their arguments alone.
// The probe is separate: it opens a session of its own, waits for answers and returns them as
// facts, reporting failure in those facts.
SessionEnvironment SessionEnvironment::current()
{
    // The values fill the struct by position. All four are strings, so a changed order would still
    // compile and mix them up.
    return {qEnvironmentVariable("WAYLAND_DISPLAY"), qEnvironmentVariable("SWAYSOCK"),
            qEnvironmentVariable("HYPRLAND_INSTANCE_SIGNATURE"), qEnvironmentVariable("XDG_CURRENT_DESKTOP")};
}

WlrCompositor wlrCompositor(const SessionEnvironment &environment)
{
    const QStringList desktops = environment.currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Hyprland is tested first, so it wins when both compositors' variables are set. Names match
    // whole entries: "sway:wlroots" splits into "sway" and "wlroots" and gives Sway.
    if (!environment.hyprlandSignature.isEmpty() || desktops.contains(QLatin1String("Hyprland"), Qt::CaseInsensitive))
        return WlrCompositor::Hyprland;
    if (!environment.swaySocket.isEmpty() || desktops.contains(QLatin1String("sway"), Qt::CaseInsensitive))
        return WlrCompositor::Sway;
    return WlrCompositor::Other;
}

QString compositorName(const SessionEnvironment &environment)
{
    if (!environment.currentDesktop.isEmpty())
        return environment.currentDesktop;
    // Reached only with an empty desktop name, so the socket and signature variables alone decide
    // here.
    switch (wlrCompositor(environment)) {
    case WlrCompositor::Sway:
        return QStringLiteral("sway");
    case WlrCompositor::Hyprland:
        return QStringLiteral("Hyprland");
    case WlrCompositor::Other:
        break;
    }
    return {};
}

QStringList hotkeyBindingLines(WlrCompositor compositor, const QString &hotkeyName)
{
    // The compositors name keys by their xkb keysym, as the hotkey setting
    // does; "fn" is the X keysym XF86Fn.
    const QString key =
        hotkeyName.compare(QLatin1String("fn"), Qt::CaseInsensitive) == 0 ? QStringLiteral("XF86Fn") : hotkeyName;
    switch (compositor) {
    case WlrCompositor::Sway:
        return {QStringLiteral("bindsym --no-repeat %1 exec tolka hotkey press").arg(key),
                QStringLiteral("bindsym --release %1 exec tolka hotkey release").arg(key)};
    case WlrCompositor::Hyprland:
        return {QStringLiteral("bind = , %1, exec, tolka hotkey press").arg(key),
                QStringLiteral("bindr = , %1, exec, tolka hotkey release").arg(key)};
    case WlrCompositor::Other:
        break;
    }
    return {};
}

QCoro::Task<WaylandSessionFacts> probeWaylandSession(std::chrono::milliseconds bound)
{
    WaylandSessionFacts facts;
    std::unique_ptr<WaylandSession> session = WaylandSession::open({}, &facts.error);
    if (!session)
        co_return facts;
    // The globals, then the compositor's answer about the keyboard, which
    // comes after a round trip of its own.
    if (!co_await session->connection().roundTrip(bound)) {
        facts.error = session->connection().isAlive() ? QStringLiteral("the compositor does not answer")
                                                      : session->connection().errorText();
        co_return facts;
    }
    // Set only after the round trip succeeds; both earlier returns leave it false.
    facts.connected = true;
    WaylandVirtualKeyboard &keyboard = session->keyboard();
    if (keyboard.state() == WaylandVirtualKeyboard::State::Pending) {
        // This wait gets the full bound again, so a bound of 2 s allows about 4 s in all. The
        // waiter is also the connection's context object, so the lambda holding a reference to it
        // is disconnected when the block ends.
        OneShotWaiter waiter(bound);
        QObject::connect(&keyboard, &WaylandVirtualKeyboard::stateChanged, &waiter, [&waiter] { waiter.finish(true); });
        co_await qCoro(&waiter, &OneShotWaiter::finished);
    }
    facts.keyboardProblem = keyboard.reason();
    facts.dataControl = session->clipboard().isAvailable();
    facts.foreignToplevels = session->toplevels().isAvailable();
    co_return facts;
}

} // namespace tolka::wayland
