// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/portal/PortalRequest.h"

#include <QCoroDBusPendingCall>
#include <QCoroSignal>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QUuid>

namespace tolka::portal {

// Runs one portal call through to its Response signal and reports how it ended. portalRequest
// derives the request path from the connection's unique name and the token, builds a RequestWaiter
// on that path, and only then sends the call. The waiter stores the first answer, which the
// coroutine copies into its outcome.
QString requestPath(const QString &uniqueName, const QString &handleToken)
{
    QString sender = uniqueName;
    // D-Bus path elements allow neither colons nor dots, so ":1.42" becomes "1_42".
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, handleToken);
}

QString newHandleToken()
{
    // Id128 gives 32 hex digits without braces or dashes, so the token is valid as a path element;
    // 16 of them are kept.
    return QStringLiteral("tolka_") + QUuid::createUuid().toString(QUuid::Id128).left(16);
}

bool isMissingService(const QDBusError &error)
{
    // The last two errors are matched by name because QDBusError's type enum has no value for
    // them.
    return error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::NoServer
        || error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
        || error.name() == QLatin1String("org.freedesktop.DBus.Error.Spawn.ServiceNotFound");
}

QString describe(const QDBusError &error)
{
    return error.message().isEmpty() ? error.name() : error.message();
}

RequestWaiter::RequestWaiter(QDBusConnection connection, QString path)
    : m_connection(std::move(connection)), m_path(std::move(path))
{
    m_listening =
        m_connection.connect(QString::fromLatin1(portalService), m_path, QString::fromLatin1(requestInterface),
                             QStringLiteral("Response"), this, SLOT(Response(uint, QVariantMap)));
}

RequestWaiter::~RequestWaiter()
{
    if (m_listening)
        m_connection.disconnect(QString::fromLatin1(portalService), m_path, QString::fromLatin1(requestInterface),
                                QStringLiteral("Response"), this, SLOT(Response(uint, QVariantMap)));
}

void RequestWaiter::Response(uint response, const QVariantMap &results)
{
    // Only the first Response counts; a repeat neither overwrites the stored results nor emits
    // answered() again.
    if (m_answered)
        return;
    m_answered = true;
    m_response = response;
    m_results = results;
    Q_EMIT answered();
}

QCoro::Task<RequestOutcome> portalRequest(QDBusConnection connection, QDBusMessage call, QString handleToken,
                                          std::chrono::milliseconds bound)
{
    RequestOutcome outcome;
    RequestWaiter waiter(connection, requestPath(connection.baseService(), handleToken));
    const QDBusMessage reply = co_await qCoro(connection.asyncCall(call)).waitForFinished();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        outcome.kind = RequestOutcome::Kind::CallError;
        outcome.error = QDBusError(reply);
        co_return outcome;
    }
    // The Response may have arrived while the reply was awaited. Its signal has then already been
    // emitted, and waiting for it would run out the whole bound. The bound starts here, after the
    // reply.
    if (!waiter.hasAnswer()) {
        // The waiter is this coroutine's own, so the signal connection
        // ends with it whichever comes first.
        const auto answered = co_await qCoro(&waiter, &RequestWaiter::answered, bound);
        // On timeout the outcome still has its initial kind, Unanswered.
        if (!answered.has_value())
            co_return outcome;
    }
    outcome.kind = RequestOutcome::Kind::Answered;
    outcome.response = waiter.response();
    outcome.results = waiter.results();
    co_return outcome;
}

QString handleFromResult(const QVariant &value)
{
    // QVariant::toString() would give an empty string for an object path, so that type is unpacked
    // first.
    if (value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace tolka::portal
