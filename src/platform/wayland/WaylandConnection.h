// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Tolka's own connection to the Wayland compositor, apart from whatever Qt's
// platform plugin uses: the windows may well run on XWayland while the
// clipboard, the paste keystroke and the focused toplevel go through
// protocols only a client of our own can speak (Qt binds none of them).
//
// The connection is served from the event loop of the thread that makes it:
// a QSocketNotifier reads the socket, queued events are dispatched there,
// and requests are flushed before the loop sleeps. Nothing here blocks: the
// globals arrive asynchronously and globalsReady() says when the first batch
// is complete.

#include "platform/wayland/WaylandProxy.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <wayland-client.h>

#include <chrono>
#include <map>
#include <memory>

class QSocketNotifier;

TOLKA_WAYLAND_PROXY(wl_registry, wl_registry_destroy)
TOLKA_WAYLAND_PROXY(wl_seat, wl_seat_destroy)
TOLKA_WAYLAND_PROXY(wl_callback, wl_callback_destroy)

namespace tolka::wayland {

class WaylandConnection : public QObject {
    Q_OBJECT
public:
    // Connects to the compositor whose socket WAYLAND_DISPLAY names (a name
    // in XDG_RUNTIME_DIR or an absolute path), or to the given one. Null,
    // with the reason in *error, when there is no such compositor.
    static std::unique_ptr<WaylandConnection> connectTo(const QString &socket, QString *error);
    static std::unique_ptr<WaylandConnection> connectToSession(QString *error) { return connectTo({}, error); }
    ~WaylandConnection() override;

    wl_display *display() const { return m_display; }
    // The first seat the compositor announced; null before globalsReady()
    // or when there is none.
    wl_seat *seat() const { return m_seat.get(); }

    // True once the compositor has listed its globals.
    bool hasGlobals() const { return m_hasGlobals; }
    // The version of a global the compositor offers, 0 when it offers none.
    uint32_t offeredVersion(const char *interfaceName) const;
    // Binds a global at the highest version both sides know, or returns
    // null when the compositor does not offer it.
    void *bind(const wl_interface *interface, uint32_t maxVersion) const;
    template <typename T>
    T *bind(const wl_interface *interface, uint32_t maxVersion) const
    {
        return static_cast<T *>(bind(interface, maxVersion));
    }

    // False once the compositor closed the connection or sent a protocol
    // error; every object made on it is dead then.
    bool isAlive() const { return m_alive; }
    QString errorText() const { return m_errorText; }

    // Sends the requests made so far. Objects call it after their requests
    // so the compositor sees them now, not when the event loop next sleeps.
    void flush();

    // Completes once the compositor has handled every request sent before
    // the call (a wl_display.sync round trip); false when the connection
    // died or the bound passed first.
    QCoro::Task<bool> roundTrip(std::chrono::milliseconds bound = std::chrono::seconds(2));

Q_SIGNALS:
    void globalsReady();
    void disconnected();

private:
    WaylandConnection(wl_display *display);
    void readEvents();
    void dispatchPending();
    void fail(const QString &reason);
    quint64 sync();
    void finishWaiters();

    static void handleGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version);
    static void handleGlobalRemove(void *data, wl_registry *registry, uint32_t name);
    static void handleSyncDone(void *data, wl_callback *callback, uint32_t serial);

    struct Global {
        uint32_t name = 0;
        uint32_t version = 0;
    };

    wl_display *m_display = nullptr;
    Proxy<wl_registry> m_registry;
    Proxy<wl_seat> m_seat;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QHash<QByteArray, Global> m_globals;
    std::map<quint64, Proxy<wl_callback>> m_pendingSyncs;
    // The round trips being awaited, by sync id.
    std::map<quint64, QPointer<QObject>> m_waiters;
    quint64 m_nextSync = 1;
    quint64 m_globalsSync = 0;
    bool m_hasGlobals = false;
    bool m_alive = true;
    QString m_errorText;
    QMetaObject::Connection m_aboutToBlock;
};

} // namespace tolka::wayland
