#pragma once

#include <QProcess>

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

} // namespace tolka::test
