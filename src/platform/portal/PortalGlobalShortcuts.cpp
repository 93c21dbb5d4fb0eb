// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/portal/PortalGlobalShortcuts.h"

#include "core/Logging.h"
#include "platform/portal/PortalLog.h"
#include "platform/portal/PortalShortcutTrigger.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QPointer>

#include <QCoroDBusPendingCall>
#include <QCoroSignal>

namespace tolka::portal {

// Turns the desktop portal's shortcut signals into pressed and released edges for a KeySource.
// open() asks the portal for its version, requests a session, waits for the answer and keeps the
// outcome in m_state. A source's start() stores the edge handler and returns that state, so it
// reports a working shortcut only after open() has succeeded. From then on, signals that pass
// isOurs() and the m_down check reach the handler through the Shared block, until close() ends the
// session and announces it with sessionClosed.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// Reads the fields in the order the writing operator put them, which D-Bus needs for the structure
// (sa{sv}); a change to one operator has to be made in both.
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

void registerPortalTypes()
{
    // The static's initializer runs once per process, however many objects are constructed. QtDBus
    // has to know both types before a shortcut list can be sent inside a variant.
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<PortalShortcutList>();
        return true;
    }();
    Q_UNUSED(registered);
}

// Held jointly by the portal object and its key sources, so either side may be destroyed first. A
// source that outlives the object finds a null owner instead of a dangling pointer.
struct PortalGlobalShortcuts::Shared {
    KeySource::EdgeHandler handler;
    PortalGlobalShortcuts *owner = nullptr;
};

class PortalGlobalShortcuts::Source final : public KeySource {
public:
    explicit Source(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) { }
    QString name() const override { return QStringLiteral("portal"); }
    StartResult start(EdgeHandler handler) override
    {
        if (!m_shared->owner)
            return {false, QStringLiteral("the shortcut session is gone")};
        // There is one handler for all sources of this object, so the source started last receives
        // the edges.
        m_shared->handler = std::move(handler);
        return m_shared->owner->state();
    }

private:
    std::shared_ptr<Shared> m_shared;
};

PortalGlobalShortcuts::PortalGlobalShortcuts(QDBusConnection connection, Options options, QObject *parent)
    : QObject(parent),
      m_connection(std::move(connection)),
      m_options(std::move(options)),
      m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
    registerPortalTypes();
}

PortalGlobalShortcuts::~PortalGlobalShortcuts()
{
    // Sources may still hold the block, so both fields are emptied: a later start() reports that
    // the session is gone, and the old handler is released.
    m_shared->owner = nullptr;
    m_shared->handler = nullptr;
    if (!m_sessionHandle.isEmpty() && m_connection.isConnected()) {
        // Closing tells the desktop the shortcut is no longer listened to;
        // the group and its key stay assigned under the fixed token.
        m_connection.asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(portalService), m_sessionHandle,
                                                              QString::fromLatin1(sessionInterface),
                                                              QStringLiteral("Close")));
    }
}

std::unique_ptr<KeySource> PortalGlobalShortcuts::makeKeySource()
{
    return std::make_unique<Source>(m_shared);
}

QCoro::Task<KeySource::StartResult> PortalGlobalShortcuts::open()
{
    if (m_opened)
        // A copy: QCoro moves from a named value co_returned to it.
        co_return KeySource::StartResult(m_state);
    m_opened = true;
    // The object can be destroyed while the coroutine is suspended. After each co_await this
    // pointer is tested before any member is touched, and for the same reason those exits build
    // their own result instead of calling finish(), which writes m_state.
    QPointer<PortalGlobalShortcuts> self(this);
    auto finish = [&](bool works, QString reason) {
        m_state = {works, std::move(reason)};
        qCDebug(portalLog, "portal shortcuts: works=%s reason=%s", works ? "yes" : "no",
                qUtf8Printable(publicArg(m_state.reason)));
        return m_state;
    };

    if (!m_connection.isConnected())
        co_return finish(false, QStringLiteral("there is no session bus"));

    // The frontend exports GlobalShortcuts only when a backend for the
    // desktop implements it, so its version property says both.
    QDBusMessage get =
        QDBusMessage::createMethodCall(QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(globalShortcutsInterface) << QStringLiteral("version");
    const QDBusMessage versionReply = co_await qCoro(m_connection.asyncCall(get)).waitForFinished();
    if (!self)
        co_return KeySource::StartResult{false, QStringLiteral("the shortcut session is gone")};
    if (versionReply.type() == QDBusMessage::ErrorMessage) {
        const QDBusError error(versionReply);
        if (isMissingService(error))
            co_return finish(false, QStringLiteral("no desktop portal is running (xdg-desktop-portal)"));
        co_return finish(false,
                         QStringLiteral("the desktop portal offers no global shortcuts (%1)").arg(describe(error)));
    }
    // Get wraps the property in a variant, hence the two steps. A reply without arguments, or with
    // a value that is no number, falls through to 0 and is refused below like a missing interface.
    const uint version = versionReply.arguments().value(0).value<QDBusVariant>().variant().toUInt();
    if (version < 1)
        co_return finish(false, QStringLiteral("the desktop portal offers no global shortcuts"));

    QVariantMap shortcutProperties{{QStringLiteral("description"), QStringLiteral("Dictate (hold to talk)")}};
    if (const auto trigger = preferredTrigger(m_options.hotkeyDisplayName))
        shortcutProperties.insert(QStringLiteral("preferred_trigger"), *trigger);
    const PortalShortcutList shortcuts{{QString::fromLatin1(dictateShortcutId), shortcutProperties}};

    const QString handleToken = newHandleToken();
    // By the portal's convention the request's path follows from the caller's bus name and the
    // token, so it is known in advance. Creating the waiter before the call is sent means an
    // answer that overtakes the method's own reply is not lost.
    RequestWaiter waiter(m_connection, requestPath(m_connection.baseService(), handleToken));
    QDBusMessage create =
        QDBusMessage::createMethodCall(QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
                                       QString::fromLatin1(globalShortcutsInterface), QStringLiteral("CreateSession"));
    create << QVariantMap{{QStringLiteral("handle_token"), handleToken},
                          {QStringLiteral("session_handle_token"), m_options.sessionToken},
                          {QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts)}};
    // The edges are listened to from before the session exists, so a key
    // pressed the moment it opens is not missed; they are matched against
    // the session handle once it is known.
    m_connection.connect(QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
                         QString::fromLatin1(globalShortcutsInterface), QStringLiteral("Activated"), this,
                         SLOT(handleActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    // The slot is looked up at run time by the types written here, so a change to the handler's
    // parameters must be repeated in this string, or no edges arrive.
    m_connection.connect(QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
                         QString::fromLatin1(globalShortcutsInterface), QStringLiteral("Deactivated"), this,
                         SLOT(handleDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));

    const QDBusMessage createReply = co_await qCoro(m_connection.asyncCall(create)).waitForFinished();
    if (!self)
        co_return KeySource::StartResult{false, QStringLiteral("the shortcut session is gone")};
    if (createReply.type() == QDBusMessage::ErrorMessage)
        co_return finish(false,
                         QStringLiteral("the desktop portal refused the shortcut session (%1)")
                             .arg(describe(QDBusError(createReply))));
    // The answer may have come while the call's reply was awaited. Waiting for the signal then
    // would only run into the time limit.
    if (!waiter.hasAnswer()) {
        const auto answered = co_await qCoro(&waiter, &RequestWaiter::answered, m_options.responseBound);
        if (!self)
            co_return KeySource::StartResult{false, QStringLiteral("the shortcut session is gone")};
        if (!answered.has_value())
            co_return finish(false, QStringLiteral("the desktop portal did not answer the shortcut session request"));
    }
    if (waiter.response() != 0) {
        co_return finish(false,
                         waiter.response() == 1 ? QStringLiteral("the shortcut session was cancelled on the desktop")
                                                : QStringLiteral("the desktop refused the shortcut session"));
    }
    // The results carry the handle as a string ("s"), though it names an
    // object.
    const QVariant handle = waiter.results().value(QStringLiteral("session_handle"));
    // Accepts the handle as an object path too. If the key is missing, the invalid variant turns
    // into an empty string, which the next check reports.
    m_sessionHandle = handle.canConvert<QDBusObjectPath>() && handle.userType() == qMetaTypeId<QDBusObjectPath>()
        ? handle.value<QDBusObjectPath>().path()
        : handle.toString();
    if (m_sessionHandle.isEmpty())
        co_return finish(false, QStringLiteral("the desktop portal sent no shortcut session"));
    // This can be connected only now, because the signal comes from the session's own object,
    // whose path was just learned.
    m_connection.connect(QString::fromLatin1(portalService), m_sessionHandle, QString::fromLatin1(sessionInterface),
                         QStringLiteral("Closed"), this, SLOT(handleSessionClosed(QVariantMap)));
    // A portal that exits (or crashes) takes the session with it, without
    // a Closed signal.
    auto *watcher = new QDBusServiceWatcher(QString::fromLatin1(portalService), m_connection,
                                            QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this,
            [this] { close(QStringLiteral("the desktop portal left the session bus")); });
    co_return finish(true, {});
}

bool PortalGlobalShortcuts::isOurs(const QDBusObjectPath &session, const QString &shortcutId) const
{
    // False until open() has succeeded and again after close(), so signals outside a working
    // session are dropped, as are those of other sessions or shortcut ids.
    return m_state.works && session.path() == m_sessionHandle && shortcutId == QLatin1String(dictateShortcutId);
}

void PortalGlobalShortcuts::handleActivated(const QDBusObjectPath &session, const QString &shortcutId, qulonglong,
                                            const QVariantMap &)
{
    // A held key is repeated as further Activated signals.
    if (!isOurs(session, shortcutId) || m_down)
        return;
    // Activated, Activated, Deactivated thus gives one Pressed and one Released; a Deactivated
    // with no press before it gives nothing.
    m_down = true;
    emitEdge(HotkeyEdge::Pressed);
}

void PortalGlobalShortcuts::handleDeactivated(const QDBusObjectPath &session, const QString &shortcutId, qulonglong,
                                              const QVariantMap &)
{
    if (!isOurs(session, shortcutId) || !m_down)
        return;
    m_down = false;
    emitEdge(HotkeyEdge::Released);
}

void PortalGlobalShortcuts::handleSessionClosed(const QVariantMap &)
{
    close(QStringLiteral("the desktop closed the shortcut session"));
}

void PortalGlobalShortcuts::close(const QString &reason)
{
    // A Closed signal and the portal's exit can both arrive for one session; the second finds the
    // state already ended, and sessionClosed is emitted once.
    if (!m_state.works)
        return;
    // A key held when the session ends would otherwise stay down forever.
    if (m_down) {
        m_down = false;
        emitEdge(HotkeyEdge::Released);
    }
    // State and handle are updated before the signal, so its receivers already see the ended
    // session, and the destructor sends no Close for a session that is gone.
    m_state = {false, reason};
    m_sessionHandle.clear();
    Q_EMIT sessionClosed(reason);
}

void PortalGlobalShortcuts::emitEdge(HotkeyEdge edge)
{
    // Before a source has started there is no handler and the edge is dropped, though m_down still
    // follows the key.
    if (m_shared->handler)
        m_shared->handler(edge);
}

} // namespace tolka::portal
