// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/pocketsphinx/ModelInstaller.h"

#include "core/UniqueFd.h"
#include "platform/pocketsphinx/PocketSphinxLog.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/dynamic/ArchiveLibrary.h"
#include "platform/dynamic/CurlLibrary.h"
#include "core/PrintableText.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tolka {

namespace {

// Fetches a model archive with libcurl, unpacks it with libarchive and moves the model directory
// inside it to its target. install drives the steps in a hidden staging directory: download checks
// size and hash, unpack writes the files, modelRoot finds the model among them, and only then is
// the target touched. A step that fails throws ModelInstallError, and unwinding removes the
// staging directory. Both libraries are called through tables of functions loaded at run time.
// removeStaleStaging takes apart the directory names install builds, so the two must agree on
// their form.
const QString stagingPrefix = QStringLiteral(".install-");

QString archiveError(const ArchiveFunctions &libarchive, archive *handle)
{
    // The text can quote names from the archive, so it goes through printableText before it
    // reaches a message.
    const char *text = libarchive.error_string(handle);
    return text ? printableText(QString::fromUtf8(text)) : QStringLiteral("unknown error");
}

// Shared by download and writeChunk, which libcurl calls with a pointer to it. The file and hash
// are download's own locals, so the sink is valid only during that call. The two flags keep the
// reason for a stop, which libcurl would report only as a failed write.
struct DownloadSink {
    QFile *file;
    QCryptographicHash *hash;
    qint64 expected;
    qint64 received = 0;
    bool tooLarge = false;
    bool writeFailed = false;
};

// libcurl goes on only if the number returned equals the number of bytes it handed over; returning
// 0 for a chunk with data ends the transfer.
size_t writeChunk(char *data, size_t size, size_t count, void *userData)
{
    auto *sink = static_cast<DownloadSink *>(userData);
    const qint64 length = qint64(size * count);
    // Tested before writing, so the file never grows past the expected size: with 900 of 1000
    // bytes received, a chunk of 100 is taken and one of 101 refused.
    if (sink->received + length > sink->expected) {
        // More than the catalog promised: not the archive we want.
        sink->tooLarge = true;
        return 0;
    }
    if (sink->file->write(data, length) != length) {
        sink->writeFailed = true;
        return 0;
    }
    // Hashing the bytes as they arrive saves reading the whole archive again afterwards.
    sink->hash->addData(QByteArrayView(data, length));
    sink->received += length;
    return size_t(length);
}

[[noreturn]] void unpackFailure(const QString &reason)
{
    throw ModelInstallError(QStringLiteral("Couldn't unpack the speech model: ") + reason);
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The directory below root at the given components, made as needed. Each
// component is opened relative to the one before and never through a
// symbolic link, so nothing the archive names can lead outside root, while
// root itself may sit anywhere (a symlinked home or data directory).
UniqueFd openDirectory(int root, const QStringList &components)
{
    // A duplicate, so the caller owns the result and can close it while root stays open. With no
    // components this duplicate of root is what comes back.
    UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (const QString &component : components) {
        const QByteArray name = QFile::encodeName(component);
        // An existing name is expected, since many entries share a directory. Whether it really is
        // a directory shows only when it is opened below.
        if (::mkdirat(current.get(), name.constData(), 0755) != 0 && errno != EEXIST)
            unpackFailure(systemError());
        // For "en/hmm" this opens en below root, then hmm below en. O_DIRECTORY refuses a plain
        // file in the way and O_NOFOLLOW a symbolic link.
        UniqueFd next(::openat(current.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.isValid())
            unpackFailure(QStringLiteral("unexpected entry ") + component);
        current = std::move(next);
    }
    return current;
}

// An entry's name as path components; nothing for a name that could leave
// the directory.
std::optional<QStringList> entryComponents(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return std::nullopt;
    QStringList components;
    // "./en//mdef" gives "en" and "mdef". "./" gives an empty list, meaning the directory itself,
    // which unpack accepts for a directory but not for a file.
    for (const QString &component : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Refused even where the path would end up inside again, as in "en/../fr".
        if (component == QLatin1String(".."))
            return std::nullopt;
        if (component != QLatin1String("."))
            components.append(component);
    }
    return components;
}

// A model is a dozen files or so; a folder costs an inode and a directory
// block without a byte counted against the size bound.
constexpr int maximumArchiveEntries = 1000;

// Only plain files and directories are unpacked, each below the directory,
// with ordinary permissions, at most limit bytes and maximumArchiveEntries
// entries in all: a model has no use for links or devices, an archive must
// not write outside its directory, and a small archive must not fill the
// disk, with bytes or with empty folders.
void unpack(const QString &archivePath, int directory, qint64 limit)
{
    const Loaded<ArchiveFunctions> loaded = loadArchive();
    if (!loaded.functions)
        unpackFailure(loaded.problem);
    const ArchiveFunctions &libarchive = *loaded.functions;
    // Declared after loaded, so the reader is freed first, through the table it came from.
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(libarchive.read_new(), libarchive.read_free);
    if (!reader)
        unpackFailure(QStringLiteral("out of memory"));
    // Any compression libarchive knows is accepted, but only tar and zip as the archive format.
    libarchive.read_support_filter_all(reader.get());
    libarchive.read_support_format_tar(reader.get());
    libarchive.read_support_format_gnutar(reader.get());
    libarchive.read_support_format_zip(reader.get());

    const QByteArray path = QFile::encodeName(archivePath);
    if (libarchive.read_open_filename(reader.get(), path.constData(), 1 << 16) != ARCHIVE_OK)
        unpackFailure(archiveError(libarchive, reader.get()));

    // A total over the whole archive, so many small files meet the same limit as one large one.
    qint64 unpacked = 0;
    int entries = 0;
    archive_entry *entry = nullptr;
    for (;;) {
        const int status = libarchive.read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // Each header counts, directories too: the 1000th entry is still unpacked and the 1001st
        // ends the installation.
        if (++entries > maximumArchiveEntries)
            throw ModelInstallError(
                QStringLiteral("The speech model's archive holds more than %1 entries, more than a model has.")
                    .arg(maximumArchiveEntries));
        // libarchive's codes fall as they get worse, so this stops at failed and fatal results,
        // while an entry with a mere warning is still unpacked.
        if (status < ARCHIVE_WARN)
            unpackFailure(archiveError(libarchive, reader.get()));
        // The UTF-8 form is missing when the stored name can't be converted; the raw name is used
        // then. If that is missing too, the name is empty and entryComponents refuses it.
        const char *utf8Name = libarchive.entry_pathname_utf8(entry);
        const QString name = QString::fromUtf8(utf8Name ? utf8Name : libarchive.entry_pathname(entry));
        const auto type = libarchive.entry_filetype(entry);
        const auto components = entryComponents(name);
        // Hard links are asked about separately because the file type alone doesn't reveal them.
        // The test for missing components must come before the one that looks inside them.
        if ((type != AE_IFREG && type != AE_IFDIR) || libarchive.entry_hardlink(entry) || !components
            || (type == AE_IFREG && components->isEmpty()))
            unpackFailure(QStringLiteral("unexpected entry ") + printableText(name));
        if (type == AE_IFDIR) {
            // Called for making the directories; the descriptor it returns isn't needed.
            openDirectory(directory, *components);
            continue;
        }
        // For "en/mdef" this opens en and leaves mdef as the file's name. A file at the top has no
        // parent components and lands in the directory itself. Parents are made here even if the
        // archive has no entries for them.
        const UniqueFd parent = openDirectory(directory, components->mid(0, components->size() - 1));
        const QByteArray leaf = QFile::encodeName(components->last());
        // O_EXCL: an archive that names one file twice is not a model.
        const UniqueFd file(
            ::openat(parent.get(), leaf.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!file.isValid())
            unpackFailure(QStringLiteral("unexpected entry ") + printableText(name) + QStringLiteral(": ")
                          + systemError());
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            // Data comes in blocks that carry their own offset, because a sparse file leaves out
            // its gaps.
            const int read = libarchive.read_data_block(reader.get(), &block, &size, &offset);
            if (read == ARCHIVE_EOF)
                break;
            if (read < ARCHIVE_WARN)
                unpackFailure(archiveError(libarchive, reader.get()));
            unpacked += qint64(size);
            // The total bounds the bytes written, the offset how long a sparse file can claim to
            // be. The subtraction avoids overflow in offset + size, and can't go below zero
            // because the total was tested first. With a limit of 100 and a block of 30, offset 70
            // passes and 71 doesn't.
            if (unpacked > limit || offset < 0 || offset > limit - qint64(size))
                throw ModelInstallError(
                    QStringLiteral("The speech model unpacks to more than %1 bytes, more than the catalog allows.")
                        .arg(limit));
            const char *data = static_cast<const char *>(block);
            size_t written = 0;
            // pwrite may take only part of a block. If it writes 4 of 10 bytes, the next round
            // writes the other 6, starting 4 further on in both the block and the file.
            while (written < size) {
                const ssize_t count =
                    ::pwrite(file.get(), data + written, size - written, offset + la_int64_t(written));
                if (count < 0 && errno == EINTR)
                    continue;
                // Zero counts as a failure too, since the loop would otherwise never end.
                if (count <= 0)
                    throw ModelInstallError(QStringLiteral("Couldn't install the speech model: ") + systemError());
                written += size_t(count);
            }
        }
    }
}

// Archives usually hold one top directory; the model is that directory.
QString modelRoot(const QString &unpacked, const ModelInventory::ModelCheck &isModelDirectory)
{
    // Tried first for archives that hold the model's files with no directory around them.
    if (isModelDirectory(unpacked))
        return unpacked;
    const QDir directory(unpacked);
    // Hidden entries count, so a directory with a hidden file beside it is two entries and is
    // refused. Only this one level is searched.
    const QFileInfoList entries = directory.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (entries.size() == 1 && entries.first().isDir() && isModelDirectory(entries.first().absoluteFilePath()))
        return entries.first().absoluteFilePath();
    throw ModelInstallError(QStringLiteral("The downloaded archive holds no speech model."));
}

} // namespace

void ModelInstaller::download(const ModelCatalogEntry &entry, const QString &path) const
{
    // Returns only when the file at path has the size and SHA-256 the catalog gives; every other
    // outcome throws. The file may then hold part of the archive, which goes with the staging
    // directory.
    const Loaded<CurlFunctions> loaded = loadCurl();
    if (!loaded.functions)
        throw ModelInstallError(QStringLiteral("Couldn't download the speech model: ") + loaded.problem);
    const CurlFunctions &libcurl = *loaded.functions;

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw ModelInstallError(QStringLiteral("Couldn't install the speech model: ") + file.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    DownloadSink sink{&file, &hash, entry.size};

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(libcurl.easy_init(), libcurl.easy_cleanup);
    if (!curl)
        throw ModelInstallError(QStringLiteral("Couldn't download the speech model: no HTTP client"));
    char errorText[CURL_ERROR_SIZE] = {};
    const QByteArray url = entry.url.toEncoded();
    CURL *handle = curl.get();
    libcurl.easy_setopt(handle, CURLOPT_URL, url.constData());
    libcurl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same protocols as the first address, so a server can't send the
    // transfer on to file: or another scheme.
    libcurl.easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    libcurl.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    libcurl.easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    // Without this an error page, such as that of a 404, would be written to the file as if it
    // were the archive.
    libcurl.easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals for its timeouts, which would disturb a process with
    // several threads.
    libcurl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    libcurl.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(m_options.connectTimeout.count()));
    // Together with the time below, this gives up once less than a byte a second arrives for that
    // long. There is no limit on the whole transfer, so a slow one that keeps moving may finish.
    libcurl.easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl counts in whole seconds here: 30000 ms becomes 30. 500 ms would become 0, which
    // turns the check off, so the least is 1.
    libcurl.easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                        long(std::max<qint64>(1, m_options.stallTimeout.count() / 1000)));
    libcurl.easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    libcurl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeChunk);
    libcurl.easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    libcurl.easy_setopt(handle, CURLOPT_USERAGENT, "tolka/" TOLKA_VERSION);

    const CURLcode result = libcurl.easy_perform(handle);
    file.close();
    // The sink's flag is looked at before result, which for a refused chunk says only that writing
    // failed.
    if (sink.tooLarge)
        throw ModelInstallError(QStringLiteral("The downloaded speech model is larger than the catalog says."));
    if (sink.writeFailed)
        throw ModelInstallError(QStringLiteral("Couldn't install the speech model: ") + file.errorString());
    if (result != CURLE_OK) {
        // The buffer holds more detail than the code's general text but can be empty. Either may
        // reach the user, hence printableText.
        const QString reason = printableText(errorText[0] ? QString::fromUtf8(errorText)
                                                          : QString::fromUtf8(libcurl.easy_strerror(result)));
        throw ModelInstallError(QStringLiteral("Couldn't download the speech model: ") + reason);
    }
    // Only a short file can fail here, as writeChunk has already refused a longer one.
    if (sink.received != entry.size)
        throw ModelInstallError(QStringLiteral("The downloaded speech model is incomplete: %1 of %2 bytes.")
                                    .arg(sink.received)
                                    .arg(entry.size));
    // toHex gives lower-case digits, so the catalog's checksum has to be written that way too.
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
    // Done before this run makes its own staging directory, so space held by interrupted ones is
    // free for the download.
    removeStaleStaging(parent);
    // Beside the target, so the final rename stays on one file system; the
    // process id tells a later run whether the installation still runs.
    QTemporaryDir staging(QDir(parent).filePath(stagingPrefix + targetInfo.fileName() + QLatin1Char('-')
                                                + QString::number(QCoreApplication::applicationPid())
                                                + QStringLiteral("-XXXXXX")));
    // From here on the directory is removed when staging goes out of scope, after success as well
    // as after an exception.
    if (!staging.isValid())
        throw ModelInstallError(QStringLiteral("Couldn't install the speech model: ") + staging.errorString());

    // Before the download, which may be large, rather than after it.
    if (const Loaded<ArchiveFunctions> libarchive = loadArchive(); !libarchive.functions)
        throw ModelInstallError(QStringLiteral("Couldn't install the speech model: ") + libarchive.problem);
    const QString archivePath = staging.filePath(QStringLiteral("download"));
    download(entry, archivePath);
    const QString unpacked = staging.filePath(QStringLiteral("unpacked"));
    if (!QDir().mkpath(unpacked))
        throw ModelInstallError(QStringLiteral("Couldn't install the speech model: cannot create ") + unpacked);
    {
        const QByteArray unpackedName = QFile::encodeName(unpacked);
        const UniqueFd directory(::open(unpackedName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!directory.isValid())
            throw ModelInstallError(QStringLiteral("Couldn't install the speech model: ") + systemError());
        // The catalog's own limit counts when it is positive; otherwise the archive's size times a
        // fixed ratio bounds what it may unpack to.
        unpack(archivePath, directory.get(),
               entry.maximumUnpackedSize > 0 ? entry.maximumUnpackedSize
                                             : entry.size * ModelCatalogEntry::defaultUnpackRatio);
    }
    // Nothing reads the archive again, so its space is given back now.
    QFile::remove(archivePath);
    // Throws if there is no model, and must do so before the target is moved, so a useless archive
    // leaves what is there untouched.
    const QString root = modelRoot(unpacked, isModelDirectory);

    // Whatever is at the target is not a model Tolka can use (or it would
    // not install), but it may be the user's own files: it moves aside to a
    // dated backup and is never deleted.
    std::optional<QString> backup;
    // exists() follows links and is false for one that leads nowhere, yet such a link still
    // occupies the name, so it is asked about separately.
    if (targetInfo.exists() || targetInfo.isSymLink()) {
        backup = backupPath(target);
        if (!QDir().rename(target, *backup))
            throw ModelInstallError(QStringLiteral("Couldn't install the speech model: cannot move ") + target
                                    + QStringLiteral(" aside"));
        qCWarning(pocketSphinxLog, "moved what was at %s to %s", qUtf8Printable(target), qUtf8Printable(*backup));
    }
    // root is either the unpacked directory or the single one inside it; what remains around it
    // goes with staging.
    if (!QDir().rename(root, target)) {
        // Puts the user's files back under their old name, so a failure here doesn't leave the
        // target empty.
        if (backup)
            QDir().rename(*backup, target);
        throw ModelInstallError(QStringLiteral("Couldn't install the speech model: cannot create ") + target);
    }
    qCDebug(pocketSphinxLog, "installed the speech model for %s", qUtf8Printable(entry.locale));
}

QString ModelInstaller::backupPath(const QString &target)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString candidate = target + QStringLiteral(".backup-") + stamp;
    // A second backup within the same second gets "-2" after the time, the next "-3". Dangling
    // links count as taken names too.
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
        candidate = target + QStringLiteral(".backup-") + stamp + QLatin1Char('-') + QString::number(n);
    return candidate;
}

void ModelInstaller::removeStaleStaging(const QString &modelsRoot)
{
    const QDir root(modelsRoot);
    // The names begin with a dot, so they are listed only with QDir::Hidden. Symbolic links are
    // left out, so only real directories are ever removed.
    const QFileInfoList entries =
        root.entryInfoList({stagingPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &info : entries) {
        // .install-<locale>-<pid>-XXXXXX
        const QStringList parts = info.fileName().split(QLatin1Char('-'));
        bool isNumber = false;
        // Counted from the end because the target's name may hold hyphens itself:
        // ".install-en-us-4321-AbCdEf" splits into five parts, and the fourth, 4321, is the
        // process id.
        const qint64 pid = parts.size() >= 3 ? parts.at(parts.size() - 2).toLongLong(&isNumber) : 0;
        bool stale;
        // kill gives zero and negative ids other meanings, and a number too large for pid_t would
        // change in the cast. Signal 0 sends nothing and only asks whether the process exists;
        // ESRCH alone counts as gone, so a process of another user keeps its directory. This
        // process's own directories stay as well.
        if (isNumber && pid > 0 && pid <= std::numeric_limits<pid_t>::max())
            stale = pid != QCoreApplication::applicationPid() && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
        else
            // An older layout without the process id: stale once a day old.
            stale = info.lastModified().secsTo(QDateTime::currentDateTime()) > 24 * 3600;
        if (stale) {
            qCDebug(pocketSphinxLog, "removing an interrupted installation");
            QDir(info.absoluteFilePath()).removeRecursively();
        }
    }
}

} // namespace tolka
