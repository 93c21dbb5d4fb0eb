// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/ConfigFile.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolka {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

ConfigFileRead readConfigFile(const QString &path, qint64 maximumSize, ConfigFileContent content)
{
    ConfigFileRead result;
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO for reading waits for a writer otherwise.
    FileDescriptor file{::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0) {
        const int error = errno;
        // ENOTDIR: a file stands where a folder on the way should be, so
        // nothing can be at the path itself.
        if (error == ENOENT || error == ENOTDIR) {
            result.status = ConfigFileRead::Status::Missing;
            return result;
        }
        result.status = ConfigFileRead::Status::Unreadable;
        result.error = systemError(error);
        return result;
    }
    struct stat info { };
    if (::fstat(file.fd, &info) != 0) {
        result.status = ConfigFileRead::Status::Unreadable;
        result.error = systemError(errno);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.status = ConfigFileRead::Status::NotRegularFile;
        result.error = QStringLiteral("not a regular file");
        return result;
    }
    if (info.st_size > maximumSize) {
        result.status = ConfigFileRead::Status::TooLarge;
        result.error = QStringLiteral("larger than %1 bytes").arg(maximumSize);
        return result;
    }
    // A regular file never blocks, but it may grow while it is read.
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(file.fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            result.status = ConfigFileRead::Status::Unreadable;
            result.error = systemError(errno);
            return result;
        }
        if (count == 0)
            break;
        if (data.size() + count > maximumSize) {
            result.status = ConfigFileRead::Status::TooLarge;
            result.error = QStringLiteral("larger than %1 bytes").arg(maximumSize);
            return result;
        }
        data.append(buffer, count);
    }
    if (content == ConfigFileContent::Utf8Text) {
        // Stateless: a sequence cut short at the end is an error, not the
        // start of more bytes to come.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        const QString text = decoder.decode(data);
        if (decoder.hasError()) {
            result.status = ConfigFileRead::Status::NotText;
            result.error = QStringLiteral("not UTF-8 text");
            return result;
        }
    }
    result.status = ConfigFileRead::Status::Read;
    result.data = std::move(data);
    return result;
}

namespace {

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        written += count;
    }
    return true;
}

} // namespace

std::optional<QString> writePrivateCopy(const QString &target, const QByteArray &bytes, bool replaceEarlier)
{
    const QByteArray to = QFile::encodeName(target);
    // mkostemp and O_CREAT with 0600 both create the file private; the umask
    // can only narrow that.
    QByteArray name = replaceEarlier ? to + ".XXXXXX" : to;
    FileDescriptor file{replaceEarlier
                            ? ::mkostemp(name.data(), O_CLOEXEC)
                            : ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (file.fd < 0)
        return systemError(errno);
    auto failed = [&](int error) {
        ::unlink(name.constData());
        return systemError(error);
    };
    if (!writeAll(file.fd, bytes) || ::fsync(file.fd) != 0)
        return failed(errno);
    if (replaceEarlier && ::rename(name.constData(), to.constData()) != 0)
        return failed(errno);
    return std::nullopt;
}

std::optional<QString> moveAside(const QString &path, const QString &target, bool replaceEarlier)
{
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = QFile::encodeName(target);
    const int moved = replaceEarlier
        ? ::rename(from.constData(), to.constData())
        : ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (moved != 0)
        return errno == ENOENT ? std::nullopt : std::optional<QString>(systemError(errno));
    // What moved is whatever stood there: only a regular file (not a link,
    // whose mode is its target's) is narrowed, so a link to a device
    // changes nothing outside.
    FileDescriptor file{::open(to.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY)};
    struct stat info { };
    if (file.fd >= 0 && ::fstat(file.fd, &info) == 0 && S_ISREG(info.st_mode))
        ::fchmod(file.fd, S_IRUSR | S_IWUSR);
    return std::nullopt;
}

std::optional<QString> notReplaceable(const QString &path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT ? std::nullopt : std::optional<QString>(systemError(errno));
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("%1 is not a regular file").arg(path);
    return std::nullopt;
}

} // namespace tolka
