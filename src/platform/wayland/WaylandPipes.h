// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The two ends of a Wayland data transfer. The compositor hands the owner
// of a selection one end of a pipe and the reader the other; the bytes never
// pass through the compositor. Both ends here are non-blocking and served
// by socket notifiers, each with its own bound, so a client that never
// writes (or never reads) costs that bound and nothing more, and the thread
// never waits on it.

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>
#include "core/UniqueFd.h"

#include <memory>

class QSocketNotifier;

namespace tolka::wayland {

using tolka::UniqueFd;

// Makes a pipe whose ends close on exec; the read end is non-blocking.
// False when the process is out of descriptors.
bool makeReadPipe(UniqueFd *readEnd, UniqueFd *writeEnd);

// Reads a pipe to its end, or until the bound or the size limit. finished()
// is emitted once, from the event loop.
class PipeReader : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Complete, TimedOut, TooLarge, Failed };

    PipeReader(UniqueFd readEnd, std::chrono::milliseconds bound, qsizetype sizeLimit, QObject *parent = nullptr);
    ~PipeReader() override;

    bool isFinished() const { return m_finished; }
    Outcome outcome() const { return m_outcome; }
    const QByteArray &data() const { return m_data; }

Q_SIGNALS:
    void finished();

private:
    void readAvailable();
    void finish(Outcome outcome);

    UniqueFd m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_bound;
    QByteArray m_data;
    qsizetype m_sizeLimit;
    Outcome m_outcome = Outcome::Failed;
    bool m_finished = false;
};

// Writes bytes into the descriptor a reader gave, then closes it, or gives
// up at the bound (a reader that stopped reading). A reader that closes its
// end early ends the write without a signal taking the process down.
class PipeWriter : public QObject {
    Q_OBJECT
public:
    PipeWriter(UniqueFd writeEnd, QByteArray data, std::chrono::milliseconds bound, QObject *parent = nullptr);
    ~PipeWriter() override;

    // Emitted once: complete is true when every byte was written.
    bool isFinished() const { return m_finished; }

Q_SIGNALS:
    void finished(bool complete);

private:
    void writeSome();
    void finish(bool complete);

    UniqueFd m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_bound;
    QByteArray m_data;
    qsizetype m_written = 0;
    bool m_finished = false;
};

} // namespace tolka::wayland
