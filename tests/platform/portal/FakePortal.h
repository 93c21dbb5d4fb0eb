// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A desktop portal of the test's own on the test's session bus: its own
// connection, named and registered as the desktop's, serving one portal
// interface (Interface, a QObject with QDBusContext) at the portal's path,
// or none when told not to offer it. And the app's side: a connection of its
// own, as Tolka's would be.

#include "platform/portal/PortalRequest.h"

#include <QDBusConnection>
#include <QString>

namespace tolka::test {

template <typename Interface>
struct FakePortalOn {
    explicit FakePortalOn(bool offerInterface)
        : connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal"))),
          interface(connection)
    {
        if (offerInterface)
            connection.registerObject(QString::fromLatin1(portal::portalPath), &interface,
                                      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
        registered = connection.registerService(QString::fromLatin1(portal::portalService));
    }
    ~FakePortalOn()
    {
        connection.unregisterService(QString::fromLatin1(portal::portalService));
        connection.unregisterObject(QString::fromLatin1(portal::portalPath));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }
    FakePortalOn(const FakePortalOn &) = delete;
    FakePortalOn &operator=(const FakePortalOn &) = delete;

    QDBusConnection connection;
    Interface interface;
    bool registered = false;
};

inline QDBusConnection appConnection()
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("app-side"));
}

} // namespace tolka::test
