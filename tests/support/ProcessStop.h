// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QProcess>

#include <memory>

namespace tolka::test {

// Asks a helper process to end, then kills it if it has not within 5 s.
inline void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Kills a helper process at once, as a crash would end it.
inline void killProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(5000);
}

// Stops a process the test started when dropped, so a test that leaves
// early leaves nothing running.
struct ProcessDeleter {
    void operator()(QProcess *process) const
    {
        stopProcess(*process);
        delete process;
    }
};
using OwnedProcess = std::unique_ptr<QProcess, ProcessDeleter>;

} // namespace tolka::test
