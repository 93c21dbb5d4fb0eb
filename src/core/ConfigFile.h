// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Reads a small file of ours (settings, history, saved state, metadata) that
// the user, or anything else, may have replaced with anything: a FIFO, a
// device or a directory would block a plain open() or read() forever, and a
// link to /dev/zero never ends, so the file is opened without blocking and
// read only when what was opened is a regular file, up to a size no such
// file needs. A symbolic link to a regular file is read like the file: users
// keep their configuration in dotfile repositories.
//
// A file that cannot be used is kept aside before it is replaced, never
// overwritten unseen: writePrivateCopy() and moveAside() make that copy,
// readable by its owner alone from the moment it exists, since it holds
// what the original held (dictionary words, dictated text).

#include <QByteArray>
#include <QString>

#include <optional>

namespace tolka {

struct ConfigFileRead {
    enum class Status {
        Read,
        Missing,
        // A FIFO, socket, device or directory in the file's place.
        NotRegularFile,
        TooLarge,
        // Text was asked for and the bytes are not UTF-8.
        NotText,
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

enum class ConfigFileContent {
    Bytes,
    // UTF-8 text: anything else is NotText, so a JSON parser or a line
    // reader never guesses at another encoding.
    Utf8Text,
};

ConfigFileRead readConfigFile(const QString &path, qint64 maximumSize = defaultConfigFileLimit,
                              ConfigFileContent content = ConfigFileContent::Bytes);

// Writes bytes to target, a file created with mode 0600 (never widened and
// narrowed afterwards). replaceEarlier: an existing target is replaced
// atomically; otherwise an existing target (or a link there) is left alone
// and reported. Nothing, or why it failed; a failed copy leaves no file.
std::optional<QString> writePrivateCopy(const QString &target, const QByteArray &bytes, bool replaceEarlier);

// Renames path to target, for a file that cannot be copied because it
// cannot be read (a FIFO, a device, one too large). replaceEarlier as for
// writePrivateCopy. A regular file moved there is made private. Nothing, or
// why it failed; a path that is gone meanwhile is no failure.
std::optional<QString> moveAside(const QString &path, const QString &target, bool replaceEarlier);

// Why a file written to path must not replace what is there: a FIFO, a
// device or a directory (directly or through a link), which an atomic
// rename would silently throw away. Nothing when path is missing or a
// regular file.
std::optional<QString> notReplaceable(const QString &path);

} // namespace tolka
