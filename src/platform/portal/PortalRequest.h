// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The desktop portal's request pattern: a method that asks the user (or
// the desktop) something returns at once with the path of a Request object,
// and the answer comes later as that object's Response signal, carrying a
// code (0 granted, 1 cancelled by the user, 2 refused otherwise) and the
// results. The path is known before the call: it is made of the caller's
// unique bus name and the handle_token it passes, so the signal is listened
// to from before the call is sent; a quick portal may answer before the
// call's own reply has been read.

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>

namespace tolka::portal {

inline constexpr char portalService[] = "org.freedesktop.portal.Desktop";
inline constexpr char portalPath[] = "/org/freedesktop/portal/desktop";
inline constexpr char requestInterface[] = "org.freedesktop.portal.Request";
inline constexpr char sessionInterface[] = "org.freedesktop.portal.Session";

// The path of the Request object the portal answers a call with the given
// handle_token on, for the connection with that unique name.
QString requestPath(const QString &uniqueName, const QString &handleToken);
// A fresh handle_token: each request of a connection has its own.
QString newHandleToken();

// The service is not on the bus (nor can the bus start it).
bool isMissingService(const QDBusError &error);
// The error's message, else its name.
QString describe(const QDBusError &error);

// Receives one Request object's Response signal, from its construction on.
class RequestWaiter : public QObject {
    Q_OBJECT
public:
    RequestWaiter(QDBusConnection connection, QString path);
    ~RequestWaiter() override;
    bool isListening() const { return m_listening; }
    bool hasAnswer() const { return m_answered; }
    uint response() const { return m_response; }
    const QVariantMap &results() const { return m_results; }

Q_SIGNALS:
    void answered();

public Q_SLOTS:
    void Response(uint response, const QVariantMap &results);

private:
    QDBusConnection m_connection;
    QString m_path;
    bool m_listening = false;
    bool m_answered = false;
    uint m_response = 2;
    QVariantMap m_results;
};

struct RequestOutcome {
    enum class Kind {
        // The Response came: see response and results.
        Answered,
        // The call itself failed: see error.
        CallError,
        // No Response within the bound.
        Unanswered,
    };
    Kind kind = Kind::Unanswered;
    uint response = 2;
    QVariantMap results;
    QDBusError error;
};

// Sends the call, whose options already carry handleToken as their
// handle_token, and awaits its Response, at most the bound. Uses nothing
// but its own arguments, so its caller may be gone when it completes.
QCoro::Task<RequestOutcome> portalRequest(QDBusConnection connection, QDBusMessage call, QString handleToken,
                                          std::chrono::milliseconds bound);

// A handle the portal sends in results: a string ("s") in some versions,
// an object path in others.
QString handleFromResult(const QVariant &value);

} // namespace tolka::portal
