// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/wayland/WaylandPipes.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace tolka::wayland {

// Creates pipes and serves either end from the Qt event loop, one class gathering bytes until end
// of file, the other pushing a byte array out. In both, a socket notifier calls a method that
// loops until the pipe would block, while a single-shot timer bounds the whole transfer, not the
// gap between chunks. Every ending goes through finish(), which acts only once and lets go of
// timer, notifier and descriptor before it emits finished().
bool makeReadPipe(UniqueFd *readEnd, UniqueFd *writeEnd)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd->reset(fds[0]);
    // The reader sees end of file only when every copy of the write end is closed, so the caller
    // must close its own after passing it on.
    writeEnd->reset(fds[1]);
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    return true;
}

PipeReader::PipeReader(UniqueFd readEnd, std::chrono::milliseconds bound, qsizetype sizeLimit, QObject *parent)
    : QObject(parent), m_fd(std::move(readEnd)), m_sizeLimit(sizeLimit)
{
    m_notifier = std::make_unique<QSocketNotifier>(m_fd.get(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &PipeReader::readAvailable);
    m_bound.setSingleShot(true);
    m_bound.setTimerType(Qt::PreciseTimer);
    connect(&m_bound, &QTimer::timeout, this, [this] { finish(Outcome::TimedOut); });
    m_bound.start(bound);
}

PipeReader::~PipeReader() = default;

void PipeReader::readAvailable()
{
    char buffer[65536];
    // Drains the pipe until read() reports EAGAIN. This relies on the descriptor being
    // non-blocking already, as makeReadPipe() leaves it; the constructor does not set that.
    for (;;) {
        const ssize_t got = ::read(m_fd.get(), buffer, sizeof buffer);
        if (got > 0) {
            // Tested before appending, so the data never exceeds the limit. With a limit of 100
            // and 60 bytes held, a chunk of 40 is kept, while one of 50 is dropped whole and ends
            // the read.
            if (m_data.size() + got > m_sizeLimit) {
                finish(Outcome::TooLarge);
                return;
            }
            m_data.append(buffer, got);
            continue;
        }
        if (got == 0) {
            finish(Outcome::Complete);
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            finish(Outcome::Failed);
        return;
    }
}

void PipeReader::finish(Outcome outcome)
{
    if (m_finished)
        return;
    m_finished = true;
    m_outcome = outcome;
    m_bound.stop();
    m_notifier->setEnabled(false);
    // The notifier goes before the descriptor, so it never watches a number that is closed or
    // already reused.
    m_notifier.reset();
    m_fd.reset();
    Q_EMIT finished();
}

namespace {

// write() on a pipe whose reader is gone raises SIGPIPE, whose default
// action ends the process. A paste target that closes its end early must
// not do that, so the signal is blocked around the write and a pending one
// is taken back before it is unblocked.
ssize_t writeWithoutSigpipe(int fd, const char *data, size_t size)
{
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    const ssize_t written = ::write(fd, data, size);
    const int writeErrno = errno;
    // Only a signal raised by this write is taken back. One that was pending before is left for
    // whoever is due to receive it. The zero timeout makes the wait a mere poll.
    if (written < 0 && writeErrno == EPIPE && !alreadyPending) {
        const timespec now{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) { }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // The calls above may change errno, and writeSome() decides by it.
    errno = writeErrno;
    return written;
}

} // namespace

PipeWriter::PipeWriter(UniqueFd writeEnd, QByteArray data, std::chrono::milliseconds bound, QObject *parent)
    : QObject(parent), m_fd(std::move(writeEnd)), m_data(std::move(data))
{
    ::fcntl(m_fd.get(), F_SETFL, ::fcntl(m_fd.get(), F_GETFL) | O_NONBLOCK);
    m_notifier = std::make_unique<QSocketNotifier>(m_fd.get(), QSocketNotifier::Write);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &PipeWriter::writeSome);
    m_bound.setSingleShot(true);
    m_bound.setTimerType(Qt::PreciseTimer);
    connect(&m_bound, &QTimer::timeout, this, [this] { finish(false); });
    m_bound.start(bound);
}

PipeWriter::~PipeWriter() = default;

void PipeWriter::writeSome()
{
    // Empty data skips the loop and counts as complete at the first activation.
    while (m_written < m_data.size()) {
        const ssize_t written =
            writeWithoutSigpipe(m_fd.get(), m_data.constData() + m_written, size_t(m_data.size() - m_written));
        if (written > 0) {
            m_written += written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN)
            return;
        finish(false);
        return;
    }
    finish(true);
}

void PipeWriter::finish(bool complete)
{
    if (m_finished)
        return;
    m_finished = true;
    m_bound.stop();
    m_notifier->setEnabled(false);
    m_notifier.reset();
    m_fd.reset();
    Q_EMIT finished(complete);
}

} // namespace tolka::wayland
