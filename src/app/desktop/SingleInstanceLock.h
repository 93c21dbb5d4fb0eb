// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// One desktop app per user: two would each paste every dictation.
//
// The lock is flock(2) on a file in the user's runtime directory. The kernel
// drops it when the holder's process ends however it ends, so a lock left by
// a crash, or a file with any contents at all, never keeps the next start
// out; and a live holder is never taken for stale, however long it has run.

#include <QString>

namespace tolka {

class SingleInstanceLock {
public:
    enum class Outcome { Acquired, HeldByAnother, Failed };

    // Tries once, without waiting; the lock is held while this object lives.
    explicit SingleInstanceLock(const QString &path);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock &) = delete;
    SingleInstanceLock &operator=(const SingleInstanceLock &) = delete;

    Outcome outcome() const { return m_outcome; }
    // Why the lock could not be tried, for Outcome::Failed.
    QString error() const { return m_error; }

private:
    int m_fd = -1;
    Outcome m_outcome = Outcome::Failed;
    QString m_error;
};

} // namespace tolka
