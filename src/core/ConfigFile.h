#pragma once

// Reads a small configuration file the user may have replaced with anything:
// a FIFO, a device or a directory would block a plain open() or read()
// forever, so the file is opened without blocking and read only when it is
// a regular file, up to a size no configuration file needs.

#include <QByteArray>
#include <QString>

namespace tolka {

struct ConfigFileRead {
    enum class Status {
        Read,
        Missing,
        // A FIFO, socket, device or directory in the file's place.
        NotRegularFile,
        TooLarge,
        // Opening or reading failed; error says why.
        Unreadable,
    };
    Status status = Status::Missing;
    QByteArray data;
    // For every status but Read and Missing, why the file was not read.
    QString error;

    bool ok() const { return status == Status::Read; }
};

inline constexpr qint64 defaultConfigFileLimit = 16 * 1024 * 1024;

ConfigFileRead readConfigFile(const QString &path, qint64 maximumSize = defaultConfigFileLimit);

} // namespace tolka
