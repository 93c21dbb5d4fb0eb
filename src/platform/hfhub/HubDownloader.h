// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Downloads files of a hub repository at main into the cache (HubCache's
// layout) with libcurl, loaded at first use.
//
// For each file a HEAD request, redirects not followed past the first hop
// that describes the file, gives its commit (X-Repo-Commit), its ETag
// (X-Linked-Etag of an LFS file, else ETag) and its size (X-Linked-Size,
// else Content-Length). The first file is asked for at main; the rest at the
// commit it named, so one snapshot never mixes two commits. A blob already
// in the cache (another tool's, or ours) is reused. Otherwise the body goes
// to blobs/<etag>.incomplete, is checked, and renamed into place; then the
// snapshot link is made; refs/main is written last, so an interrupted or
// failed download never looks installed. A 64-hex ETag is checked as the
// SHA-256 of the body, a 40-hex one (a small file kept in git) as its git
// blob SHA-1. A later attempt resumes an .incomplete with a Range request;
// a server that ignores it sends the whole file, which replaces it. A body
// that fails its check is deleted.
//
// Offline (HubConfig::offline), nothing touches the network: the cached
// snapshot is returned or HubError NotInstalled thrown. Online, when the hub
// cannot be reached and the cache holds every file, the cached snapshot is
// used, as the hub's own tools do.
//
// Every failure is a HubError whose message is meant for the user.

#include "platform/hfhub/HubCache.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace tolka::hfhub {

struct DownloadRequest {
    QString repo; // "org/name"
    QStringList files; // paths inside the repo, e.g. "config.json"
};

struct DownloadOptions {
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(15)};
    // The whole of one metadata (HEAD) request.
    std::chrono::milliseconds metadataTimeout{std::chrono::seconds(30)};
    // A body slower than lowSpeedLimit bytes a second for lowSpeedTime is
    // given up (libcurl counts in whole seconds).
    long lowSpeedLimit = 1;
    std::chrono::seconds lowSpeedTime{30};
    // More redirects than this for one file is a loop.
    int maxRedirects = 10;

    // The defaults, with HF_HUB_ETAG_TIMEOUT (metadataTimeout) and
    // HF_HUB_DOWNLOAD_TIMEOUT (lowSpeedTime), in seconds, as the hub's tools
    // read them.
    static DownloadOptions fromEnvironment(
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
};

// Bytes done and the total across every file of the request; the total is
// known once every file's metadata is in.
using Progress = std::function<void(qint64 done, qint64 total)>;
// Set it from any thread; the download stops within a moment, leaving at
// most a resumable .incomplete blob, and throws HubError Cancelled.
using CancelFlag = std::shared_ptr<std::atomic_bool>;

class HubDownloader : public QObject {
    Q_OBJECT

public:
    explicit HubDownloader(HubConfig config, DownloadOptions options = {}, QObject *parent = nullptr);

    const HubConfig &config() const { return m_config; }

    // Blocks until the files are in the cache and returns their snapshot
    // folder; for the command line or a worker thread, never the GUI
    // thread. progress is called on the calling thread. Throws HubError.
    QString fetch(const DownloadRequest &request, const Progress &progress = {}, const CancelFlag &cancel = {}) const;

    // fetch() on a worker thread. progress is called on this object's
    // thread, coalesced so a fast download does not flood the event loop.
    // This object must outlive the task. Throws HubError.
    QCoro::Task<QString> download(DownloadRequest request, Progress progress = {}, CancelFlag cancel = {});

private:
    HubConfig m_config;
    DownloadOptions m_options;
};

} // namespace tolka::hfhub
