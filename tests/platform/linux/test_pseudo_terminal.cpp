// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Whether a process holds a pseudo-terminal master, on processes the test
// starts with and without one, and on this process around a master it
// opens itself.

#include "platform/linux/PseudoTerminal.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

using namespace tolka;

class PseudoTerminalTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ownMaster()
    {
        QVERIFY(!procfs::holdsPseudoTerminalMaster(getpid()));
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY2(master >= 0, "no pseudo-terminal could be opened");
        QVERIFY(procfs::holdsPseudoTerminalMaster(getpid()));
        close(master);
        QVERIFY(!procfs::holdsPseudoTerminalMaster(getpid()));
    }

    void otherProcess_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("holds");
        // script runs its command on a pseudo-terminal whose master it holds,
        // as a terminal emulator does.
        QTest::newRow("script, running a command on a pseudo-terminal")
            << QStringLiteral("script") << QStringList{"-qfc", "sleep 30", "/dev/null"} << true;
        QTest::newRow("sleep, with pipes only") << QStringLiteral("sleep") << QStringList{"30"} << false;
        // The slave side is no master: what a shell in a terminal holds.
        QTest::newRow("a process whose standard input is a pseudo-terminal's slave")
            << QStringLiteral("script") << QStringList{"-qfc", "exec sleep 30", "/dev/null"} << false;
    }

    void otherProcess()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(bool, holds);
        if (QStandardPaths::findExecutable(program).isEmpty())
            QSKIP(qPrintable(program + QStringLiteral(" is not installed (bsdutils)")));
        QProcess process;
        process.start(program, arguments);
        QVERIFY(process.waitForStarted(10000));
        qint64 pid = process.processId();
        if (QTest::currentDataTag() == QByteArray("a process whose standard input is a pseudo-terminal's slave")) {
            // The child of script, once it runs sleep on the slave side.
            QVERIFY(procfs::holdsPseudoTerminalMaster(pid)
                    || QTest::qWaitFor([&] { return procfs::holdsPseudoTerminalMaster(pid); }, 10000));
            QString child;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    QProcess pgrep;
                    pgrep.start(QStringLiteral("pgrep"),
                                {QStringLiteral("-P"), QString::number(pid), QStringLiteral("sleep")});
                    pgrep.waitForFinished(5000);
                    child = QString::fromUtf8(pgrep.readAllStandardOutput()).trimmed();
                    return !child.isEmpty();
                },
                10000));
            pid = child.toLongLong();
        }
        if (holds)
            QVERIFY(QTest::qWaitFor([&] { return procfs::holdsPseudoTerminalMaster(pid); }, 10000));
        else
            QVERIFY(!procfs::holdsPseudoTerminalMaster(pid));
        process.kill();
        process.waitForFinished(5000);
        QVERIFY(!procfs::holdsPseudoTerminalMaster(pid));
    }

    void noProcess_data()
    {
        QTest::addColumn<qint64>("pid");
        QTest::newRow("pid 0: the desktop did not say") << qint64(0);
        QTest::newRow("a negative pid") << qint64(-1);
        QTest::newRow("a pid beyond the kernel's range") << qint64(1LL << 40);
    }

    void noProcess()
    {
        QFETCH(qint64, pid);
        QVERIFY(!procfs::holdsPseudoTerminalMaster(pid));
    }
};

QTEST_GUILESS_MAIN(PseudoTerminalTest)
#include "test_pseudo_terminal.moc"
