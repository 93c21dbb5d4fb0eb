// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/dbus/DBusControlClient.h"

#include "platform/dbus/DBusControl.h"

#include <QDBusError>
#include <QDBusMessage>

namespace tolka {

ControlCallResult callRunningTolka(const QString &method, QDBusConnection connection, std::chrono::milliseconds bound)
{
    if (!connection.isConnected())
        return {ControlCallResult::Status::NotRunning, connection.lastError().message(), {}};
    QDBusMessage message =
        QDBusMessage::createMethodCall(QLatin1String(controlServiceName), QLatin1String(controlObjectPath),
                                       QLatin1String(controlInterfaceName), method);
    // A press that started the app by bus activation would arrive before
    // the app could watch for the release.
    message.setAutoStartService(false);
    const QDBusMessage reply = connection.call(message, QDBus::Block, int(bound.count()));
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {ControlCallResult::Status::Delivered, {}, reply.arguments().value(0).toString()};
    const QDBusError error(reply);
    // Without auto-start the bus answers NameHasNoOwner, which QDBusError
    // has no enumerator for.
    if (error.type() == QDBusError::ServiceUnknown
        || error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return {ControlCallResult::Status::NotRunning, error.message(), {}};
    return {ControlCallResult::Status::Failed, error.message(), {}};
}

} // namespace tolka
