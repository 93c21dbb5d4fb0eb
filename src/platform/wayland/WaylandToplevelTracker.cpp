// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/wayland/WaylandToplevelTracker.h"

#include "platform/wayland/WaylandLog.h"
#include "platform/wayland/WaylandConnection.h"

namespace tolka::wayland {

// Follows the compositor's toplevel windows and works out which one is activated, so that its
// app_id and title can be read at any time. The bound manager announces a handle per window, and
// each handle gets a record whose address is its listener's user data. Events fill the pending
// half of a record; done copies that half to the confirmed one and settles the focus, and closed
// drops the record. The focus is a bare pointer into the map of records, so it is cleared before
// its record goes.
struct WaylandToplevelTracker::Toplevel {
    WaylandToplevelTracker *owner = nullptr;
    Proxy<zwlr_foreign_toplevel_handle_v1> handle;
    // What the compositor has confirmed with done, and what it is sending.
    QString appId;
    QString title;
    bool activated = false;
    QString pendingAppId;
    QString pendingTitle;
    bool pendingActivated = false;
};

WaylandToplevelTracker::WaylandToplevelTracker(WaylandConnection &connection, QObject *parent)
    : QObject(parent), m_connection(connection)
{
    connect(&m_connection, &WaylandConnection::disconnected, this, [this] {
        // Asked before the records go, since afterwards the answer is empty; the loss is signalled
        // only if there was an app_id to lose.
        const bool hadFocus = !focusedAppId().isEmpty();
        m_focused = nullptr;
        m_toplevels.clear();
        m_manager.reset();
        if (hadFocus)
            Q_EMIT focusedAppIdChanged(QString());
    });
    if (m_connection.hasGlobals())
        setUp();
    else
        connect(&m_connection, &WaylandConnection::globalsReady, this, &WaylandToplevelTracker::setUp,
                Qt::SingleShotConnection);
}

WaylandToplevelTracker::~WaylandToplevelTracker()
{
    m_focused = nullptr;
    // Done here rather than left to the members, so that the handles' destroy requests are queued
    // before the flush below sends them.
    m_toplevels.clear();
    m_manager.reset();
    m_connection.flush();
}

QString WaylandToplevelTracker::focusedAppId() const
{
    return m_focused ? m_focused->appId : QString();
}

QString WaylandToplevelTracker::focusedTitle() const
{
    return m_focused ? m_focused->title : QString();
}

void WaylandToplevelTracker::setUp()
{
    // Static because libwayland keeps the pointer to the listener, not a copy of it.
    static const zwlr_foreign_toplevel_manager_v1_listener listener = {
        .toplevel = &WaylandToplevelTracker::handleToplevel,
        .finished = &WaylandToplevelTracker::handleManagerFinished,
    };
    m_manager.reset(
        m_connection.bind<zwlr_foreign_toplevel_manager_v1>(&zwlr_foreign_toplevel_manager_v1_interface, 3));
    if (!m_manager) {
        qCInfo(waylandLog) << "The compositor offers no foreign-toplevel management";
        return;
    }
    zwlr_foreign_toplevel_manager_v1_add_listener(m_manager.get(), &listener, this);
    m_connection.flush();
}

// Takes over one window's pending values and moves the focus. When it goes from A to B, either
// order of their done events ends at B: if B is first, A's later done finds m_focused no longer
// pointing at A and leaves it; if A is first, the focus is empty in between.
void WaylandToplevelTracker::commit(Toplevel *toplevel)
{
    const QString before = focusedAppId();
    // Copied, not moved: a done that follows a title change alone must find the earlier app_id and
    // activation still pending.
    toplevel->appId = toplevel->pendingAppId;
    toplevel->title = toplevel->pendingTitle;
    toplevel->activated = toplevel->pendingActivated;
    if (toplevel->activated)
        m_focused = toplevel;
    else if (m_focused == toplevel)
        m_focused = nullptr;
    // Compares app_ids, not windows: moving between two windows with the same app_id, or a new
    // title, raises no signal.
    if (focusedAppId() != before)
        Q_EMIT focusedAppIdChanged(focusedAppId());
}

void WaylandToplevelTracker::forget(Toplevel *toplevel)
{
    const QString before = focusedAppId();
    if (m_focused == toplevel)
        m_focused = nullptr;
    // Destroys the record and its handle, so toplevel dangles from here on.
    m_toplevels.erase(toplevel->handle.get());
    if (focusedAppId() != before)
        Q_EMIT focusedAppIdChanged(focusedAppId());
}

void WaylandToplevelTracker::handleToplevel(void *data, zwlr_foreign_toplevel_manager_v1 *,
                                            zwlr_foreign_toplevel_handle_v1 *handle)
{
    static const zwlr_foreign_toplevel_handle_v1_listener listener = {
        .title = &WaylandToplevelTracker::handleTitle,
        .app_id = &WaylandToplevelTracker::handleAppId,
        .output_enter = &WaylandToplevelTracker::handleOutputEnter,
        .output_leave = &WaylandToplevelTracker::handleOutputLeave,
        .state = &WaylandToplevelTracker::handleState,
        .done = &WaylandToplevelTracker::handleDone,
        .closed = &WaylandToplevelTracker::handleClosed,
        .parent = &WaylandToplevelTracker::handleParent,
    };
    auto *self = static_cast<WaylandToplevelTracker *>(data);
    auto toplevel = std::make_unique<Toplevel>();
    toplevel->owner = self;
    toplevel->handle.reset(handle);
    // The record is on the heap, so the address given here stays good when the unique_ptr moves
    // into the map.
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &listener, toplevel.get());
    self->m_toplevels.emplace(handle, std::move(toplevel));
}

void WaylandToplevelTracker::handleManagerFinished(void *data, zwlr_foreign_toplevel_manager_v1 *)
{
    auto *self = static_cast<WaylandToplevelTracker *>(data);
    // The compositor sends no more toplevels; the manager object is ours
    // to destroy, the handles stay valid until closed.
    self->m_manager.reset();
}

void WaylandToplevelTracker::handleTitle(void *data, zwlr_foreign_toplevel_handle_v1 *, const char *title)
{
    static_cast<Toplevel *>(data)->pendingTitle = QString::fromUtf8(title);
}

void WaylandToplevelTracker::handleAppId(void *data, zwlr_foreign_toplevel_handle_v1 *, const char *appId)
{
    static_cast<Toplevel *>(data)->pendingAppId = QString::fromUtf8(appId);
}

void WaylandToplevelTracker::handleState(void *data, zwlr_foreign_toplevel_handle_v1 *, wl_array *states)
{
    auto *toplevel = static_cast<Toplevel *>(data);
    // Each state event carries the full set, so a window is inactive unless the array lists
    // activated; an empty array deactivates it.
    toplevel->pendingActivated = false;
    const auto *state = static_cast<const uint32_t *>(states->data);
    for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i) {
        if (state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED)
            toplevel->pendingActivated = true;
    }
}

void WaylandToplevelTracker::handleDone(void *data, zwlr_foreign_toplevel_handle_v1 *)
{
    auto *toplevel = static_cast<Toplevel *>(data);
    toplevel->owner->commit(toplevel);
}

void WaylandToplevelTracker::handleClosed(void *data, zwlr_foreign_toplevel_handle_v1 *)
{
    auto *toplevel = static_cast<Toplevel *>(data);
    toplevel->owner->forget(toplevel);
}

} // namespace tolka::wayland
