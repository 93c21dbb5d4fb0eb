// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/kde/PlasmaWindowTracker.h"

#include "platform/wayland/WaylandConnection.h"

namespace tolka::kde {

namespace {

// window_with_uuid and get_window_by_uuid; the protocol's older window ids
// are deprecated.
constexpr uint32_t minimumVersion = 13;
// The newest version this client knows; later ones only add events.
constexpr uint32_t maximumVersion = 16;

} // namespace

// What is known of one KWin window, and the user data of that window's Wayland listener. track()
// creates it when KWin announces the window, handleAppId() and handleState() alter it through
// change(), and handleUnmapped() destroys it. The listener and m_active hold its raw address, so
// it is allocated on its own and must not move while it is tracked.
struct PlasmaWindowTracker::Window {
    PlasmaWindowTracker *owner = nullptr;
    wayland::Proxy<org_kde_plasma_window> proxy;
    // Empty until KWin sends app_id_changed.
    QString appId;
    // The owning process, as KWin tells it (pid_changed); 0 until then.
    qint64 pid = 0;
    bool active = false;
};

PlasmaWindowTracker::PlasmaWindowTracker(wayland::WaylandConnection &connection, QObject *parent)
    : KWinRestrictedGlobal(
        connection,
        {.interfaceName = windowManagementInterfaceName,
         .minimumVersion = minimumVersion,
         .logName = "plasma window management",
         .notOffered =
             QStringLiteral("KWin does not offer its window management to Tolka: it does so only to a program "
                            "whose installed desktop entry (app.tolka.Tolka.desktop) lists "
                            "org_kde_plasma_window_management in X-KDE-Wayland-Interfaces and whose Exec is the "
                            "program"),
         .tooOld = QStringLiteral("KWin's window management is too old (before version %1)").arg(minimumVersion)},
        parent)
{
    // Last, because it may call bind() at once, which needs this class's members constructed and
    // its override in place.
    start();
}

PlasmaWindowTracker::~PlasmaWindowTracker()
{
    // Not release(), which could emit focusedAppIdChanged from an object being destroyed.
    dropWindows();
}

void PlasmaWindowTracker::dropWindows()
{
    // Cleared first because it points at an entry of m_windows. The window proxies then go before
    // the management object they came from.
    m_active = nullptr;
    m_windows.clear();
    m_management.reset();
}

void PlasmaWindowTracker::release()
{
    // Read before the windows are dropped, as it is empty afterwards. An active window without an
    // app id counts as no focus here, so nothing is emitted for it.
    const bool hadFocus = !focusedAppId().isEmpty();
    dropWindows();
    if (hadFocus)
        Q_EMIT focusedAppIdChanged(QString());
}

QString PlasmaWindowTracker::focusedAppId() const
{
    // Empty both when no window is active and when the active one has not told its app id.
    return m_active ? m_active->appId : QString();
}

qint64 PlasmaWindowTracker::focusedPid() const
{
    return m_active ? m_active->pid : 0;
}

bool PlasmaWindowTracker::bind(uint32_t)
{
    // Static because libwayland keeps the pointer and does not copy the table.
    static const org_kde_plasma_window_management_listener listener = {
        .show_desktop_changed = &PlasmaWindowTracker::handleShowDesktopChanged,
        .window = &PlasmaWindowTracker::handleWindow,
        .stacking_order_changed = &PlasmaWindowTracker::handleStackingOrderChanged,
        .stacking_order_uuid_changed = &PlasmaWindowTracker::handleStackingOrderUuidChanged,
        .window_with_uuid = &PlasmaWindowTracker::handleWindowWithUuid,
    };
    m_management.reset(connection().bind<org_kde_plasma_window_management>(&org_kde_plasma_window_management_interface,
                                                                           maximumVersion));
    if (!m_management)
        return false;
    // On binding KWin announces every window there is, then each new one.
    org_kde_plasma_window_management_add_listener(m_management.get(), &listener, this);
    // True says only that the global is bound. The windows arrive with later events, so
    // focusedAppId() is still empty at this point.
    return true;
}

void PlasmaWindowTracker::track(org_kde_plasma_window *proxy)
{
    // Only the events that tell the app id, the process and the focus do
    // anything; the
    // rest (titles, geometry, icons, desktops) have to be listened to all
    // the same.
    static const org_kde_plasma_window_listener listener = {
        .title_changed = [](void *, org_kde_plasma_window *, const char *) {},
        .app_id_changed = &PlasmaWindowTracker::handleAppId,
        .state_changed = &PlasmaWindowTracker::handleState,
        .virtual_desktop_changed = [](void *, org_kde_plasma_window *, int32_t) {},
        .themed_icon_name_changed = [](void *, org_kde_plasma_window *, const char *) {},
        .unmapped = &PlasmaWindowTracker::handleUnmapped,
        .initial_state = [](void *, org_kde_plasma_window *) {},
        .parent_window = [](void *, org_kde_plasma_window *, org_kde_plasma_window *) {},
        .geometry = [](void *, org_kde_plasma_window *, int32_t, int32_t, uint32_t, uint32_t) {},
        .icon_changed = [](void *, org_kde_plasma_window *) {},
        .pid_changed = &PlasmaWindowTracker::handlePid,
        .virtual_desktop_entered = [](void *, org_kde_plasma_window *, const char *) {},
        .virtual_desktop_left = [](void *, org_kde_plasma_window *, const char *) {},
        .application_menu = [](void *, org_kde_plasma_window *, const char *, const char *) {},
        .activity_entered = [](void *, org_kde_plasma_window *, const char *) {},
        .activity_left = [](void *, org_kde_plasma_window *, const char *) {},
        .resource_name_changed = [](void *, org_kde_plasma_window *, const char *) {},
    };
    auto window = std::make_unique<Window>();
    window->owner = this;
    window->proxy.reset(proxy);
    // The address is taken before the pointer moves into the map, and stays valid because only
    // ownership moves. The proxy is the map key, by which handleUnmapped() finds the entry again.
    org_kde_plasma_window_add_listener(proxy, &listener, window.get());
    m_windows.emplace(proxy, std::move(window));
}

// Applies an edit to a window, then brings m_active in line and emits only if the focused app id
// differs. The order of KWin's state events does not matter. When focus goes from A to B and A's
// event comes first, an empty id is signalled, then B's. When B's comes first, m_active becomes B,
// and A's later event leaves it alone because m_active is no longer A. Two windows with the same
// app id can swap focus without a signal in that second order.
template <typename Change>
void PlasmaWindowTracker::change(Window *window, Change &&apply)
{
    const QString before = focusedAppId();
    apply(*window);
    if (window->active)
        m_active = window;
    else if (m_active == window)
        m_active = nullptr;
    if (focusedAppId() != before)
        Q_EMIT focusedAppIdChanged(focusedAppId());
}

void PlasmaWindowTracker::handleWindowWithUuid(void *data, org_kde_plasma_window_management *management, uint32_t,
                                               const char *uuid)
{
    // The uuid alone identifies the window; the numeric id beside it is ignored.
    static_cast<PlasmaWindowTracker *>(data)->track(
        org_kde_plasma_window_management_get_window_by_uuid(management, uuid));
}

void PlasmaWindowTracker::handleAppId(void *data, org_kde_plasma_window *, const char *appId)
{
    auto *window = static_cast<Window *>(data);
    // Capturing the raw string is fine because change() runs the lambda before this handler
    // returns.
    window->owner->change(window, [appId](Window &w) { w.appId = QString::fromUtf8(appId); });
}

void PlasmaWindowTracker::handlePid(void *data, org_kde_plasma_window *, uint32_t pid)
{
    // Set directly, without change(), since a pid cannot alter the focused app id. No signal tells
    // of it, so focusedPid() has to be read when needed.
    static_cast<Window *>(data)->pid = pid;
}

void PlasmaWindowTracker::handleState(void *data, org_kde_plasma_window *, uint32_t flags)
{
    auto *window = static_cast<Window *>(data);
    // The flags carry the whole state, so active is set anew by each event. One that alters other
    // bits only leaves the focus as it was and emits nothing.
    window->owner->change(window,
                          [flags](Window &w) { w.active = flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE; });
}

void PlasmaWindowTracker::handleUnmapped(void *data, org_kde_plasma_window *proxy)
{
    // change() cannot serve here, as it uses the window after the edit and this one is destroyed.
    // The owner and the old app id are therefore read first, and m_active is cleared before the
    // erase so it never dangles.
    auto *window = static_cast<Window *>(data);
    PlasmaWindowTracker *self = window->owner;
    const QString before = self->focusedAppId();
    if (self->m_active == window)
        self->m_active = nullptr;
    // The window is gone; destroying its object tells KWin we let it go.
    self->m_windows.erase(proxy);
    // Emitted last, so slots see the window already gone. Closing the active window signals an
    // empty id if it had one; closing another signals nothing.
    if (self->focusedAppId() != before)
        Q_EMIT self->focusedAppIdChanged(self->focusedAppId());
}

} // namespace tolka::kde
