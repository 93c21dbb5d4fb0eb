// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Which toplevel window has the focus, from wlr foreign-toplevel
// management: the compositor tells every client of this protocol each
// toplevel's app_id and state, and the activated one is the window a paste
// keystroke reaches. The paste needs its app_id to choose the terminal
// chord. Only the compositor knows this on Wayland; clients cannot ask each
// other.

#include "platform/wayland/WaylandProxy.h"
#include "platform/wayland/protocols/wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>

TOLKA_WAYLAND_PROXY(zwlr_foreign_toplevel_manager_v1, zwlr_foreign_toplevel_manager_v1_destroy)
TOLKA_WAYLAND_PROXY(zwlr_foreign_toplevel_handle_v1, zwlr_foreign_toplevel_handle_v1_destroy)

namespace tolka::wayland {

class WaylandConnection;

class WaylandToplevelTracker : public QObject {
    Q_OBJECT
public:
    explicit WaylandToplevelTracker(WaylandConnection &connection, QObject *parent = nullptr);
    ~WaylandToplevelTracker() override;

    // The compositor offers foreign-toplevel management.
    bool isAvailable() const { return bool(m_manager); }
    // The app_id of the activated toplevel; empty when none is activated
    // (the focus is on a layer surface or the desktop) or it has no app_id.
    QString focusedAppId() const;
    QString focusedTitle() const;

Q_SIGNALS:
    void focusedAppIdChanged(const QString &appId);

private:
    struct Toplevel;
    void setUp();
    void commit(Toplevel *toplevel);
    void forget(Toplevel *toplevel);

    static void handleToplevel(void *data, zwlr_foreign_toplevel_manager_v1 *, zwlr_foreign_toplevel_handle_v1 *handle);
    static void handleManagerFinished(void *data, zwlr_foreign_toplevel_manager_v1 *);
    static void handleTitle(void *data, zwlr_foreign_toplevel_handle_v1 *, const char *title);
    static void handleAppId(void *data, zwlr_foreign_toplevel_handle_v1 *, const char *appId);
    static void handleOutputEnter(void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) { }
    static void handleOutputLeave(void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) { }
    static void handleState(void *data, zwlr_foreign_toplevel_handle_v1 *, wl_array *states);
    static void handleDone(void *data, zwlr_foreign_toplevel_handle_v1 *);
    static void handleClosed(void *data, zwlr_foreign_toplevel_handle_v1 *);
    static void handleParent(void *, zwlr_foreign_toplevel_handle_v1 *, zwlr_foreign_toplevel_handle_v1 *) { }

    WaylandConnection &m_connection;
    Proxy<zwlr_foreign_toplevel_manager_v1> m_manager;
    std::map<zwlr_foreign_toplevel_handle_v1 *, std::unique_ptr<Toplevel>> m_toplevels;
    Toplevel *m_focused = nullptr;
};

} // namespace tolka::wayland
