// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/wayland/WaylandConnection.h"

#include "platform/wayland/WaylandLog.h"
#include "platform/wayland/OneShotWaiter.h"

#include <QAbstractEventDispatcher>
#include <QCoroSignal>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <cstring>

namespace tolka::wayland {

namespace {

// Serves a Wayland display from a Qt event loop. The constructor asks for the registry and a first
// sync; from then on the read notifier queues incoming events and dispatchPending() runs their
// handlers, then flushes what those requested. The handlers keep the table of globals, and each
// finished sync either completes that table or ends the round trip waiting under its id. Errors on
// the socket or in dispatch meet in fail(), which marks the connection dead once and releases the
// waiters.
void finishWaiter(const QPointer<QObject> &waiter, bool answered)
{
    // The waiter belongs to a coroutine that may have ended already; the QPointer is null then and
    // the cast yields null.
    if (auto *roundTrip = qobject_cast<OneShotWaiter *>(waiter.data()))
        roundTrip->finish(answered);
}

} // namespace

std::unique_ptr<WaylandConnection> WaylandConnection::connectTo(const QString &socket, QString *error)
{
    const QByteArray name = socket.toLocal8Bit();
    // Given no name and no variable, libwayland would try "wayland-0"; this reports the unset
    // variable instead.
    if (name.isEmpty() && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        if (error)
            *error = QStringLiteral("WAYLAND_DISPLAY is not set");
        return nullptr;
    }
    // wl_display_connect only connects the socket; it does not wait for the
    // compositor to answer.
    wl_display *display = wl_display_connect(name.isEmpty() ? nullptr : name.constData());
    if (!display) {
        if (error)
            *error = QStringLiteral("cannot connect to the Wayland compositor at %1: %2")
                         .arg(name.isEmpty() ? qEnvironmentVariable("WAYLAND_DISPLAY") : socket,
                              QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    return std::unique_ptr<WaylandConnection>(new WaylandConnection(display));
}

WaylandConnection::WaylandConnection(wl_display *display) : m_display(display)
{
    // Static because libwayland keeps the pointer to the listener, not a copy of it.
    static const wl_registry_listener listener = {
        .global = &WaylandConnection::handleGlobal,
        .global_remove = &WaylandConnection::handleGlobalRemove,
    };
    m_registry.reset(wl_display_get_registry(m_display));
    wl_registry_add_listener(m_registry.get(), &listener, this);
    // The compositor handles requests in order, so this sync is answered after the globals that
    // the registry request brings. handleSyncDone() recognizes it by this id and emits
    // globalsReady().
    m_globalsSync = sync();

    m_readNotifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(m_display), QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &WaylandConnection::readEvents);
    m_writeNotifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(m_display), QSocketNotifier::Write);
    // A socket with room is writable nearly all the time, so an enabled notifier would keep waking
    // the loop. flush() enables it while data is left over.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &WaylandConnection::flush);
    // Requests made by event handlers or timers go out before the thread
    // sleeps, as Qt's own Wayland plugin does it.
    if (auto *dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread()))
        m_aboutToBlock =
            connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &WaylandConnection::dispatchPending);
    flush();
}

WaylandConnection::~WaylandConnection()
{
    disconnect(m_aboutToBlock);
    // Coroutines still waiting are released with false; roundTrip() touches nothing but its waiter
    // after that.
    finishWaiters();
    m_readNotifier.reset();
    m_writeNotifier.reset();
    // Proxies have to go before wl_display_disconnect() frees the display they belong to.
    m_pendingSyncs.clear();
    m_seat.reset();
    m_registry.reset();
    if (m_alive)
        wl_display_flush(m_display);
    wl_display_disconnect(m_display);
}

uint32_t WaylandConnection::offeredVersion(const char *interfaceName) const
{
    const auto found = m_globals.constFind(QByteArray(interfaceName));
    return found == m_globals.cend() ? 0 : found->version;
}

void *WaylandConnection::bind(const wl_interface *interface, uint32_t maxVersion) const
{
    if (!m_alive)
        return nullptr;
    const auto found = m_globals.constFind(QByteArray(interface->name));
    if (found == m_globals.cend())
        return nullptr;
    // The lowest of the three versions wins: a global offered at 9, a caller that handles 5 and an
    // interface compiled at 7 bind at 5. Going higher could bring events for which there is no
    // handler.
    const uint32_t version = std::min({found->version, maxVersion, uint32_t(interface->version)});
    return wl_registry_bind(m_registry.get(), found->name, interface, version);
}

void WaylandConnection::flush()
{
    if (!m_alive)
        return;
    // On EAGAIN the unsent part stays in libwayland's buffer, and the write notifier calls this
    // method again when the socket takes more.
    if (wl_display_flush(m_display) < 0) {
        if (errno == EAGAIN) {
            // The socket buffer is full: send the rest once it drains.
            m_writeNotifier->setEnabled(true);
            return;
        }
        fail(QStringLiteral("cannot send to the compositor: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    m_writeNotifier->setEnabled(false);
}

void WaylandConnection::readEvents()
{
    if (!m_alive)
        return;
    // The prepare/read pair is the one way to read that stays correct if
    // another thread ever reads this display too.
    while (wl_display_prepare_read(m_display) != 0) {
        // A nonzero result from prepare_read means events are still queued, and those must be
        // dispatched before a new read may begin.
        if (wl_display_dispatch_pending(m_display) < 0) {
            fail(QStringLiteral("dispatch failed"));
            return;
        }
    }
    // The socket is readable, so this does not wait.
    if (wl_display_read_events(m_display) < 0 && errno != EAGAIN) {
        fail(QStringLiteral("the compositor closed the connection"));
        return;
    }
    // Reading only puts the events in the queue; their handlers run here.
    dispatchPending();
}

// Also runs each time the event loop is about to sleep, so events queued outside readEvents() are
// handled and pending requests leave.
void WaylandConnection::dispatchPending()
{
    if (!m_alive)
        return;
    if (wl_display_dispatch_pending(m_display) < 0) {
        fail(QStringLiteral("dispatch failed"));
        return;
    }
    flush();
}

void WaylandConnection::fail(const QString &reason)
{
    if (!m_alive)
        return;
    // Cleared before anyone is told, so calls that come back in from a waiter or a slot return
    // early, and a second failure neither replaces the text nor emits again.
    m_alive = false;
    // For a protocol error the display knows the object and code at fault, which says more than
    // the caller's reason, for example "protocol error 3 on wl_surface@12".
    const int protocolError = wl_display_get_error(m_display);
    if (protocolError == EPROTO) {
        const wl_interface *interface = nullptr;
        uint32_t objectId = 0;
        const uint32_t code = wl_display_get_protocol_error(m_display, &interface, &objectId);
        m_errorText = QStringLiteral("protocol error %1 on %2@%3")
                          .arg(code)
                          .arg(QString::fromLatin1(interface ? interface->name : "?"))
                          .arg(objectId);
    } else {
        m_errorText = reason;
    }
    qCWarning(waylandLog) << "Wayland connection lost:" << m_errorText;
    // A closed socket stays readable, so an enabled notifier would fire without end.
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    finishWaiters();
    Q_EMIT disconnected();
}

// Only queues the request: the caller has to flush. The proxy is kept in m_pendingSyncs until its
// done event, and ids count up from 1.
quint64 WaylandConnection::sync()
{
    static const wl_callback_listener listener = {.done = &WaylandConnection::handleSyncDone};
    const quint64 id = m_nextSync++;
    wl_callback *callback = wl_display_sync(m_display);
    wl_callback_add_listener(callback, &listener, this);
    m_pendingSyncs.emplace(id, callback);
    return id;
}

void WaylandConnection::finishWaiters()
{
    // Moved out first, because finishing a waiter can run code that changes m_waiters during the
    // walk.
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    for (auto &[id, waiter] : waiters)
        finishWaiter(waiter, false);
}

QCoro::Task<bool> WaylandConnection::roundTrip(std::chrono::milliseconds bound)
{
    if (!m_alive)
        co_return false;
    auto waiter = std::make_unique<OneShotWaiter>(bound);
    const quint64 id = sync();
    // The map only observes the waiter. After a timeout the entry stays, with a null pointer,
    // until the done event removes it.
    m_waiters.emplace(id, waiter.get());
    flush();
    co_await qCoro(waiter.get(), &OneShotWaiter::finished);
    // This connection may be gone by now: only the waiter is touched.
    co_return waiter->result();
}

void WaylandConnection::handleGlobal(void *data, wl_registry *, uint32_t name, const char *interface, uint32_t version)
{
    auto *self = static_cast<WaylandConnection *>(data);
    const QByteArray key(interface);
    // Stored before the seat is bound, since bind() looks the global up in this table. A later
    // global of the same interface replaces the entry, while the first seat stays bound.
    self->m_globals.insert(key, Global{name, version});
    qCDebug(waylandLog) << "Wayland global" << key << "version" << version;
    if (key == wl_seat_interface.name && !self->m_seat)
        self->m_seat.reset(self->bind<wl_seat>(&wl_seat_interface, 5));
}

void WaylandConnection::handleGlobalRemove(void *data, wl_registry *, uint32_t name)
{
    auto *self = static_cast<WaylandConnection *>(data);
    // The compositor names the global by number but the table is keyed by interface, hence the
    // search. A number whose entry was replaced matches nothing.
    for (auto it = self->m_globals.begin(); it != self->m_globals.end(); ++it) {
        if (it->name == name) {
            self->m_globals.erase(it);
            return;
        }
    }
}

void WaylandConnection::handleSyncDone(void *data, wl_callback *callback, uint32_t)
{
    auto *self = static_cast<WaylandConnection *>(data);
    for (auto it = self->m_pendingSyncs.begin(); it != self->m_pendingSyncs.end(); ++it) {
        if (it->second.get() != callback)
            continue;
        // Copied before the erase, which destroys both the entry and the callback's proxy.
        const quint64 id = it->first;
        self->m_pendingSyncs.erase(it);
        if (id == self->m_globalsSync) {
            self->m_hasGlobals = true;
            Q_EMIT self->globalsReady();
        }
        const auto waiter = self->m_waiters.find(id);
        if (waiter != self->m_waiters.end()) {
            // Taken out of the map before it is finished, as the code it wakes may start another
            // round trip.
            const QPointer<QObject> pending = waiter->second;
            self->m_waiters.erase(waiter);
            finishWaiter(pending, true);
        }
        // The erase above invalidated the iterator, so the loop must not continue.
        return;
    }
}

} // namespace tolka::wayland
