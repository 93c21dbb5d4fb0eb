// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A model hub on 127.0.0.1 for download tests: one repository at one
// commit, its files served under /<repo>/resolve/<main or commit>/<file> with
// the headers the real hub sends (ETag, X-Repo-Commit, X-Linked-Etag and
// X-Linked-Size on a redirect to storage, Accept-Ranges), and a fault per
// file on cue. It stops with the test's object.

#include <QByteArray>
#include <QCryptographicHash>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace tolka::test {

class FakeHub : public QObject {
    Q_OBJECT

public:
    enum class Fault {
        None,
        NotFound, // 404, X-Error-Code: EntryNotFound
        RepoNotFound, // 401, X-Error-Code: RepositoryNotFound, as the hub does
        Forbidden, // 403
        ServerError, // 500
        Truncated, // the full Content-Length, half the body, then closed
        TruncatedOnce, // Truncated for the first GET, then served whole
        WrongBody, // the right length, other bytes
        Stalled, // a quarter of the body, then silence
        RedirectLoop, // 302 to itself, without describing the file
        StorageRedirect, // 302 to /storage/<etag> with X-Linked-*, as for LFS files
        RenamedRepo, // 307 to the repo's new name, which serves it
        IgnoresRange, // 200 and the whole body for a Range request
    };
    Q_ENUM(Fault)

    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray range;
    };

    static inline const QByteArray commit = "0123456789abcdef0123456789abcdef01234567";
    static inline const QString repo = QStringLiteral("tolka-test/tiny");

    FakeHub();

    QUrl endpoint() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }
    bool isListening() const { return m_server.isListening(); }

    void addFile(const QString &name, QByteArray contents, bool lfs);
    void setFault(const QString &name, Fault fault) { m_faults[name] = fault; }
    QByteArray contents(const QString &name) const { return m_files.value(name).contents; }
    // The ETag the hub gives: SHA-256 for LFS files, the git blob SHA-1
    // otherwise.
    QString etag(const QString &name) const { return m_files.value(name).etag; }

    const QList<Request> &requests() const { return m_requests; }
    qsizetype count(const QByteArray &method) const;

    static QString gitBlobSha1(const QByteArray &contents);

private:
    struct File {
        QByteArray contents;
        QString etag;
        bool lfs = false;
    };

    void accept();
    void respond(QTcpSocket *socket, const QByteArray &request);

    QTcpServer m_server;
    QHash<QString, File> m_files;
    QHash<QString, Fault> m_faults;
    QHash<QString, int> m_gets;
    QList<Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

} // namespace tolka::test
