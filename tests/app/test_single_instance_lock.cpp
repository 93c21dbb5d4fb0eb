// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The desktop app's single-instance lock: whatever a lock file holds, only a
// live holder keeps a second instance out.

#include "app/desktop/SingleInstanceLock.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using tolka::SingleInstanceLock;

namespace {

// The pid of a process that has ended and been reaped.
qint64 deadPid()
{
    QProcess process;
    process.start(QStringLiteral("true"), QStringList());
    process.waitForFinished();
    return process.processId() > 0 ? process.processId() : 999999;
}

} // namespace

// Runs the lock on files in temporary directories, a new one for each case, and judges it by
// outcome(), by what the file holds afterwards and by whether flock(1) in another process can take
// the same file. A lock is held for the lifetime of its object, so scopes and reset() decide when
// it is released.
class SingleInstanceLockTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void leftoverFilesDoNotKeepItOut_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("no lock file yet") << false << QByteArray();
        QTest::newRow("empty lock file") << true << QByteArray();
        // Includes a control byte and one that is not valid UTF-8, so the contents cannot be read
        // as a pid or as clean text.
        QTest::newRow("garbage in the lock file") << true << QByteArray("\x01\xff not a lock\n\n\n");
        // QLockFile's layout: pid, application name, host name.
        QTest::newRow("lock of a process that is gone")
            << true << QByteArray::number(deadPid()) + "\ntolka\n" + QSysInfo::machineHostName().toUtf8() + "\n";
        // This pid is alive, yet the lock must still be acquired: a pid written in the file does
        // not count as a holder.
        QTest::newRow("lock naming this very process")
            << true << QByteArray::number(QCoreApplication::applicationPid()) + "\ntolka\n";
    }

    void leftoverFilesDoNotKeepItOut()
    {
        QFETCH(bool, exists);
        QFETCH(QByteArray, contents);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tolka.lock"));
        // The inner QFile closes at the end of this block, which flushes the contents before the
        // lock opens the path.
        if (exists) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(contents), contents.size());
        }
        const SingleInstanceLock lock(path);
        QCOMPARE(lock.outcome(), SingleInstanceLock::Outcome::Acquired);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Comparing the whole file shows that old contents are replaced, not just overwritten at
        // the start: with pid 1234, a leftover "1234\ntolka\n" has to become "1234\n".
        QCOMPARE(file.readAll(), QByteArray::number(QCoreApplication::applicationPid()) + '\n');
    }

    void aLiveHolderKeepsOthersOutUntilItEnds()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tolka.lock"));
        auto first = std::make_unique<SingleInstanceLock>(path);
        QCOMPARE(first->outcome(), SingleInstanceLock::Outcome::Acquired);

        // flock(1) in another process, as a second instance would try.
        QProcess other;
        // With --nonblock, flock gives up at once with a non-zero exit code if the file is locked;
        // otherwise it runs "true" and exits with 0.
        other.start(QStringLiteral("flock"), {QStringLiteral("--nonblock"), path, QStringLiteral("true")});
        QVERIFY(other.waitForFinished(10000));
        QVERIFY2(other.exitCode() != 0, "another process took a lock that is held");
        {
            // This attempt comes from the holder's own process. flock(2) locks belong to an open
            // file description, so a second open of the file conflicts even there. The inner scope
            // destroys the refused object before the holder is looked at again.
            const SingleInstanceLock second(path);
            QCOMPARE(second.outcome(), SingleInstanceLock::Outcome::HeldByAnother);
        }
        // The refused attempt did not disturb the holder.
        QCOMPARE(first->outcome(), SingleInstanceLock::Outcome::Acquired);

        // Destroying the holder has to release the lock, or the third attempt would be refused
        // like the second.
        first.reset();
        const SingleInstanceLock third(path);
        QCOMPARE(third.outcome(), SingleInstanceLock::Outcome::Acquired);
    }

    void aLinkInPlaceOfTheFileIsRefused()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("elsewhere"));
        const QString path = dir.filePath(QStringLiteral("tolka.lock"));
        // The link dangles, since its target was never created. Opening the path for creation
        // while following links would create "elsewhere", which the last check rules out.
        QVERIFY(QFile::link(target, path));
        const SingleInstanceLock lock(path);
        // Failed is distinct from HeldByAnother: no other instance is running here, and the error
        // text starts with the path concerned.
        QCOMPARE(lock.outcome(), SingleInstanceLock::Outcome::Failed);
        QVERIFY2(lock.error().startsWith(path + QStringLiteral(": ")), qPrintable(lock.error()));
        QVERIFY(!QFile::exists(target));
    }
};

QTEST_GUILESS_MAIN(SingleInstanceLockTest)
#include "test_single_instance_lock.moc"
