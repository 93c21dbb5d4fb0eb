// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Which window has the focus on KDE Plasma, from KWin's window-management
// protocol (org_kde_plasma_window_management, from plasma-wayland-protocols):
// KWin announces each window and sends its app id and state as they change,
// and the one whose state says active is the window a paste keystroke
// reaches. The paste needs its app id to choose the terminal chord; KWin
// 5.27 offers no wlr foreign-toplevel.
//
// KWin restricts the protocol as it does fake input: it announces it only
// to a program whose installed desktop entry lists
// org_kde_plasma_window_management in X-KDE-Wayland-Interfaces, with Exec
// naming the program. Nothing is polled: each window's events arrive when
// it changes, and only its app id, its process (pid_changed, which KWin
// sends before the window's initial state) and whether it is active are
// kept.

#include "platform/kde/KWinRestrictedGlobal.h"
#include "platform/wayland/WaylandProxy.h"
#include "platform/kde/protocols/plasma-window-management-client-protocol.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>

TOLKA_WAYLAND_PROXY(org_kde_plasma_window_management, org_kde_plasma_window_management_destroy)
TOLKA_WAYLAND_PROXY(org_kde_plasma_window, org_kde_plasma_window_destroy)

namespace tolka::kde {

inline constexpr char windowManagementInterfaceName[] = "org_kde_plasma_window_management";

// The connection must outlive the object. Its TooOld is a version before
// window uuids (13), which this client uses.
class PlasmaWindowTracker final : public KWinRestrictedGlobal {
    Q_OBJECT

public:
    explicit PlasmaWindowTracker(wayland::WaylandConnection &connection, QObject *parent = nullptr);
    ~PlasmaWindowTracker() override;

    // The app id of the active window; empty when none is active (the
    // desktop has the focus) or it has no app id.
    QString focusedAppId() const;
    // The process of the active window; 0 when none is active or KWin did
    // not say.
    qint64 focusedPid() const;

Q_SIGNALS:
    void focusedAppIdChanged(const QString &appId);

private:
    struct Window;
    bool bind(uint32_t offered) override;
    void release() override;
    void dropWindows();
    void track(org_kde_plasma_window *proxy);
    // Applies a change to one window, telling a change of the focused app id.
    template <typename Change>
    void change(Window *window, Change &&apply);

    static void handleShowDesktopChanged(void *, org_kde_plasma_window_management *, uint32_t) { }
    static void handleWindow(void *, org_kde_plasma_window_management *, uint32_t) { }
    static void handleStackingOrderChanged(void *, org_kde_plasma_window_management *, wl_array *) { }
    static void handleStackingOrderUuidChanged(void *, org_kde_plasma_window_management *, const char *) { }
    static void handleWindowWithUuid(void *data, org_kde_plasma_window_management *, uint32_t, const char *uuid);

    static void handleAppId(void *data, org_kde_plasma_window *, const char *appId);
    static void handleState(void *data, org_kde_plasma_window *, uint32_t flags);
    static void handlePid(void *data, org_kde_plasma_window *, uint32_t pid);
    static void handleUnmapped(void *data, org_kde_plasma_window *);

    wayland::Proxy<org_kde_plasma_window_management> m_management;
    std::map<org_kde_plasma_window *, std::unique_ptr<Window>> m_windows;
    Window *m_active = nullptr;
};

} // namespace tolka::kde
