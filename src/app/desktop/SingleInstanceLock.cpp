// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/desktop/SingleInstanceLock.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <utility>
#include <sys/file.h>
#include <unistd.h>

namespace tolka {

SingleInstanceLock::SingleInstanceLock(const QString &path)
{
    // O_CLOEXEC: a program the app starts (the sound settings) must not
    // inherit the lock and keep it after the app has ended. O_NOFOLLOW: the
    // file is ours, not wherever a link points.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        m_error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    int locked;
    while ((locked = ::flock(m_fd, LOCK_EX | LOCK_NB)) < 0 && errno == EINTR) { }
    if (locked < 0) {
        if (errno == EWOULDBLOCK) {
            m_outcome = Outcome::HeldByAnother;
        } else {
            m_error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        }
        ::close(std::exchange(m_fd, -1));
        return;
    }
    m_outcome = Outcome::Acquired;
    // The pid, for a person looking; the lock itself is the flock.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(m_fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(m_fd, pid.constData(), size_t(pid.size()), 0);
    }
}

SingleInstanceLock::~SingleInstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace tolka
