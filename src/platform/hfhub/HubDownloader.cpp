// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/hfhub/HubDownloader.h"

#include "core/UniqueFd.h"
#include "platform/dynamic/CurlLibrary.h"
#include "platform/hfhub/HubLog.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <QtConcurrent>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolka::hfhub {

namespace {

using Reason = HubError::Reason;

// Downloads the files of one model into the shared cache, resuming partial blobs and checking them
// against the hub's checksum. Fetch::run() validates the names, asks the hub for each file's
// checksum, size and commit, fetches the blobs that are missing, links them into the snapshot and
// records the commit last. The curl callbacks share their state with downloadBlob() through
// BlobSink. HubDownloader::fetch() does this on the calling thread, while download() uses a pool
// thread and relays progress and errors back. Failures travel as HubError, and a shared flag is
// polled for cancellation.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// An easy handle that cleans itself up, and its request headers.
class Curl {
public:
    // The function table is kept by reference and must outlive this object. easy_init() can return
    // null, so callers test get() before they use the handle.
    explicit Curl(const CurlFunctions &functions) : f(functions), m_handle(functions.easy_init()) { }
    ~Curl()
    {
        if (m_headers)
            f.slist_free_all(m_headers);
        if (m_handle)
            f.easy_cleanup(m_handle);
    }
    Curl(const Curl &) = delete;
    Curl &operator=(const Curl &) = delete;

    CURL *get() const { return m_handle; }
    // libcurl uses the list without copying it, which is why this object owns it until the
    // transfer is over. The first append changes m_headers from null, so CURLOPT_HTTPHEADER has to
    // be set after the headers were added.
    void addHeader(const QByteArray &header) { m_headers = f.slist_append(m_headers, header.constData()); }
    curl_slist *headers() const { return m_headers; }
    long status() const
    {
        long code = 0;
        f.easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    const CurlFunctions &f;

private:
    CURL *m_handle;
    curl_slist *m_headers = nullptr;
};

// What one response's headers said.
struct Response {
    long status = 0;
    QString etag;
    QString linkedEtag;
    // -1 stands for a header that was not sent, which keeps it apart from a real size of 0.
    qint64 linkedSize = -1;
    qint64 contentLength = -1;
    QString commit;
    QString errorCode;
    qint64 rangeStart = -1;
};

// libcurl passes the headers of every response it reads, redirects
// included; each status line starts a new one.
size_t collectHeader(char *data, size_t size, size_t count, void *userData)
{
    auto *responses = static_cast<QList<Response> *>(userData);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    // "HTTP/1.1 302 Found" splits into three parts and gives status 302. A fresh Response keeps
    // the headers of a redirect from mixing with those of the answer after it.
    if (line.startsWith("HTTP/")) {
        Response response;
        const QList<QByteArray> parts = line.split(' ');
        response.status = parts.size() > 1 ? parts.at(1).toLong() : 0;
        responses->append(response);
        return size * count;
    }
    const qsizetype colon = line.indexOf(':');
    // Skips the blank line that ends a header block and anything else without a name. The full
    // count is still returned, because libcurl takes a smaller one as an error and ends the
    // transfer.
    if (colon <= 0 || responses->isEmpty())
        return size * count;
    Response &response = responses->last();
    const QByteArray name = line.left(colon).trimmed().toLower();
    QString value = QString::fromLatin1(line.mid(colon + 1).trimmed());
    // Reduces a tag to its bare value: both "abc" in quotes and its weak form with W/ in front
    // become abc, which can then be compared with a hash.
    const auto unquoted = [](QString tag) {
        if (tag.startsWith(QLatin1String("W/")))
            tag = tag.mid(2);
        if (tag.size() >= 2 && tag.startsWith(QLatin1Char('"')) && tag.endsWith(QLatin1Char('"')))
            tag = tag.mid(1, tag.size() - 2);
        return tag;
    };
    if (name == "etag")
        response.etag = unquoted(value);
    else if (name == "x-linked-etag")
        response.linkedEtag = unquoted(value);
    else if (name == "x-linked-size")
        response.linkedSize = value.toLongLong();
    else if (name == "content-length")
        response.contentLength = value.toLongLong();
    else if (name == "x-repo-commit")
        response.commit = value;
    else if (name == "x-error-code")
        response.errorCode = value;
    else if (name == "content-range") {
        // "bytes 100-199/200"
        static const QRegularExpression range(QStringLiteral("^bytes (\\d+)-"));
        if (const auto match = range.match(value); match.hasMatch())
            response.rangeStart = match.captured(1).toLongLong();
    }
    return size * count;
}

// Claims to have taken all the bytes, since a smaller count would fail the transfer. Without a
// callback libcurl would write a body to standard output.
size_t discardBody(char *, size_t size, size_t count, void *)
{
    return size * count;
}

// What the hub says about one file. Once metadata() has returned it, etag is lower-case hex and
// names the blob, commit names the snapshot folder, and size is not negative.
struct FileMeta {
    QString file;
    QString etag;
    QString commit;
    qint64 size = -1;
    QUrl url;
};

// One download, meant for a single run(), since m_total and m_done add up as it goes. The config,
// options, request, progress callback and cancel flag are held by reference and must outlive it.
class Fetch {
public:
    Fetch(const HubConfig &config, const DownloadOptions &options, const DownloadRequest &request,
          const Progress &progress, const CancelFlag &cancel)
        : m_config(config),
          m_options(options),
          m_request(request),
          m_progress(progress),
          m_cancel(cancel),
          m_cache(config.cacheDir)
    { }

    QString run();

private:
    // A null flag means the caller offers no way to cancel.
    bool cancelled() const { return m_cancel && m_cancel->load(); }
    [[noreturn]] void failCancelled() const
    {
        throw HubError(Reason::Cancelled, QStringLiteral("The download of %1 was cancelled.").arg(m_request.repo));
    }
    QString notInstalledMessage() const
    {
        return QStringLiteral(
                   "%1 isn't installed yet, and downloads are off (HF_HUB_OFFLINE is set). "
                   "Run `tolka model install %1` with the network on.")
            .arg(m_request.repo);
    }
    QUrl fileUrl(const QString &revision, const QString &file) const;
    void applyCommon(Curl &curl, char *errorText) const;
    FileMeta metadata(const CurlFunctions &f, const QString &revision, const QString &file);
    [[noreturn]] void failStatus(const Response &response, const QString &file) const;
    [[noreturn]] void failTransfer(const CurlFunctions &f, CURLcode result, const char *errorText, const QString &file,
                                   const QUrl &url) const;
    void downloadBlob(const CurlFunctions &f, const FileMeta &meta, const QString &blobPath);
    void link(const FileMeta &meta);
    void writeRef(const QString &commit);
    void report(qint64 done)
    {
        if (m_progress)
            m_progress(done, m_total);
    }

    const HubConfig &m_config;
    const DownloadOptions &m_options;
    const DownloadRequest &m_request;
    const Progress &m_progress;
    const CancelFlag &m_cancel;
    HubCache m_cache;
    // The size of all requested files, including those already cached; run() sets it before the
    // first report.
    qint64 m_total = 0;
    // The sizes of the files completed so far, to which downloadBlob() adds its offset within the
    // current one.
    qint64 m_done = 0;
};

QUrl Fetch::fileUrl(const QString &revision, const QString &file) const
{
    QUrl url = m_config.endpoint;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // Keeps a path the endpoint may have: with "/mirror/" there, revision "main" and file
    // "config.json" of "org/name" give "/mirror/org/name/resolve/main/config.json".
    url.setPath(path + QLatin1Char('/') + m_request.repo + QStringLiteral("/resolve/") + revision + QLatin1Char('/')
                + file);
    return url;
}

// Sets what the metadata request and the body download have in common. errorText needs
// CURL_ERROR_SIZE bytes and must last as long as the transfer. The header list is only filled
// here; the caller hands it to libcurl afterwards.
void Fetch::applyCommon(Curl &curl, char *errorText) const
{
    const CurlFunctions &f = curl.f;
    CURL *handle = curl.get();
    // http only so that tests can serve a loopback hub; the real one is
    // https.
    f.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    f.easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which would not work well with transfers
    // on worker threads.
    f.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    f.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(m_options.connectTimeout.count()));
    // A transfer slower than this many bytes per second for the whole of LOW_SPEED_TIME ends with
    // CURLE_OPERATION_TIMEDOUT. Zero would switch the check off, hence the minimum of 1 for both.
    f.easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, m_options.lowSpeedLimit));
    f.easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, long(std::max<qint64>(1, m_options.lowSpeedTime.count())));
    f.easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    f.easy_setopt(handle, CURLOPT_USERAGENT, "tolka/" TOLKA_VERSION);
    // The hub's sizes and checksums are of the bytes as stored.
    curl.addHeader("Accept-Encoding: identity");
}

// The hub's own error code is tried before the bare status where it says more. The order matters:
// a 404 with "RepositoryNotFound" is about the model, while another 404 that concerns a named file
// is about that file. "GatedRepo" comes before the general 401 and 403 message for the same
// reason.
void Fetch::failStatus(const Response &response, const QString &file) const
{
    const QString &repo = m_request.repo;
    if (response.errorCode == QLatin1String("RepositoryNotFound") || (response.status == 404 && file.isEmpty()))
        throw HubError(Reason::NotFound, QStringLiteral("The model %1 is not on the hub.").arg(repo));
    if (response.errorCode == QLatin1String("EntryNotFound") || response.status == 404)
        throw HubError(Reason::NotFound,
                       QStringLiteral("%1 is not on the hub: the model %2 has no such file.").arg(file, repo));
    if (response.errorCode == QLatin1String("GatedRepo"))
        throw HubError(
            Reason::AccessDenied,
            QStringLiteral("The model %1 is gated on the hub: it needs an account that accepted its terms.").arg(repo));
    if (response.status == 401 || response.status == 403)
        throw HubError(Reason::AccessDenied,
                       QStringLiteral("The hub refused access to %1 (HTTP %2): the model is private, gated, or not "
                                      "there.")
                           .arg(repo)
                           .arg(response.status));
    throw HubError(
        Reason::ServerError,
        QStringLiteral("The hub answered HTTP %1 for %2 of %3; try again later.").arg(response.status).arg(file, repo));
}

void Fetch::failTransfer(const CurlFunctions &f, CURLcode result, const char *errorText, const QString &file,
                         const QUrl &url) const
{
    // The error buffer holds the more specific text but can stay empty, and then the general text
    // for the code is used.
    const QString detail = errorText[0] ? QString::fromUtf8(errorText) : QString::fromUtf8(f.easy_strerror(result));
    switch (result) {
    // Needs no break, because failCancelled() always throws.
    case CURLE_ABORTED_BY_CALLBACK:
        failCancelled();
    case CURLE_PARTIAL_FILE:
        throw HubError(Reason::Truncated,
                       QStringLiteral("The download of %1 of %2 was cut short; run it again to resume.")
                           .arg(file, m_request.repo));
    case CURLE_OPERATION_TIMEDOUT:
        // Covers the connection timeout and the metadata time limit as well as a transfer that
        // became too slow. run() treats this reason like an unreachable hub while it gathers
        // metadata.
        throw HubError(Reason::Stalled,
                       QStringLiteral("The download of %1 of %2 stalled (%3); run it again to resume.")
                           .arg(file, m_request.repo, detail));
    case CURLE_TOO_MANY_REDIRECTS:
        throw HubError(Reason::RedirectLoop,
                       QStringLiteral("The hub sent %1 of %2 through a redirect loop.").arg(file, m_request.repo));
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        throw HubError(Reason::Network, QStringLiteral("Couldn't reach the hub at %1: %2.").arg(url.host(), detail));
    default:
        throw HubError(Reason::Network,
                       QStringLiteral("Couldn't download %1 of %2: %3.").arg(file, m_request.repo, detail));
    }
}

// Accepts lower-case digits only, so that a text which passes can be compared directly with
// toHex() and used as a file name: it has no slash or dot.
bool isHex(const QString &text, qsizetype length)
{
    if (text.size() != length)
        return false;
    for (QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

// Asks with HEAD requests for the checksum, size and commit of one file, following redirects until
// it has them. It either returns a complete FileMeta or throws, so the later steps can use etag
// and commit as path names unchecked.
FileMeta Fetch::metadata(const CurlFunctions &f, const QString &revision, const QString &file)
{
    FileMeta meta;
    meta.file = file;
    meta.url = fileUrl(revision, file);
    QString linkedEtag;
    qint64 linkedSize = -1;
    QByteArray url = meta.url.toEncoded();
    // Followed by hand rather than by libcurl: the first hop that describes
    // an LFS file is the hub's own, and the storage host it points to need
    // not answer HEAD at all.
    for (int hop = 0;; ++hop) {
        if (cancelled())
            failCancelled();
        // Each hop gets a new handle, so no option, header list or error text carries over from
        // the previous one.
        Curl curl(f);
        if (!curl.get())
            throw HubError(Reason::Local, QStringLiteral("Couldn't download %1: no HTTP client.").arg(m_request.repo));
        char errorText[CURL_ERROR_SIZE] = {};
        applyCommon(curl, errorText);
        QList<Response> responses;
        f.easy_setopt(curl.get(), CURLOPT_URL, url.constData());
        f.easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
        f.easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
        // Limits each hop as a whole. A body download has no such limit, as a large file may
        // rightly take hours, and relies on the low-speed check instead.
        f.easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, long(m_options.metadataTimeout.count()));
        f.easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, collectHeader);
        f.easy_setopt(curl.get(), CURLOPT_HEADERDATA, &responses);
        f.easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discardBody);
        f.easy_setopt(curl.get(), CURLOPT_HTTPHEADER, curl.headers());
        const CURLcode result = f.easy_perform(curl.get());
        if (result != CURLE_OK)
            failTransfer(f, result, errorText, file, QUrl::fromEncoded(url));
        const Response response = responses.isEmpty() ? Response{} : responses.last();
        // The first hop that names a commit decides; a storage host further on cannot replace it.
        if (meta.commit.isEmpty())
            meta.commit = response.commit;
        // The linked tag and its size are taken from the same response, so they describe the same
        // bytes even if a later hop sends its own.
        if (linkedEtag.isEmpty() && !response.linkedEtag.isEmpty()) {
            linkedEtag = response.linkedEtag;
            linkedSize = response.linkedSize;
        }
        const long status = curl.status();
        if (status >= 300 && status < 400) {
            // An LFS file is fully described at this point, so the redirect to storage is not
            // followed. If the commit is still unknown, the loop goes on to the next hop.
            if (!linkedEtag.isEmpty() && !meta.commit.isEmpty()) {
                meta.etag = linkedEtag;
                meta.size = linkedSize;
                break;
            }
            // With maxRedirects at 5, hops 0 to 4 are followed and a redirect in answer to hop 5
            // is an error.
            if (hop >= m_options.maxRedirects)
                throw HubError(
                    Reason::RedirectLoop,
                    QStringLiteral("The hub sent %1 of %2 through a redirect loop.").arg(file, m_request.repo));
            char *next = nullptr;
            // libcurl gives the target as an absolute URL even if the header was relative. The
            // string belongs to the handle, so it is copied into url before curl goes out of
            // scope.
            f.easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &next);
            if (!next)
                throw HubError(Reason::ServerError,
                               QStringLiteral("The hub redirected %1 of %2 nowhere.").arg(file, m_request.repo));
            url = QByteArray(next);
            continue;
        }
        // Only the status and the error code matter to failStatus(); the other fields get their
        // "not sent" values. The handle's status stands in if no status was read from the headers.
        if (status >= 400 || status < 200)
            failStatus(Response{response.status ? response.status : status, {}, {}, -1, -1, {}, response.errorCode, -1},
                       file);
        // A small file has no linked tag, so the plain ETag and Content-Length of the final answer
        // describe it.
        meta.etag = !linkedEtag.isEmpty() ? linkedEtag : response.etag;
        meta.size = linkedSize >= 0 ? linkedSize : response.contentLength;
        break;
    }
    // Lower case, because downloadBlob() compares the tag with toHex(). 64 digits mean SHA-256 and
    // 40 the git blob SHA-1; any other tag could not be verified and is refused.
    meta.etag = meta.etag.toLower();
    if (!isHex(meta.etag, 64) && !isHex(meta.etag, 40))
        throw HubError(Reason::ServerError,
                       QStringLiteral("The hub gave no checksum for %1 of %2.").arg(file, m_request.repo));
    // The commit becomes a folder name and the content of refs/main, where HubCache::mainCommit()
    // accepts exactly this form.
    if (!isHex(meta.commit, 40))
        throw HubError(Reason::ServerError,
                       QStringLiteral("The hub did not say which commit of %1 it serves.").arg(m_request.repo));
    if (meta.size < 0)
        throw HubError(Reason::ServerError,
                       QStringLiteral("The hub did not give the size of %1 of %2.").arg(file, m_request.repo));
    return meta;
}

// The sink of one body: written at the end of the .incomplete file, hashed
// as it comes.
struct BlobSink {
    // The raw pointers are borrowed from downloadBlob(), whose locals stay alive until
    // easy_perform() has returned.
    const CurlFunctions *f = nullptr;
    CURL *handle = nullptr;
    int fd = -1;
    qint64 offset = 0; // bytes in the file
    qint64 resumedFrom = 0;
    qint64 expected = 0;
    QCryptographicHash *hash = nullptr;
    QByteArray prefix; // of the git blob hash
    QList<Response> *responses = nullptr;
    // Set with the first piece of the body, when the response headers are complete and can tell
    // whether the range was honoured.
    bool started = false;
    bool tooLarge = false;
    // Keeps the reason for a failed write, since libcurl itself reports only that the callback
    // refused data.
    int writeErrno = 0;
    const CancelFlag *cancel = nullptr;
    std::function<void(qint64)> progress;
};

// The git prefix is part of the hashed data, so it has to go in again after each reset and before
// the first byte of the file.
void restartHash(BlobSink &sink)
{
    sink.hash->reset();
    if (!sink.prefix.isEmpty())
        sink.hash->addData(sink.prefix);
}

// Returning 0 makes libcurl stop with a write error; writeErrno, tooLarge or the cancel flag then
// tells downloadBlob() why.
size_t writeBlob(char *data, size_t size, size_t count, void *userData)
{
    auto *sink = static_cast<BlobSink *>(userData);
    const qint64 length = qint64(size * count);
    if (sink->cancel && *sink->cancel && sink->cancel->get()->load())
        return 0;
    if (!sink->started) {
        sink->started = true;
        const Response response = sink->responses->isEmpty() ? Response{} : sink->responses->last();
        // A server that ignores the Range request sends the whole file,
        // which replaces the part we had.
        if (sink->offset > 0 && (response.status != 206 || response.rangeStart != sink->offset)) {
            // Example: 100 bytes are on disk and the server answers 200 instead of 206. The file
            // is emptied and the hash started afresh, as the body begins at byte 0 and would
            // otherwise be appended to those 100 bytes.
            if (::ftruncate(sink->fd, 0) != 0) {
                sink->writeErrno = errno;
                return 0;
            }
            sink->offset = 0;
            sink->resumedFrom = 0;
            restartHash(*sink);
        }
    }
    // Tested before writing, so the file never grows past the announced size, however much the
    // server sends.
    if (sink->offset + length > sink->expected) {
        sink->tooLarge = true;
        return 0;
    }
    qint64 written = 0;
    while (written < length) {
        // pwrite() may take only part of the data, so the loop goes on from what was written. The
        // explicit offset makes the position independent of the descriptor's own, which neither
        // pread() nor ftruncate() moves.
        const ssize_t n = ::pwrite(sink->fd, data + written, size_t(length - written), sink->offset + written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            sink->writeErrno = n < 0 ? errno : ENOSPC;
            return 0;
        }
        written += n;
    }
    // Hashed only after the whole piece is on disk. If a write fails halfway, the next run hashes
    // the file's actual content again, so the two cannot drift apart.
    sink->hash->addData(QByteArrayView(data, length));
    sink->offset += length;
    if (sink->progress)
        sink->progress(sink->offset);
    return size_t(length);
}

// libcurl also calls this while no data arrives, so a cancel takes effect during a stall, when
// writeBlob() is not called. A result other than 0 aborts the transfer.
int checkCancel(void *userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *cancel = static_cast<const CancelFlag *>(userData);
    return *cancel && cancel->get()->load() ? 1 : 0;
}

// Held while this process writes one blob, in the cache's .locks folder,
// where the hub's own tools take theirs, so two downloads of one blob never
// write the same .incomplete at once.
class BlobLock {
public:
    BlobLock(const QString &path, const CancelFlag &cancel, const std::function<void()> &onCancel)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QByteArray name = QFile::encodeName(path);
        m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd < 0)
            return; // a read-only .locks is no reason not to download
        // Tries without blocking, so that the cancel flag is looked at about every 200 ms while
        // another process or thread holds the lock. onCancel is expected to throw; if it returned,
        // the wait would simply go on.
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                return;
            if (cancel && cancel->load())
                onCancel();
            // On the worker thread: the other download may take minutes.
            QThread::msleep(200);
        }
    }
    ~BlobLock()
    {
        // Closing the descriptor gives up the flock. The lock file itself stays: were it deleted,
        // a waiter could hold a lock on the old file while a newcomer locks a new one of the same
        // name.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    BlobLock(const BlobLock &) = delete;
    BlobLock &operator=(const BlobLock &) = delete;

private:
    int m_fd = -1;
};

// Completes blobPath from its .incomplete file: hashes what is there, requests the rest, checks
// the sum and renames. After a network error or a cancel the partial file stays for the next run
// to resume. The caller holds the blob's lock and has created the folder.
void Fetch::downloadBlob(const CurlFunctions &f, const FileMeta &meta, const QString &blobPath)
{
    const QString incomplete = blobPath + QStringLiteral(".incomplete");
    const QString &repo = m_request.repo;
    // Takes the error number as an argument so that it is read right after the failing call,
    // before the message is put together.
    const auto localFailure = [&](int error) -> HubError {
        if (error == ENOSPC || error == EDQUOT)
            return HubError(Reason::DiskFull,
                            QStringLiteral("Couldn't save %1 of %2: no space left on device (%3).")
                                .arg(meta.file, repo, m_cache.dir()));
        return HubError(Reason::Local,
                        QStringLiteral("Couldn't save %1 of %2: %3.").arg(meta.file, repo, systemError(error)));
    };

    const QByteArray name = QFile::encodeName(incomplete);
    // Opened without O_TRUNC, because the existing bytes are what a resume builds on, and for
    // reading too, because they must be hashed. O_NOFOLLOW refuses a link in place of the file.
    const UniqueFd fd(::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.isValid())
        throw localFailure(errno);

    QCryptographicHash hash(isHex(meta.etag, 64) ? QCryptographicHash::Sha256 : QCryptographicHash::Sha1);
    BlobSink sink;
    sink.f = &f;
    sink.fd = fd.get();
    sink.expected = meta.size;
    sink.hash = &hash;
    sink.cancel = &m_cancel;
    // Git hashes a header before the content: for a file of 12 bytes it is "blob 12" and a zero
    // byte. A SHA-256 tag covers the content alone, so its prefix stays empty.
    if (!isHex(meta.etag, 64))
        sink.prefix = "blob " + QByteArray::number(meta.size) + '\0';
    restartHash(sink);

    struct stat status { };
    if (::fstat(fd.get(), &status) != 0)
        throw localFailure(errno);
    qint64 have = qint64(status.st_size);
    // More bytes than the file has cannot be the beginning of it, so the download starts from
    // zero.
    if (have > meta.size) {
        if (::ftruncate(fd.get(), 0) != 0)
            throw localFailure(errno);
        have = 0;
    }
    // The part already there goes into the hash before the rest arrives.
    if (have > 0) {
        QByteArray buffer(1 << 16, Qt::Uninitialized);
        qint64 read = 0;
        while (read < have) {
            const ssize_t n =
                ::pread(fd.get(), buffer.data(), size_t(std::min<qint64>(buffer.size(), have - read)), read);
            if (n < 0 && errno == EINTR)
                continue;
            // Reading 0 bytes before the expected end means the file became shorter meanwhile;
            // errno says nothing then, so EIO is reported.
            if (n <= 0)
                throw localFailure(n < 0 ? errno : EIO);
            hash.addData(QByteArrayView(buffer.constData(), n));
            read += n;
        }
        qCDebug(hubLog, "resuming a blob at %lld of %lld bytes", have, meta.size);
    }
    sink.offset = have;
    sink.resumedFrom = have;
    // Copied by value, so progress inside this file is counted from the files finished before it.
    // If writeBlob() has to start over, the reported number goes down.
    const qint64 base = m_done;
    sink.progress = [this, base](qint64 offset) { report(base + offset); };
    report(base + have);

    // False when an earlier run stopped between the last byte and the rename, and for a file of
    // size 0. Neither needs a request, and the checksum below still decides.
    if (have < meta.size) {
        Curl curl(f);
        if (!curl.get())
            throw HubError(Reason::Local, QStringLiteral("Couldn't download %1: no HTTP client.").arg(repo));
        char errorText[CURL_ERROR_SIZE] = {};
        applyCommon(curl, errorText);
        QList<Response> responses;
        sink.handle = curl.get();
        sink.responses = &responses;
        const QByteArray url = meta.url.toEncoded();
        // An open range: with 100 bytes on disk it is "100-", meaning from byte 100 to the end. It
        // is sent only if there is something to resume.
        const QByteArray range = QByteArray::number(have) + '-';
        f.easy_setopt(curl.get(), CURLOPT_URL, url.constData());
        f.easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
        f.easy_setopt(curl.get(), CURLOPT_MAXREDIRS, long(m_options.maxRedirects));
        // Makes a status of 400 or above fail the transfer, so that an error page is not written
        // into the blob.
        f.easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
        if (have > 0)
            f.easy_setopt(curl.get(), CURLOPT_RANGE, range.constData());
        f.easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, collectHeader);
        f.easy_setopt(curl.get(), CURLOPT_HEADERDATA, &responses);
        f.easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, writeBlob);
        f.easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
        f.easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
        f.easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, checkCancel);
        f.easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &m_cancel);
        f.easy_setopt(curl.get(), CURLOPT_HTTPHEADER, curl.headers());
        const CURLcode result = f.easy_perform(curl.get());
        // The callback's own reasons are tested before the curl result, which would show them all
        // as the same write error and lead to a misleading network message.
        if (sink.writeErrno != 0)
            throw localFailure(sink.writeErrno);
        if (sink.tooLarge) {
            // The bytes don't belong to the file described, so they must not be resumed.
            QFile::remove(incomplete);
            throw HubError(
                Reason::Checksum,
                QStringLiteral("The hub sent more of %1 of %2 than it said the file holds.").arg(meta.file, repo));
        }
        // A cancel noticed in writeBlob() arrives as a write error and not as an abort, so the
        // flag itself is asked.
        if (cancelled())
            failCancelled();
        if (result == CURLE_HTTP_RETURNED_ERROR) {
            const long code = curl.status();
            if (code == 416) {
                // The part we had is not a prefix the server knows: start
                // over next time.
                QFile::remove(incomplete);
            }
            // Passes on the hub's error code if a response had one, so that failStatus() can tell
            // a missing file from a gated model.
            Response response;
            response.status = code;
            if (!responses.isEmpty())
                response.errorCode = responses.last().errorCode;
            failStatus(response, meta.file);
        }
        if (result != CURLE_OK)
            failTransfer(f, result, errorText, meta.file, meta.url);
        if (!sink.started && have > 0) {
            // An empty 206 or 200 for a file we did not finish: not the
            // file the metadata described.
            throw HubError(Reason::Truncated,
                           QStringLiteral("The download of %1 of %2 was cut short; run it again "
                                          "to resume.")
                               .arg(meta.file, repo));
        }
        // Catches a transfer that libcurl considers complete but that brought fewer bytes than the
        // metadata promised. The file is kept, so the next run asks for the rest.
        if (sink.offset != meta.size)
            throw HubError(Reason::Truncated,
                           QStringLiteral("The download of %1 of %2 was cut short (%3 of %4 bytes); run it again to "
                                          "resume.")
                               .arg(meta.file, repo)
                               .arg(sink.offset)
                               .arg(meta.size));
    }
    if (QString::fromLatin1(hash.result().toHex()) != meta.etag) {
        // Wrong bytes can be anywhere in the file, so resuming it would fail the same way again.
        QFile::remove(incomplete);
        throw HubError(Reason::Checksum,
                       QStringLiteral("The downloaded %1 of %2 failed its checksum check; it was deleted, run the "
                                      "download again.")
                           .arg(meta.file, repo));
    }
    // The content must reach the disk before the name does: once renamed, a blob is reused on the
    // strength of its size alone and not hashed again.
    if (::fsync(fd.get()) != 0)
        throw localFailure(errno);
    // Both names are in the same folder, so the rename is atomic, and other tools see either no
    // blob or a complete one.
    if (::rename(name.constData(), QFile::encodeName(blobPath).constData()) != 0)
        throw localFailure(errno);
}

// Puts the file into the snapshot as a link to its blob, which has to be in place already. Calling
// it again for a file that is linked correctly changes nothing.
void Fetch::link(const FileMeta &meta)
{
    const QString repoDir = m_cache.repoDir(m_request.repo);
    const QString linkPath =
        QDir(repoDir).filePath(QStringLiteral("snapshots/") + meta.commit + QLatin1Char('/') + meta.file);
    if (!QDir().mkpath(QFileInfo(linkPath).absolutePath()))
        throw HubError(
            Reason::Local,
            QStringLiteral("Couldn't create the snapshot folder of %1 in %2.").arg(m_request.repo, m_cache.dir()));
    // Relative, so the cache still works when it is moved or mounted
    // elsewhere, as the hub's tools make theirs.
    QString target = QStringLiteral("../../blobs/") + meta.etag;
    // The target is relative to the link's own folder, so each subfolder needs one more step up:
    // "model.bin" gets "../../blobs/<etag>" and "onnx/model.bin" gets "../../../blobs/<etag>".
    for (qsizetype depth = meta.file.count(QLatin1Char('/')); depth > 0; --depth)
        target.prepend(QStringLiteral("../"));
    const QFileInfo existing(linkPath);
    // symLinkTarget() returns an absolute path, so the blob's path is made absolute for the
    // comparison.
    if (existing.isSymLink()
        && existing.symLinkTarget()
            == QFileInfo(QDir(repoDir).filePath(QStringLiteral("blobs/") + meta.etag)).absoluteFilePath())
        return;
    // Made beside and renamed over, so there is never a moment without a
    // link (an older one of another tool, or a dangling one).
    const QString temporary = linkPath + QStringLiteral(".tolka-link");
    // symlink() does not overwrite, so a leftover from an interrupted run has to go first.
    QFile::remove(temporary);
    const QByteArray targetName = QFile::encodeName(target);
    const QByteArray temporaryName = QFile::encodeName(temporary);
    if (::symlink(targetName.constData(), temporaryName.constData()) != 0
        || ::rename(temporaryName.constData(), QFile::encodeName(linkPath).constData()) != 0) {
        // Saved before QFile::remove(), which may change errno.
        const int error = errno;
        QFile::remove(temporary);
        throw HubError(error == ENOSPC ? Reason::DiskFull : Reason::Local,
                       QStringLiteral("Couldn't link %1 of %2 into the model cache: %3.")
                           .arg(meta.file, m_request.repo, systemError(error)));
    }
}

// Called after the last link, because HubCache::snapshot() starts from this ref: written earlier,
// it would point readers to a snapshot that is still being filled.
void Fetch::writeRef(const QString &commit)
{
    const QString refs = QDir(m_cache.repoDir(m_request.repo)).filePath(QStringLiteral("refs"));
    QDir().mkpath(refs);
    // QSaveFile writes beside and renames: a reader never sees half a ref.
    QSaveFile ref(QDir(refs).filePath(QStringLiteral("main")));
    // The text is Latin-1, one byte per character, so the byte count from write() can be compared
    // with commit.size(). The old ref stays in place until commit() succeeds.
    if (!ref.open(QIODevice::WriteOnly) || ref.write(commit.toLatin1()) != commit.size() || !ref.commit())
        throw HubError(
            Reason::Local,
            QStringLiteral("Couldn't record the installed commit of %1: %2.").arg(m_request.repo, ref.errorString()));
}

// Returns the path of the snapshot folder holding the requested files, or throws HubError. Names
// are checked before the cache or the network is used, as they become parts of paths and URLs.
QString Fetch::run()
{
    const QString &repo = m_request.repo;
    m_cache.folderName(repo); // throws for an invalid id
    if (m_request.files.isEmpty())
        throw HubError(Reason::InvalidName, QStringLiteral("No files of %1 were asked for.").arg(repo));
    for (const QString &file : m_request.files) {
        if (!isValidRepoFile(file))
            throw HubError(Reason::InvalidName, QStringLiteral("\"%1\" is not a file name inside a model.").arg(file));
    }

    // Offline, the cache has to hold every requested file. This comes before loadCurl(), so
    // libcurl need not be installed for it.
    if (m_config.offline) {
        if (const auto snapshot = m_cache.snapshot(repo, m_request.files))
            return *snapshot;
        throw HubError(Reason::NotInstalled, notInstalledMessage());
    }

    const Loaded<CurlFunctions> loaded = loadCurl();
    if (!loaded.functions)
        throw HubError(Reason::Local, QStringLiteral("Couldn't download %1: %2").arg(repo, loaded.problem));
    const CurlFunctions &f = *loaded.functions;

    QList<FileMeta> metas;
    try {
        // Only the first file is looked up under "main"; the rest are asked for under the commit
        // it gave. If main moves between two requests, the files still come from one commit.
        QString revision = QStringLiteral("main");
        for (const QString &file : m_request.files) {
            metas.append(metadata(f, revision, file));
            revision = metas.first().commit;
        }
    } catch (const HubError &error) {
        // As the hub's own tools do: unreachable, the cache's main serves.
        if (error.reason() == Reason::Network || error.reason() == Reason::Stalled) {
            // The fallback covers the metadata phase only, and only if the cache has every
            // requested file; otherwise the original error goes on. A blob download that fails
            // later is reported as it is.
            if (const auto snapshot = m_cache.snapshot(repo, m_request.files)) {
                qCInfo(hubLog, "the hub is unreachable; using the cached snapshot");
                return *snapshot;
            }
        }
        throw;
    }
    for (const FileMeta &meta : metas)
        m_total += meta.size;

    const QString repoDir = m_cache.repoDir(repo);
    const QString blobs = QDir(repoDir).filePath(QStringLiteral("blobs"));
    if (!QDir().mkpath(blobs))
        throw HubError(Reason::Local, QStringLiteral("Couldn't create the model cache in %1.").arg(m_cache.dir()));
    for (const FileMeta &meta : metas) {
        const QString blobPath = QDir(blobs).filePath(meta.etag);
        // size() is 0 for a missing file, so isFile() is needed to tell it from a cached blob of
        // size 0. A blob of the right size is taken as it is, without hashing it again.
        if (QFileInfo(blobPath).size() != meta.size || !QFileInfo(blobPath).isFile()) {
            // The lock is held for this block only. The check after it is repeated because the
            // wait may have been for the very download that produced this blob.
            const BlobLock lock(QDir(m_cache.dir())
                                    .filePath(QStringLiteral(".locks/") + HubCache::folderName(repo) + QLatin1Char('/')
                                              + meta.etag + QStringLiteral(".lock")),
                                m_cancel, [this] { failCancelled(); });
            // Another download may have finished it while we waited.
            if (QFileInfo(blobPath).size() != meta.size || !QFileInfo(blobPath).isFile())
                downloadBlob(f, meta, blobPath);
        } else {
            qCDebug(hubLog, "reusing a cached blob of %lld bytes", meta.size);
        }
        // Reused blobs count as well, so the last report equals m_total.
        m_done += meta.size;
        report(m_done);
        link(meta);
    }
    // Reached only when each file has its blob and its link; an exception before this leaves the
    // previous ref untouched.
    writeRef(metas.first().commit);
    return QDir(repoDir).filePath(QStringLiteral("snapshots/") + metas.first().commit);
}

// Reads a time in seconds, with the fallback for a variable that is unset, not a number, zero or
// negative.
long seconds(const QProcessEnvironment &environment, const char *name, long fallback)
{
    bool ok = false;
    const double value = environment.value(QString::fromLatin1(name)).toDouble(&ok);
    if (!ok || value <= 0)
        return fallback;
    // Fractions are cut off but never to 0, which could switch a timeout off: "0.5" gives 1 and
    // "2.9" gives 2. The upper end is 2147483, so that the value in milliseconds still fits an
    // int.
    return value > double(INT_MAX / 1000) ? INT_MAX / 1000 : std::max(1L, long(value));
}

} // namespace

DownloadOptions DownloadOptions::fromEnvironment(const QProcessEnvironment &environment)
{
    DownloadOptions options;
    // The default is turned into seconds to serve as the fallback, since seconds() works in whole
    // seconds.
    options.metadataTimeout = std::chrono::seconds(
        seconds(environment, "HF_HUB_ETAG_TIMEOUT",
                long(std::chrono::duration_cast<std::chrono::seconds>(options.metadataTimeout).count())));
    options.lowSpeedTime =
        std::chrono::seconds(seconds(environment, "HF_HUB_DOWNLOAD_TIMEOUT", long(options.lowSpeedTime.count())));
    return options;
}

HubDownloader::HubDownloader(HubConfig config, DownloadOptions options, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_options(options)
{ }

// Blocks until the download is over and calls progress on the calling thread; use download() where
// an event loop must keep running.
QString HubDownloader::fetch(const DownloadRequest &request, const Progress &progress, const CancelFlag &cancel) const
{
    return Fetch(m_config, m_options, request, progress, cancel).run();
}

namespace {

// The latest progress of a worker, delivered on the downloader's thread at
// most one event at a time.
struct ProgressRelay {
    Progress progress;
    std::atomic<qint64> done{0};
    std::atomic<qint64> total{0};
    // True while an event is queued that has not yet read the values. It bounds the queue to one
    // event however fast the worker reports.
    std::atomic_bool pending{false};
};

// Carries the result or the error out of the worker as a plain value. Thrown through QtConcurrent,
// an exception that is not a QException would arrive as QUnhandledException and lose its reason.
struct Outcome {
    QString snapshot;
    std::optional<HubError> error;
};

} // namespace

// Runs a Fetch on a pool thread and waits for it without blocking. The parameters are taken by
// value because a coroutine can outlive the caller's arguments.
QCoro::Task<QString> HubDownloader::download(DownloadRequest request, Progress progress, CancelFlag cancel)
{
    auto relay = std::make_shared<ProgressRelay>();
    relay->progress = std::move(progress);
    Progress onWorker;
    if (relay->progress) {
        onWorker = [relay, self = this](qint64 done, qint64 total) {
            // The values are stored before pending is tested, so an event already queued will
            // deliver these newer numbers. Intermediate ones may be skipped.
            relay->done = done;
            relay->total = total;
            if (relay->pending.exchange(true))
                return;
            QMetaObject::invokeMethod(
                self,
                [relay] {
                    // Cleared before the values are read: a report that comes in between queues
                    // another event, whereas clearing it afterwards could lose the last one.
                    relay->pending = false;
                    relay->progress(relay->done, relay->total);
                },
                Qt::QueuedConnection);
        };
    }
    // Started in a statement of its own: GCC 12 destroys a lambda
    // temporary twice when it is made inside a co_await expression.
    QFuture<Outcome> future = QtConcurrent::run([config = m_config, options = m_options, request = std::move(request),
                                                 onWorker = std::move(onWorker), cancel = std::move(cancel)] {
        Outcome result;
        try {
            result.snapshot = Fetch(config, options, request, onWorker, cancel).run();
        } catch (const HubError &error) {
            result.error = error;
        } catch (const std::exception &error) {
            result.error = HubError(Reason::Local, QString::fromUtf8(error.what()));
        }
        return result;
    });
    const Outcome outcome = co_await future;
    // Thrown again in the coroutine, so whoever awaits it gets the same HubError, with its reason,
    // as from fetch().
    if (outcome.error)
        throw *outcome.error;
    co_return outcome.snapshot;
}

} // namespace tolka::hfhub
