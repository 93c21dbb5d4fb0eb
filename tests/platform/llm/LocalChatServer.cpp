// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "LocalChatServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <memory>

namespace tolka::test {

// Plays the HTTP server on the owning thread's event loop, so it needs no locks. Bytes gather per
// connection until the headers and the announced body are in; readFrom() then records the request,
// picks the answer and sends it now, after a delay, or on release(). Sending an answer ends the
// connection. A body that is not a JSON object reads as an empty object.
QJsonObject LocalChatServer::Request::json() const
{
    return QJsonDocument::fromJson(body).object();
}

LocalChatServer::Answer LocalChatServer::Answer::chat(const QString &content)
{
    const QJsonObject reply{{QStringLiteral("object"), QStringLiteral("chat.completion")},
                            {QStringLiteral("choices"),
                             QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                                    {QStringLiteral("message"),
                                                     QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                                 {QStringLiteral("content"), content}}},
                                                    {QStringLiteral("finish_reason"), QStringLiteral("stop")}}}}};
    return json(200, QJsonDocument(reply).toJson(QJsonDocument::Compact));
}

LocalChatServer::LocalChatServer(Handler chat, QObject *parent) : QObject(parent), m_chat(std::move(chat))
{
    // With no port given, the system picks a free one, so servers running side by side do not
    // collide.
    if (!m_server.listen(QHostAddress::LocalHost))
        qFatal("test server cannot listen on 127.0.0.1: %s", qPrintable(m_server.errorString()));
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            ++m_connections;
            socket->setParent(this);
            // Shared with the readyRead lambda, so the buffer lasts as long as that signal
            // connection.
            auto connection = std::make_shared<Connection>(Connection{socket, {}});
            connect(socket, &QTcpSocket::readyRead, this, [this, connection] { readFrom(*connection); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QString LocalChatServer::endpoint() const
{
    return QStringLiteral("http://127.0.0.1:%1/v1").arg(m_server.serverPort());
}

QList<LocalChatServer::Request> LocalChatServer::requestsTo(const QByteArray &path) const
{
    QList<Request> matching;
    for (const Request &request : m_requests) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

void LocalChatServer::readFrom(Connection &connection)
{
    if (!connection.socket)
        return;
    connection.buffer += connection.socket->readAll();
    const qsizetype headerEnd = connection.buffer.indexOf("\r\n\r\n");
    if (headerEnd == -1)
        return;
    const QList<QByteArray> lines = connection.buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    // Stays 0 without a Content-Length header, so such a request is complete once its headers are.
    qsizetype contentLength = 0;
    for (const QByteArray &line : lines) {
        if (line.toLower().startsWith("content-length:"))
            contentLength = line.mid(15).trimmed().toLongLong();
    }
    // The 4 is the blank line's "\r\n\r\n": headers ending at 100 with a length of 50 need 154
    // bytes.
    if (connection.buffer.size() < headerEnd + 4 + contentLength)
        return;
    Request request{requestLine.value(0), requestLine.value(1), connection.buffer.mid(headerEnd + 4, contentLength)};
    connection.buffer.clear();
    // Recorded before the handler runs, so the handler already finds it in requests().
    m_requests.append(request);

    const Answer reply = request.path.endsWith("/models") ? m_models : m_chat(request);
    QTcpSocket *socket = connection.socket;
    if (reply.kind == Answer::Kind::Hold) {
        // The position is the hold's number for release(); entries are not removed, so numbers
        // stay valid.
        m_held.append(socket);
        return;
    }
    if (reply.delayMs > 0) {
        // With the socket as context, the timer is dropped if the socket is deleted first.
        QTimer::singleShot(reply.delayMs, socket, [this, socket, reply] { answer(socket, reply); });
        return;
    }
    answer(socket, reply);
}

void LocalChatServer::release(int hold, const Answer &reply)
{
    // An unknown number or a socket already deleted gives null, and nothing is sent.
    if (QTcpSocket *socket = m_held.value(hold))
        answer(socket, reply);
}

void LocalChatServer::answer(QTcpSocket *socket, const Answer &reply)
{
    if (reply.kind == Answer::Kind::HangUp) {
        socket->abort();
        return;
    }
    QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + " Test\r\n"
        + "Content-Type: application/json\r\n" + "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n"
        + "Connection: close\r\n\r\n" + reply.body;
    socket->write(response);
    // Closes only after the pending bytes are written.
    socket->disconnectFromHost();
}

} // namespace tolka::test
