// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A one-file HTTP server on 127.0.0.1 for model downloads, and archives to
// serve. The server answers every request with its body, whole or cut
// short, or never answers at all.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace tolka::test {

class ArchiveServer : public QObject {
    Q_OBJECT

public:
    enum class Mode { Whole, CutShort, Silent };

    explicit ArchiveServer(QByteArray body, Mode mode = Mode::Whole) : m_body(std::move(body)), m_mode(mode)
    {
        connect(&m_server, &QTcpServer::newConnection, this, &ArchiveServer::accept);
        m_server.listen(QHostAddress::LocalHost);
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/model.tar.gz").arg(m_server.serverPort())); }
    int requests() const { return m_requests; }
    void close() { m_server.close(); }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                m_pending[socket] += socket->readAll();
                if (!m_pending[socket].contains("\r\n\r\n"))
                    return;
                ++m_requests;
                if (m_mode == Mode::Silent)
                    return;
                const QByteArray sent = m_mode == Mode::CutShort ? m_body.left(m_body.size() / 2) : m_body;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/gzip\r\nContent-Length: "
                              + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + sent);
                socket->disconnectFromHost();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    QTcpServer m_server;
    QByteArray m_body;
    Mode m_mode;
    int m_requests = 0;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

// A gzip-compressed tar of (path, contents) pairs; a path ending in "/" is
// a directory.
QByteArray tarGz(const QList<QPair<QString, QByteArray>> &entries);

} // namespace tolka::test
