// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/atspi/AtspiFocusedApplication.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDeadlineTimer>

#include <QCoroDBusPendingCall>

#include <atomic>
#include <utility>
#include <vector>

namespace tolka::atspi {

namespace {

// An accessible object: the bus name of its application and its path.
struct Reference {
    QString service;
    QString path;
};

// Reads a GetChildren reply. An error, an empty reply or another signature gives an empty list, so
// callers treat a failed call like an object without children.
QList<Reference> referencesOf(const QDBusMessage &reply)
{
    QList<Reference> references;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return references;
    const QVariant value = reply.arguments().constFirst();
    // QtDBus leaves a type it has no registered conversion for as a QDBusArgument, still to be
    // read.
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return references;
    // Const selects the reading overloads of beginStructure() and endStructure(); the non-const
    // ones are for writing.
    const QDBusArgument argument = value.value<QDBusArgument>();
    // Checked before extraction, since the loop below reads exactly a string and an object path
    // from each structure.
    if (argument.currentSignature() != QLatin1String("a(so)"))
        return references;
    argument.beginArray();
    while (!argument.atEnd()) {
        Reference reference;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> reference.service >> path;
        argument.endStructure();
        reference.path = path.path();
        references.append(reference);
    }
    argument.endArray();
    return references;
}

// An error or timeout counts as not active.
bool isActive(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QList<uint> words = qdbus_cast<QList<uint>>(reply.arguments().constFirst());
    // The states come as a bit set in 32-bit words. Only the first is looked at, which holds
    // states 0 to 31, so stateActive has to be below 32.
    return !words.isEmpty() && (words.constFirst() & (1u << stateActive)) != 0;
}

QString nameOf(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Properties.Get wraps its result in a variant, which has to be unwrapped first. A value of
    // another type ends up as an empty string, which lookUp() takes as no name.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
}

QDBusMessage accessibleCall(const Reference &object, const QString &method)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(object.service, object.path, QString::fromLatin1(accessibleInterface), method);
    // A call to an application that has left the bus then fails instead of making the bus start a
    // service.
    call.setAutoStartService(false);
    return call;
}

// What is left of the bound, as QtDBus takes a call's timeout; at least 1,
// since 0 and -1 mean its default of 25 s.
int remaining(const QDeadlineTimer &deadline)
{
    // With a bound of 500 ms and 120 ms used, the next call gets 380; once the bound has passed,
    // each further call gets 1.
    return int(std::max<qint64>(1, deadline.remainingTime()));
}

// Awaits every call; each was sent with the same deadline, so the calls
// together take no longer than one.
QCoro::Task<QList<QDBusMessage>> awaitAll(std::vector<QDBusPendingCall> calls)
{
    // One reply per call, in the order of the calls. A failed call adds its error message rather
    // than being skipped, because lookUp() pairs replies with applications and windows by index.
    QList<QDBusMessage> replies;
    for (QDBusPendingCall &call : calls) {
        const QDBusMessage reply = co_await qCoro(call).waitForFinished();
        replies.append(reply);
    }
    co_return replies;
}

QString connectionName()
{
    // Connection names are shared by the whole process, and connectToBus() with a name in use
    // returns the existing connection. The counter gives each reconnect and each instance a fresh
    // one.
    static std::atomic<int> counter{0};
    return QStringLiteral("tolka-atspi-%1").arg(counter++);
}

} // namespace

AtspiFocusedApplication::AtspiFocusedApplication(QDBusConnection sessionBus, std::chrono::milliseconds bound)
    : m_sessionBus(std::move(sessionBus)), m_bound(bound)
{ }

AtspiFocusedApplication::~AtspiFocusedApplication()
{
    // The name is empty until a lookup has got as far as connecting.
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

// Goes from the session bus to the accessibility bus's address, then to the registry's
// applications, their windows, the windows' states and last the active application's name and pid.
// Each stage needs the one before it, and a stage that finds nothing ends the lookup with a
// reason, no names and pid 0.
QCoro::Task<FocusedApplication> AtspiFocusedApplication::lookUp()
{
    // One deadline for all the calls: what an early stage uses up is missing from the later ones.
    const QDeadlineTimer deadline(m_bound);
    const auto none = [](QString reason) { return FocusedApplication{{}, std::move(reason), 0}; };
    if (!m_sessionBus.isConnected())
        co_return none(QStringLiteral("there is no session bus"));

    QDBusMessage getAddress =
        QDBusMessage::createMethodCall(QString::fromLatin1(busService), QString::fromLatin1(busPath),
                                       QString::fromLatin1(busInterface), QStringLiteral("GetAddress"));
    getAddress.setAutoStartService(false);
    // Each call is made in a statement of its own: GCC 12 mishandles
    // temporaries inside a co_await expression.
    QDBusPendingCall addressCall = m_sessionBus.asyncCall(getAddress, remaining(deadline));
    const QDBusMessage addressReply = co_await qCoro(addressCall).waitForFinished();
    if (addressReply.type() != QDBusMessage::ReplyMessage) {
        const QString error = QDBusError(addressReply).name();
        // QtDBus reports its own timeout under this error name, which tells a slow launcher from
        // an absent one.
        co_return none(error == QLatin1String("org.freedesktop.DBus.Error.NoReply")
                           ? QStringLiteral("the accessibility bus launcher did not answer in time")
                           : QStringLiteral("no accessibility bus is running (at-spi-bus-launcher)"));
    }
    // value(0) yields an invalid variant for a reply without arguments, which becomes an empty
    // address.
    const QString address = addressReply.arguments().value(0).toString();
    if (address.isEmpty())
        co_return none(QStringLiteral("the accessibility bus launcher gave no address"));

    // The connection is kept between lookups and replaced when the launcher names another address
    // or the connection has dropped. On the first lookup the addresses differ, so the empty
    // connection name is not looked up.
    if (address != m_address || !QDBusConnection(m_connectionName).isConnected()) {
        if (!m_connectionName.isEmpty())
            QDBusConnection::disconnectFromBus(m_connectionName);
        m_connectionName = connectionName();
        m_address = address;
        // A local socket and the bus's greeting; the bus daemon answers
        // at once.
        QDBusConnection::connectToBus(address, m_connectionName);
    }
    // Looks up the connection by name, whether just made or kept from an earlier lookup.
    QDBusConnection bus(m_connectionName);
    if (!bus.isConnected())
        co_return none(QStringLiteral("cannot connect to the accessibility bus: %1").arg(bus.lastError().message()));

    // The registry's root: one child per application.
    const Reference registry{QString::fromLatin1(registryService), QString::fromLatin1(rootPath)};
    QDBusPendingCall registryCall =
        bus.asyncCall(accessibleCall(registry, QStringLiteral("GetChildren")), remaining(deadline));
    const QDBusMessage registryReply = co_await qCoro(registryCall).waitForFinished();
    if (registryReply.type() != QDBusMessage::ReplyMessage)
        co_return none(
            QStringLiteral("the accessibility registry did not answer (%1)").arg(QDBusError(registryReply).name()));
    const QList<Reference> applications = referencesOf(registryReply);
    if (applications.isEmpty())
        co_return none(QStringLiteral("no application is on the accessibility bus"));

    // Every application's windows at once; one that does not answer in time
    // counts as having none.
    std::vector<QDBusPendingCall> childCalls;
    // All calls are sent before the first is awaited, so one silent application does not delay the
    // questions to the others.
    for (const Reference &application : applications)
        childCalls.push_back(
            bus.asyncCall(accessibleCall(application, QStringLiteral("GetChildren")), remaining(deadline)));
    const QList<QDBusMessage> childReplies = co_await awaitAll(childCalls);

    std::vector<QDBusPendingCall> stateCalls;
    // Runs parallel to stateCalls and holds the index of the application each window belongs to:
    // two windows of the first and one of the second give 0, 0, 1.
    QList<qsizetype> owners;
    for (qsizetype i = 0; i < applications.size(); ++i) {
        for (const Reference &window : referencesOf(childReplies.value(i))) {
            stateCalls.push_back(
                bus.asyncCall(accessibleCall(window, QStringLiteral("GetState")), remaining(deadline)));
            owners.append(i);
        }
    }
    const QList<QDBusMessage> stateReplies = co_await awaitAll(stateCalls);
    QList<qsizetype> active;
    for (qsizetype i = 0; i < stateReplies.size(); ++i) {
        // An application is listed once however many of its windows are active, so the check for
        // several below counts applications, not windows.
        if (isActive(stateReplies[i]) && !active.contains(owners[i]))
            active.append(owners[i]);
    }
    if (active.isEmpty())
        co_return none(QStringLiteral("no window on the accessibility bus is active"));
    // Two applications each with an active window: one of them has not
    // heard yet that it lost the focus, and nothing tells which.
    if (active.size() > 1)
        co_return none(QStringLiteral("%1 applications each say their window is active").arg(active.size()));

    // Refers into applications, which lives in the coroutine's frame and is not modified, so it
    // stays valid across the co_await below.
    const Reference &focused = applications[active.constFirst()];
    QDBusMessage getName =
        QDBusMessage::createMethodCall(focused.service, focused.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                       QStringLiteral("Get"));
    getName.setAutoStartService(false);
    getName << QString::fromLatin1(accessibleInterface) << QStringLiteral("Name");
    // Its process, from the bus it is connected to: the pid the bus daemon
    // read from the socket's credentials.
    QDBusMessage getPid =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"),
                                       QStringLiteral("GetConnectionUnixProcessID"));
    // The bus daemon is asked about the application's bus name, so this answer does not depend on
    // the application responding.
    getPid << focused.service;
    std::vector<QDBusPendingCall> lastCalls;
    lastCalls.push_back(bus.asyncCall(getName, remaining(deadline)));
    lastCalls.push_back(bus.asyncCall(getPid, remaining(deadline)));
    const QList<QDBusMessage> lastReplies = co_await awaitAll(lastCalls);
    // The replies are in the order sent: name first, then pid.
    const QString name = nameOf(lastReplies.value(0));
    if (name.isEmpty())
        co_return none(QStringLiteral("the focused application gave no name"));
    const QDBusMessage pidReply = lastReplies.value(1);
    // The pid is optional, unlike the name: a failed call leaves 0, and the lookup still succeeds.
    const qint64 pid =
        pidReply.type() == QDBusMessage::ReplyMessage ? qint64(pidReply.arguments().value(0).toUInt()) : 0;
    // Success is a name with an empty reason.
    co_return FocusedApplication{{name}, {}, pid};
}

} // namespace tolka::atspi
