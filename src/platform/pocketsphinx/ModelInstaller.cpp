#include "platform/pocketsphinx/ModelInstaller.h"

#include "core/Logging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tolka {

namespace {

struct CurlCleanup {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct ArchiveReadFree {
    void operator()(archive *handle) const { archive_read_free(handle); }
};
struct ArchiveWriteFree {
    void operator()(archive *handle) const { archive_write_free(handle); }
};

QString archiveError(archive *handle)
{
    const char *text = archive_error_string(handle);
    return text ? QString::fromUtf8(text) : QStringLiteral("unknown error");
}

struct DownloadSink {
    QFile *file;
    QCryptographicHash *hash;
    qint64 expected;
    qint64 received = 0;
    bool tooLarge = false;
    bool writeFailed = false;
};

size_t writeChunk(char *data, size_t size, size_t count, void *userData)
{
    auto *sink = static_cast<DownloadSink *>(userData);
    const qint64 length = qint64(size * count);
    if (sink->received + length > sink->expected) {
        // More than the catalog promised: not the archive we want.
        sink->tooLarge = true;
        return 0;
    }
    if (sink->file->write(data, length) != length) {
        sink->writeFailed = true;
        return 0;
    }
    sink->hash->addData(QByteArrayView(data, length));
    sink->received += length;
    return size_t(length);
}

// Only plain files and directories are unpacked, each below the directory,
// with ordinary permissions: a model has no use for links or devices, and
// an archive must not write outside its directory.
void unpack(const QString &archivePath, const QString &directory)
{
    std::unique_ptr<archive, ArchiveReadFree> reader(archive_read_new());
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_gnutar(reader.get());
    archive_read_support_format_zip(reader.get());
    std::unique_ptr<archive, ArchiveWriteFree> writer(archive_write_disk_new());
    // Entry names are checked below and then joined to the directory, so
    // the absolute-path guard would refuse our own prefix.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    const QByteArray path = QFile::encodeName(archivePath);
    if (archive_read_open_filename(reader.get(), path.constData(), 1 << 16) != ARCHIVE_OK)
        throw ModelInstallError(QStringLiteral("Couldn't unpack the speech model: ") + archiveError(reader.get()));

    const QDir root(QDir::cleanPath(directory));
    archive_entry *entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            throw ModelInstallError(QStringLiteral("Couldn't unpack the speech model: ")
                                    + archiveError(reader.get()));
        const QString name = QString::fromUtf8(archive_entry_pathname_utf8(entry) ? archive_entry_pathname_utf8(entry)
                                                                                    : archive_entry_pathname(entry));
        const auto type = archive_entry_filetype(entry);
        if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry) || name.isEmpty()
            || QDir::isAbsolutePath(name) || name.split(QLatin1Char('/')).contains(QLatin1String("..")))
            throw ModelInstallError(QStringLiteral("Couldn't unpack the speech model: unexpected entry ") + name);
        const QByteArray destination = QFile::encodeName(root.filePath(name));
        archive_entry_set_pathname(entry, destination.constData());
        archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : 0644);
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            throw ModelInstallError(QStringLiteral("Couldn't unpack the speech model: ")
                                    + archiveError(writer.get()));
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (read == ARCHIVE_EOF)
                break;
            if (read < ARCHIVE_WARN)
                throw ModelInstallError(QStringLiteral("Couldn't unpack the speech model: ")
                                        + archiveError(reader.get()));
            if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
                throw ModelInstallError(QStringLiteral("Couldn't unpack the speech model: ")
                                        + archiveError(writer.get()));
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            throw ModelInstallError(QStringLiteral("Couldn't unpack the speech model: ")
                                    + archiveError(writer.get()));
    }
    archive_write_close(writer.get());
}

// Archives usually hold one top directory; the model is that directory.
QString modelRoot(const QString &unpacked, const ModelInventory::ModelCheck &isModelDirectory)
{
    if (isModelDirectory(unpacked))
        return unpacked;
    const QDir directory(unpacked);
    const QFileInfoList entries = directory.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (entries.size() == 1 && entries.first().isDir() && isModelDirectory(entries.first().absoluteFilePath()))
        return entries.first().absoluteFilePath();
    throw ModelInstallError(QStringLiteral("The downloaded archive holds no speech model."));
}

} // namespace

void ModelInstaller::download(const ModelCatalogEntry &entry, const QString &path) const
{
    static std::once_flag initialized;
    std::call_once(initialized, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw ModelInstallError(QStringLiteral("Couldn't install the speech model: ") + file.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    DownloadSink sink{&file, &hash, entry.size};

    std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
    if (!curl)
        throw ModelInstallError(QStringLiteral("Couldn't download the speech model: no HTTP client"));
    char errorText[CURL_ERROR_SIZE] = {};
    const QByteArray url = entry.url.toEncoded();
    CURL *handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(m_options.connectTimeout.count()));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, long(std::max<qint64>(1, m_options.stallTimeout.count() / 1000)));
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeChunk);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "tolka/" TOLKA_VERSION);

    const CURLcode result = curl_easy_perform(handle);
    file.close();
    if (sink.tooLarge)
        throw ModelInstallError(QStringLiteral("The downloaded speech model is larger than the catalog says."));
    if (sink.writeFailed)
        throw ModelInstallError(QStringLiteral("Couldn't install the speech model: ") + file.errorString());
    if (result != CURLE_OK) {
        const QString reason = errorText[0] ? QString::fromUtf8(errorText) : QString::fromUtf8(curl_easy_strerror(result));
        throw ModelInstallError(QStringLiteral("Couldn't download the speech model: ") + reason);
    }
    if (sink.received != entry.size)
        throw ModelInstallError(QStringLiteral("The downloaded speech model is incomplete: %1 of %2 bytes.")
                                    .arg(sink.received)
                                    .arg(entry.size));
    if (hash.result().toHex() != entry.sha256)
        throw ModelInstallError(QStringLiteral("The downloaded speech model failed its checksum check."));
}

void ModelInstaller::install(const ModelCatalogEntry &entry, const QString &target,
                             const ModelInventory::ModelCheck &isModelDirectory) const
{
    const QFileInfo targetInfo(target);
    const QString parent = targetInfo.absolutePath();
    if (!QDir().mkpath(parent))
        throw ModelInstallError(QStringLiteral("Couldn't install the speech model: cannot create ") + parent);
    // Beside the target, so the final rename stays on one file system.
    QTemporaryDir staging(QDir(parent).filePath(QStringLiteral(".install-") + targetInfo.fileName()
                                                + QStringLiteral("-XXXXXX")));
    if (!staging.isValid())
        throw ModelInstallError(QStringLiteral("Couldn't install the speech model: ") + staging.errorString());

    const QString archivePath = staging.filePath(QStringLiteral("download"));
    download(entry, archivePath);
    const QString unpacked = staging.filePath(QStringLiteral("unpacked"));
    QDir().mkpath(unpacked);
    unpack(archivePath, unpacked);
    QFile::remove(archivePath);
    const QString root = modelRoot(unpacked, isModelDirectory);

    // An incomplete directory at the target (not a model, or the caller
    // would not install) moves aside first and goes with the staging area.
    const QString previous = staging.filePath(QStringLiteral("previous"));
    const bool hadPrevious = targetInfo.exists();
    if (hadPrevious && !QDir().rename(target, previous))
        throw ModelInstallError(QStringLiteral("Couldn't install the speech model: cannot replace ") + target);
    if (!QDir().rename(root, target)) {
        if (hadPrevious)
            QDir().rename(previous, target);
        throw ModelInstallError(QStringLiteral("Couldn't install the speech model: cannot create ") + target);
    }
    qCDebug(speechLog, "installed the speech model for %s", qUtf8Printable(entry.locale));
}

} // namespace tolka
