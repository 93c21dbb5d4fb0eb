// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Puts something that is not what it seems where a file of ours belongs: a
// FIFO nobody writes to, a link to /dev/zero, a link loop, a file too large,
// bytes that are not UTF-8, JSON cut short. And runs the code under test on
// a thread of its own with a watchdog, so a regression that blocks in
// open() or read() fails the test instead of stalling the suite (the thread
// is left behind; a blocked open() cannot be interrupted).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace tolka::test {

enum class OddFile {
    Regular,
    Fifo,
    LinkToDevZero,
    LinkLoop,
    Oversized,
    NotUtf8,
    TruncatedJson,
};

// Creates kind at path (its folder too); `contents` is the regular file's.
// Oversized holds `oversizedBytes` spaces, written sparse so the test stays
// cheap. False when it could not be made.
inline bool makeOddFile(const QString &path, OddFile kind, const QByteArray &contents = {},
                        qint64 oversizedBytes = 17 * 1024 * 1024)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    auto write = [&](const QByteArray &bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    switch (kind) {
    case OddFile::Regular:
        return write(contents);
    case OddFile::Fifo:
        return ::mkfifo(name.constData(), 0600) == 0;
    case OddFile::LinkToDevZero:
        return ::symlink("/dev/zero", name.constData()) == 0;
    case OddFile::LinkLoop:
        return ::symlink(name.constData(), name.constData()) == 0;
    case OddFile::Oversized: {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.resize(oversizedBytes);
    }
    case OddFile::NotUtf8:
        return write(QByteArray("[{\"text\": \"caf\xe9\"}]"));
    case OddFile::TruncatedJson:
        return write(
            QByteArray("[{\"landed\":true,\"text\":\"precious one\",\"time\":\"2027-01-01T10:00:00\"},"
                       "{\"landed\":true,\"text\":\"two\",\"ti"));
    }
    return false;
}

// Runs work on its own thread; its result, or nothing when it did not
// finish within the bound.
template <typename T>
std::optional<T> finishesWithin(std::function<T()> work, int milliseconds = 10000)
{
    struct Shared {
        std::mutex mutex;
        std::optional<T> result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)] {
        T value = work();
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(value);
    }).detach();
    auto done = [&] {
        std::lock_guard lock(shared->mutex);
        return shared->result.has_value();
    };
    if (!QTest::qWaitFor(done, milliseconds))
        return std::nullopt;
    std::lock_guard lock(shared->mutex);
    return shared->result;
}

inline unsigned fileMode(const QString &path)
{
    struct stat info { };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return unsigned(info.st_mode & 07777);
}

} // namespace tolka::test
