// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "FakeHub.h"

namespace tolka::test {

// Answers HTTP requests over loopback sockets, one response to a connection. Bytes gather per
// socket until the blank line that ends the headers; the request is then parsed, logged and
// matched against storage paths first and repository paths second. The fault set for the file's
// name picks either an early reply without contents or, further down, a change to the body of a
// GET. All of it runs in slots on the hub's own thread, so that thread must run an event loop, and
// the maps and the request log need no lock.
FakeHub::FakeHub()
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeHub::accept);
    // No port is given, so the system picks a free one, which endpoint() reads back. A failed
    // listen shows only in isListening().
    m_server.listen(QHostAddress::LocalHost);
}

void FakeHub::addFile(const QString &name, QByteArray contents, bool lfs)
{
    File file;
    // Has to come before the contents are moved from below, or the hash would be that of an
    // emptied array.
    file.etag = lfs ? QString::fromLatin1(QCryptographicHash::hash(contents, QCryptographicHash::Sha256).toHex())
                    : gitBlobSha1(contents);
    file.contents = std::move(contents);
    file.lfs = lfs;
    m_files.insert(name, file);
}

QString FakeHub::gitBlobSha1(const QByteArray &contents)
{
    // Git hashes a header along with the bytes: for "hello" that is "blob 5", a zero byte, then
    // "hello".
    return QString::fromLatin1(QCryptographicHash::hash("blob " + QByteArray::number(contents.size()) + '\0' + contents,
                                                        QCryptographicHash::Sha1)
                                   .toHex());
}

qsizetype FakeHub::count(const QByteArray &method) const
{
    // Redirected and refused requests count too, since respond() logs a request before it looks at
    // the path.
    return std::count_if(m_requests.begin(), m_requests.end(), [&](const Request &r) { return r.method == method; });
}

void FakeHub::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Owned by the hub, so a stalled reply ends when the test does.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            m_pending[socket] += socket->readAll();
            const QByteArray request = m_pending[socket];
            if (!request.contains("\r\n\r\n"))
                return;
            m_pending.remove(socket);
            respond(socket, request);
        });
        // The socket itself emits this signal, so it may only be deleted once control is back in
        // the event loop.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void FakeHub::respond(QTcpSocket *socket, const QByteArray &request)
{
    const QList<QByteArray> lines = request.left(request.indexOf("\r\n\r\n")).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    Request seen{requestLine.value(0), requestLine.value(1), {}};
    for (const QByteArray &line : lines.mid(1)) {
        if (line.toLower().startsWith("range:"))
            seen.range = line.mid(6).trimmed();
    }
    m_requests.append(seen);
    const bool head = seen.method == "HEAD";

    // The length is passed apart from the body, so that a HEAD can announce a size without sending
    // it and a cut reply can promise more than it delivers. Each header passed in must end its own
    // line; the line end added after them closes the header block.
    const auto send = [socket](const QByteArray &status, const QByteArray &headers, const QByteArray &body,
                               qint64 length) {
        socket->write("HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(length)
                      + "\r\n" + headers + "\r\n" + body);
        socket->flush();
    };
    const auto finish = [socket] { socket->disconnectFromHost(); };

    // /storage/<etag>: the storage host of LFS files, which knows nothing
    // of repos or commits.
    QByteArray path = seen.path;
    if (path.startsWith("/storage/")) {
        const QString etag = QString::fromLatin1(path.mid(9));
        for (const File &file : std::as_const(m_files)) {
            if (file.etag == etag) {
                // This ETag differs from the file's own, which the redirect carries in
                // X-Linked-Etag. Faults and Range are not looked at on this path.
                send("200 OK", "ETag: \"storage-" + etag.left(8).toLatin1() + "\"\r\n",
                     head ? QByteArray() : file.contents, file.contents.size());
                return finish();
            }
        }
        send("404 Not Found", {}, {}, 0);
        return finish();
    }

    // /<org>/<name>/resolve/<revision>/<file>, or the repo's new name.
    const QByteArray renamedPrefix = "/tolka-test/renamed/";
    // The path is rewritten to the old name so that one lookup serves both. The flag remembers it,
    // or RenamedRepo would redirect the new name again.
    const bool renamed = path.startsWith(renamedPrefix);
    if (renamed)
        path = "/" + repo.toLatin1() + "/" + path.mid(renamedPrefix.size());
    const QByteArray prefix = "/" + repo.toLatin1() + "/resolve/";
    if (!path.startsWith(prefix)) {
        send("401 Unauthorized", "X-Error-Code: RepositoryNotFound\r\n", {}, 0);
        return finish();
    }
    const QByteArray rest = path.mid(prefix.size());
    const QByteArray revision = rest.left(rest.indexOf('/'));
    const QString name = QString::fromUtf8(rest.mid(revision.size() + 1));
    if ((revision != "main" && revision != commit) || !m_files.contains(name)) {
        send("404 Not Found", "X-Error-Code: EntryNotFound\r\nX-Repo-Commit: " + commit + "\r\n", {}, 0);
        return finish();
    }
    const File &file = m_files[name];
    const QByteArray etagHeader = "ETag: \"" + file.etag.toLatin1() + "\"\r\nX-Repo-Commit: " + commit + "\r\n";

    Fault fault = m_faults.value(name, Fault::None);
    // Only a GET uses up the one truncated reply; a HEAD sent first to learn the metadata leaves
    // the count alone.
    if (!head && fault == Fault::TruncatedOnce)
        fault = m_gets[name]++ == 0 ? Fault::Truncated : Fault::None;
    switch (fault) {
    case Fault::NotFound:
        send("404 Not Found", "X-Error-Code: EntryNotFound\r\n", {}, 0);
        return finish();
    case Fault::RepoNotFound:
        send("401 Unauthorized", "X-Error-Code: RepositoryNotFound\r\n", {}, 0);
        return finish();
    case Fault::Forbidden:
        send("403 Forbidden", {}, {}, 0);
        return finish();
    case Fault::ServerError:
        send("500 Internal Server Error", {}, {}, 0);
        return finish();
    case Fault::RedirectLoop:
        send("302 Found", "Location: " + seen.path + "\r\n", {}, 0);
        return finish();
    case Fault::StorageRedirect:
        send("302 Found",
             "Location: /storage/" + file.etag.toLatin1() + "\r\nX-Linked-Etag: \"" + file.etag.toLatin1()
                 + "\"\r\nX-Linked-Size: " + QByteArray::number(file.contents.size()) + "\r\nX-Repo-Commit: " + commit
                 + "\r\n",
             {}, 0);
        return finish();
    case Fault::RenamedRepo:
        if (!renamed) {
            send("307 Temporary Redirect", "Location: " + renamedPrefix + "resolve/" + rest + "\r\n", {}, 0);
            return finish();
        }
        break;
    default:
        break;
    }
    // A HEAD ends here, so the faults that alter the body still describe the file correctly when
    // only asked about it.
    if (head) {
        send("200 OK", etagHeader + "Accept-Ranges: bytes\r\n", {}, file.contents.size());
        return finish();
    }

    qint64 from = 0;
    // For "bytes=400-" the dash is at index 9, so three characters are read, giving 400. An end
    // position is ignored: the reply runs to the end of the file, for 1000 bytes as "bytes
    // 400-999/1000".
    if (seen.range.startsWith("bytes=") && fault != Fault::IgnoresRange)
        from = seen.range.mid(6, seen.range.indexOf('-') - 6).toLongLong();
    const QByteArray whole = fault == Fault::WrongBody ? QByteArray(file.contents.size(), 'x') : file.contents;
    const QByteArray body = whole.mid(from);
    const QByteArray status = from > 0 ? "206 Partial Content" : "200 OK";
    const QByteArray headers = etagHeader + "Accept-Ranges: bytes\r\n"
        + (from > 0 ? "Content-Range: bytes " + QByteArray::number(from) + "-" + QByteArray::number(whole.size() - 1)
                   + "/" + QByteArray::number(whole.size()) + "\r\n"
                    : QByteArray());
    switch (fault) {
    case Fault::Truncated:
        send(status, headers, body.left(body.size() / 2), body.size());
        return finish();
    case Fault::Stalled:
        // Nothing more is sent; the socket closes with the hub.
        send(status, headers, body.left(body.size() / 4), body.size());
        return;
    default:
        send(status, headers, body, body.size());
        return finish();
    }
}

} // namespace tolka::test
