// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/dbus/DBusControl.h"

#include "platform/dbus/DBusLog.h"
#include "hotkey/BootTimeClock.h"
#include "platform/dbus/BindingEdgeOrder.h"

#include <QDBusConnectionInterface>

#include <dlfcn.h>

namespace tolka {

namespace {

// libdbus stops reading a connection while the messages it has handed out
// add up to more than a bound (63 MiB by default), and starts again from
// whichever thread frees the one that brings them below it. QtDBus reads
// on a thread of its own but frees a call on the thread of the object that
// handles it, the main thread here, where Qt cannot enable the socket
// notifier ("Socket notifiers cannot be enabled or disabled from another
// thread"): one call of 64 MiB from any process of the user left the
// connection unread until Tolka restarted. With the bound above what can
// be outstanding, it is never crossed. QtDBus hands a connection one call at a
// time and waits until it has been handled, so at most two messages are
// out at once, each at most the protocol's 128 MiB.
constexpr long outstandingBytesBound = 1L << 30;
constexpr long outstandingFileDescriptorsBound = 1L << 20;

// libdbus is in the process already, under QtDBus; its header is not among
// Tolka's build dependencies, so the two functions are looked up by name.
// Their signatures are libdbus's stable ABI.
void raiseOutstandingBound(const QDBusConnection &connection)
{
    using SetBound = void (*)(void *connection, long bound);
    static const auto setBytes =
        reinterpret_cast<SetBound>(dlsym(RTLD_DEFAULT, "dbus_connection_set_max_received_size"));
    static const auto setDescriptors =
        reinterpret_cast<SetBound>(dlsym(RTLD_DEFAULT, "dbus_connection_set_max_received_unix_fds"));
    void *native = connection.internalPointer();
    if (!native || !setBytes || !setDescriptors) {
        qCWarning(dbusLog,
                  "Cannot raise libdbus's bound on unread messages; a large call may stall the control "
                  "interface.");
        return;
    }
    setBytes(native, outstandingBytesBound);
    setDescriptors(native, outstandingFileDescriptorsBound);
}

} // namespace

// What the control and its key source share; either may go first.
struct DBusControl::Shared {
    bool registered = false;
    QString reason = QStringLiteral("the control interface is not registered on the session bus");
    KeySource::EdgeHandler handler;
    BindingEdgeOrder order;

    void deliver(HotkeyEdge edge)
    {
        const auto edges = order.arrive(edge, BootTimeClock::now().time_since_epoch());
        for (const HotkeyEdge ordered : edges) {
            if (handler)
                handler(ordered);
        }
    }
};

class DBusControl::Source final : public KeySource {
public:
    explicit Source(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) { }
    ~Source() override { m_shared->handler = nullptr; }

    QString name() const override { return QStringLiteral("dbus"); }

    StartResult start(EdgeHandler handler) override
    {
        // Stored before the check, so a start that reports failure still receives edges if
        // registration succeeds later.
        m_shared->handler = std::move(handler);
        if (m_shared->registered)
            return {true, {}};
        return {false, m_shared->reason};
    }

private:
    std::shared_ptr<Shared> m_shared;
};

DBusControl::DBusControl(QDBusConnection connection, QObject *parent)
    : QObject(parent), m_connection(std::move(connection)), m_shared(std::make_shared<Shared>())
{ }

DBusControl::~DBusControl()
{
    m_shared->registered = false;
    // Only what this object registered is withdrawn; after a failed attempt, the path or the name
    // may belong to someone else.
    if (m_registration.registered) {
        m_connection.unregisterObject(QLatin1String(controlObjectPath));
        m_connection.unregisterService(QLatin1String(controlServiceName));
    }
}

DBusControl::Registration DBusControl::registerOnBus()
{
    if (m_registration.registered)
        return m_registration;
    if (m_connection.isConnected())
        raiseOutstandingBound(m_connection);
    if (!m_connection.isConnected()) {
        m_registration = {false, QStringLiteral("no session bus (%1)").arg(m_connection.lastError().message())};
    } else if (!m_connection.registerObject(QLatin1String(controlObjectPath), this,
                                            QDBusConnection::ExportScriptableSlots)) {
        m_registration = {false, QStringLiteral("the object path %1 is taken").arg(QLatin1String(controlObjectPath))};
    } else if (!m_connection.registerService(QLatin1String(controlServiceName))) {
        m_connection.unregisterObject(QLatin1String(controlObjectPath));
        m_registration = {false, QStringLiteral("another process owns %1").arg(QLatin1String(controlServiceName))};
    } else {
        m_registration = {true, {}};
    }
    m_shared->registered = m_registration.registered;
    if (!m_registration.registered) {
        m_shared->reason = m_registration.reason;
        qCWarning(dbusLog, "Tolka's control interface is not available: %s.", qUtf8Printable(m_registration.reason));
    }
    return m_registration;
}

std::unique_ptr<KeySource> DBusControl::makeKeySource()
{
    return std::make_unique<Source>(m_shared);
}

void DBusControl::HotkeyPress()
{
    m_shared->deliver(HotkeyEdge::Pressed);
}

void DBusControl::HotkeyRelease()
{
    m_shared->deliver(HotkeyEdge::Released);
}

void DBusControl::Toggle()
{
    if (m_onToggle)
        m_onToggle();
}

void DBusControl::Activate()
{
    if (m_onActivate)
        m_onActivate();
}

QString DBusControl::PasteLast()
{
    return m_onPasteLast ? m_onPasteLast() : QStringLiteral("Tolka keeps no recent dictations");
}

QString DBusControl::History()
{
    return m_onHistory ? m_onHistory() : QStringLiteral("[]");
}

} // namespace tolka
