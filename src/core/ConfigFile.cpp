#include "core/ConfigFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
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

ConfigFileRead readConfigFile(const QString &path, qint64 maximumSize)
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
    struct stat info {};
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
    result.status = ConfigFileRead::Status::Read;
    result.data = std::move(data);
    return result;
}

} // namespace tolka
