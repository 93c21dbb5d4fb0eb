// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A stand-in for a local language-model server: an HTTP/1.1 server on
// 127.0.0.1 that records every request and answers as the test decides,
// including not at all, too late, or by hanging up. Runs on the test's
// event loop.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace tolka::test {

class LocalChatServer : public QObject {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray body;
        QJsonObject json() const;
    };

    struct Answer {
        enum class Kind { Respond, HangUp, Hold };
        Kind kind = Kind::Respond;
        int status = 200;
        QByteArray body;
        int delayMs = 0;

        static Answer json(int status, const QByteArray &body) { return {Kind::Respond, status, body, 0}; }
        // A chat-completions reply whose message content is `content`.
        static Answer chat(const QString &content);
        static Answer hangUp() { return {Kind::HangUp, 0, {}, 0}; }
        // Kept open until release().
        static Answer hold() { return {Kind::Hold, 0, {}, 0}; }
        Answer after(int milliseconds) const
        {
            Answer delayed = *this;
            delayed.delayMs = milliseconds;
            return delayed;
        }
    };

    using Handler = std::function<Answer(const Request &)>;

    // Answers every model-list request with 200 and every chat request
    // through the handler.
    explicit LocalChatServer(Handler chat, QObject *parent = nullptr);

    // The endpoint to configure: http://127.0.0.1:PORT/v1.
    QString endpoint() const;
    void setModelsAnswer(Answer answer) { m_models = std::move(answer); }

    QList<Request> requests() const { return m_requests; }
    QList<Request> requestsTo(const QByteArray &path) const;
    int connections() const { return m_connections; }

    // Sends a held request's answer; holds are numbered in arrival order.
    void release(int hold, const Answer &answer);
    int holds() const { return int(m_held.size()); }

private:
    struct Connection {
        QPointer<QTcpSocket> socket;
        QByteArray buffer;
    };

    void readFrom(Connection &connection);
    void answer(QTcpSocket *socket, const Answer &answer);

    QTcpServer m_server;
    Handler m_chat;
    Answer m_models = Answer::json(200, R"({"object":"list","data":[{"id":"test-model","object":"model"}]})");
    QList<Request> m_requests;
    QList<QPointer<QTcpSocket>> m_held;
    int m_connections = 0;
};

} // namespace tolka::test
