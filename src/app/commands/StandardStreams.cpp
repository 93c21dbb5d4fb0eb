// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/commands/StandardStreams.h"

#include <QStringDecoder>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tolka::app {

namespace {

// Keeps descriptors 0 to 2 occupied and turns failed reads and writes on them into messages.
// claimStandardStreams notes in closedAtStart which streams were closed, and the read, write and
// flush functions look there first, because the /dev/null put in their place would read as empty
// input and swallow output without an error. The claim therefore has to run before any of the
// others.
bool closedAtStart[3] = {false, false, false};

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

void claimStandardStreams()
{
    // Going upwards matters: the lower descriptors are filled by then, so the lowest free one is
    // fd itself.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // F_GETFD only queries the descriptor, and EBADF is the one error that means it is not
        // open.
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        closedAtStart[fd] = true;
        // open() takes the lowest free descriptor, which is this one.
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

void reportBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}

std::optional<QByteArray> readStandardInput(QString *error)
{
    if (closedAtStart[STDIN_FILENO]) {
        *error = QStringLiteral("cannot read standard input: it is closed");
        return std::nullopt;
    }
    QByteArray bytes;
    char chunk[65536];
    // Runs until read returns 0, the end of the input. A read interrupted by a signal is repeated;
    // any other error drops what was read so far.
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got > 0) {
            bytes.append(chunk, got);
        } else if (got == 0) {
            return bytes;
        } else if (errno != EINTR) {
            *error = QStringLiteral("cannot read standard input: %1").arg(errnoText(errno));
            return std::nullopt;
        }
    }
}

bool writeStandardOutput(const QByteArray &bytes, QString *error)
{
    if (closedAtStart[STDOUT_FILENO]) {
        *error = QStringLiteral("cannot write standard output: it is closed");
        return false;
    }
    // The count is ignored on purpose: a short write sets the stream's error flag, which the flush
    // checks.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    return flushStandardOutput(error);
}

bool flushStandardOutput(QString *error)
{
    if (closedAtStart[STDOUT_FILENO]) {
        *error = QStringLiteral("cannot write standard output: it is closed");
        return false;
    }
    // stdio keeps the first failure in the stream's error flag, but not its
    // errno; the flush repeats a failing write and sets it again.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout))
        return true;
    *error = QStringLiteral("cannot write standard output: %1")
                 .arg(errno ? errnoText(errno) : QStringLiteral("a write failed"));
    return false;
}

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end of the bytes an error, instead of holding it
    // back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace tolka::app
