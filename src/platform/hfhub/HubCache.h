// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The Hugging Face hub's model cache, in the layout the hub's own tools
// document and share, so a model another tool downloaded is reused and ours
// serve them too:
//
//     <cache>/models--<org>--<name>/blobs/<etag>          the contents
//     <cache>/models--<org>--<name>/snapshots/<commit>/<file>
//                                   -> ../../blobs/<etag>  (relative link)
//     <cache>/models--<org>--<name>/refs/main              the commit
//
// A blob is named by the hub's ETag for the file: the SHA-256 of an LFS
// file, the git blob SHA-1 of a small one. A file counts as installed only
// when refs/main names a commit whose snapshot links it to a blob that is
// there; a download writes refs/main last, so an interrupted one never looks
// installed. HubConfig::fromEnvironment() reads the variables the hub's
// tools read (HF_HUB_CACHE, HF_HOME, XDG_CACHE_HOME, HF_ENDPOINT,
// HF_HUB_OFFLINE). Nothing here touches the network.

#include "core/Failure.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <utility>

#include <optional>

namespace tolka::hfhub {

// What went wrong, for callers that act on it (the app offers "install"
// for NotInstalled, and nothing for Cancelled); the message is for the user.
class HubError : public Failure {
public:
    enum class Reason {
        InvalidName, // not a repo id or file name the cache can hold
        NotFound, // the hub has no such repo or file
        AccessDenied, // 401/403: gated, private, or not there
        ServerError, // any other HTTP error status
        Network, // the hub could not be reached
        Truncated, // the body ended early
        Checksum, // the body is not the file the hub described
        Stalled, // too slow for too long
        RedirectLoop, // redirects without end
        DiskFull, // ENOSPC while writing
        NotInstalled, // offline, and the files are not in the cache
        Cancelled,
        Local, // anything else on this machine (libcurl, file system)
    };

    HubError(Reason reason, QString message) : Failure(std::move(message)), m_reason(reason) { }

    Reason reason() const { return m_reason; }

private:
    Reason m_reason;
};

struct HubConfig {
    QString cacheDir;
    QUrl endpoint{QStringLiteral("https://huggingface.co")};
    // No network at all: everything is resolved from the cache.
    bool offline = false;

    static HubConfig fromEnvironment(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
};

// Whether a repository id is one the cache can hold: "name" or "org/name",
// each part letters, digits, '-', '_' and '.', not "." or "..", without
// "--" (the cache's separator), so the id maps to one folder below the cache.
bool isValidRepo(const QString &repo);
// Whether a file name inside a repository is a plain relative path that
// stays inside it (no "..", no empty or absolute parts).
bool isValidRepoFile(const QString &file);

class HubCache {
public:
    explicit HubCache(QString cacheDir) : m_dir(std::move(cacheDir)) { }

    const QString &dir() const { return m_dir; }

    // <cache>/models--org--name; throws HubError for an invalid repo id.
    QString repoDir(const QString &repo) const;
    static QString folderName(const QString &repo);

    // The commit refs/main names, if it is there and looks like a commit.
    std::optional<QString> mainCommit(const QString &repo) const;

    // The snapshot folder of refs/main when every file is in it and its
    // link leads to a blob that exists; nothing otherwise.
    std::optional<QString> snapshot(const QString &repo, const QStringList &files) const;

    // The bytes of the regular files below the repo's folder (links are not
    // followed, so each blob counts once); 0 when it is not cached.
    qint64 sizeOnDisk(const QString &repo) const;

    // Removes the repo's models--… folder and nothing else. Throws HubError
    // for an id that is not a repo or would lead outside the cache. Returns
    // whether anything was there.
    bool remove(const QString &repo) const;

    // The repos in the cache, as "org/name", sorted.
    QStringList repos() const;

private:
    QString m_dir;
};

} // namespace tolka::hfhub
