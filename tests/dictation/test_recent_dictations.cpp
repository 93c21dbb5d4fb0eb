// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Recent dictations: newest first and at most twenty, in memory unless kept;
// kept, a file only the user can read that a restart finds again, and
// nothing of their text in the log.

#include "dictation/RecentDictations.h"

#include "OddFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

#include <sys/stat.h>

using namespace tolka;

namespace {

// Exercises RecentDictations against a path inside a temporary directory, checking both the
// entries in memory and what reaches the disk. Restarts are imitated by building a second object
// on the same path, which can only know what the first one wrote. The log test swaps in a message
// handler that collects into a list through the two globals here, so they must be set and put back
// around that test's work.
QStringList *capturedMessages = nullptr;
QtMessageHandler previousHandler = nullptr;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (capturedMessages)
        capturedMessages->append(message);
    else if (previousHandler)
        previousHandler(type, context, message);
}

unsigned modeOf(const QString &path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return unsigned(info.st_mode & 0777);
}

QStringList texts(const RecentDictations &recent)
{
    QStringList out;
    for (const RecentDictation &entry : recent.entries())
        out << entry.text;
    return out;
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A disk that is slow once: the first write waits at a gate until the test
// opens it, while later ones go straight through, so a writer that let a
// later list overtake an earlier one would be caught. Records every list it
// was given, in the order the writes ran.
class HeldFirstWrite {
public:
    RecentDictations::FileWriter writer()
    {
        return [this](const QString &path, const QByteArray &json) {
            if (m_calls++ == 0) {
                m_started.release();
                // The watchdog: a test that failed before opening the gate
                // still ends.
                m_gate.tryAcquire(1, 10000);
            }
            {
                QMutexLocker lock(&m_mutex);
                m_written.append(json);
            }
            return RecentDictations::writeFile(path, json);
        };
    }
    bool waitUntilHeld() { return m_started.tryAcquire(1, 10000); }
    void open() { m_gate.release(); }
    QList<QByteArray> written()
    {
        QMutexLocker lock(&m_mutex);
        return m_written;
    }

private:
    std::atomic<int> m_calls = 0;
    QSemaphore m_started;
    QSemaphore m_gate;
    QMutex m_mutex;
    QList<QByteArray> m_written;
};

} // namespace

class RecentDictationsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Two levels below the temporary directory, neither of which exists at first, so tests can see
    // whether the history creates its own directory.
    QString path() const { return m_dir.filePath(QStringLiteral("data/tolka/history.json")); }

private Q_SLOTS:
    // Qt Test calls this after each test function. All of them share m_dir, so a history left
    // behind would be loaded by the next test.
    void cleanup() { QDir(m_dir.filePath(QStringLiteral("data"))).removeRecursively(); }

    void inMemoryNewestFirstAndAtMostTwenty()
    {
        RecentDictations recent(path(), false);
        // With 25 added and room for 20, numbers 25 down to 6 remain. Only even numbers landed, so
        // the newest, 25, has landed false.
        for (int i = 1; i <= 25; ++i)
            recent.add(QStringLiteral("dictation %1").arg(i), i % 2 == 0);
        QCOMPARE(recent.entries().size(), RecentDictations::capacity);
        QCOMPARE(recent.entries().first().text, QStringLiteral("dictation 25"));
        QCOMPARE(recent.entries().first().landed, false);
        QCOMPARE(recent.entries().last().text, QStringLiteral("dictation 6"));
        // Nothing on disk, not even the directory.
        QVERIFY(!QFileInfo::exists(QFileInfo(path()).absolutePath()));
        recent.clear();
        QVERIFY(recent.entries().isEmpty());
    }

    void keptHistoryIsPrivateAndSurvivesARestart()
    {
        const QDateTime earlier =
            QDateTime::fromString(QStringLiteral("2026-03-01T09:15:30.250+01:00"), Qt::ISODateWithMs);
        {
            RecentDictations recent(path(), true);
            recent.add(QStringLiteral("first, with\na line break"), true, earlier);
            recent.add(QString::fromUtf8("Z\xC3\xBCrich \xF0\x9F\x98\x80"), false, earlier.addSecs(60));
        }
        const QFileInfo file(path());
        QVERIFY(file.exists());
        QCOMPARE(modeOf(path()), 0600u);
        QCOMPARE(modeOf(file.absolutePath()), 0700u);

        RecentDictations restarted(path(), true);
        QCOMPARE(texts(restarted),
                 (QStringList{QString::fromUtf8("Z\xC3\xBCrich \xF0\x9F\x98\x80"),
                              QStringLiteral("first, with\na line break")}));
        QCOMPARE(restarted.entries().last().time, earlier);
        QCOMPARE(restarted.entries().last().landed, true);
        QCOMPARE(restarted.entries().first().landed, false);

        restarted.clear();
        restarted.waitForSaved();
        QCOMPARE(texts(RecentDictations(path(), true)), QStringList());
    }

    void switchingKeepingOnAndOff()
    {
        RecentDictations recent(path(), false);
        recent.add(QStringLiteral("said before switching on"), true);
        QVERIFY(!QFile::exists(path()));
        recent.setKept(true);
        recent.waitForSaved();
        QCOMPARE(texts(RecentDictations(path(), true)), QStringList{"said before switching on"});
        recent.setKept(false);
        QVERIFY(!QFile::exists(path()));
        recent.add(QStringLiteral("said after switching off"), true);
        QVERIFY(!QFile::exists(path()));
        QCOMPARE(recent.entries().size(), 2);
    }

    void quickAddsAllReachTheFile()
    {
        RecentDictations recent(path(), true);
        for (int i = 1; i <= 5; ++i)
            recent.add(QStringLiteral("dictation %1").arg(i), i % 2 == 0);
        recent.waitForSaved();
        QCOMPARE(contentsOf(path()), RecentDictations::toJson(recent.entries()));
        QCOMPARE(texts(RecentDictations(path(), true)).first(), QStringLiteral("dictation 5"));
        QCOMPARE(modeOf(path()), 0600u);
    }

    void aSlowWriteIsNeverOvertakenByAnOlderList()
    {
        HeldFirstWrite disk;
        RecentDictations recent(path(), true, disk.writer());
        const auto openOnExit = qScopeGuard([&] { disk.open(); });
        recent.add(QStringLiteral("one"), true);
        QVERIFY(disk.waitUntilHeld());
        recent.add(QStringLiteral("two"), true);
        recent.add(QStringLiteral("three"), false);
        recent.add(QStringLiteral("four"), true);
        disk.open();
        recent.waitForSaved();

        const QList<QByteArray> written = disk.written();
        // The lists that waited behind the slow write fold into the newest.
        QCOMPARE(written.size(), 2);
        QCOMPARE(RecentDictations::fromJson(written.first()).size(), 1);
        QCOMPARE(written.last(), RecentDictations::toJson(recent.entries()));
        QCOMPARE(contentsOf(path()), RecentDictations::toJson(recent.entries()));
        QCOMPARE(modeOf(path()), 0600u);
    }

    void stoppingKeepingWhileAWriteIsPending_data()
    {
        QTest::addColumn<int>("addedWhileHeld");
        QTest::addColumn<bool>("switchedBackOn");
        QTest::newRow("off while the first write runs") << 0 << false;
        QTest::newRow("off while one write runs and another waits") << 2 << false;
        QTest::newRow("off and on again while a write runs") << 1 << true;
    }

    void stoppingKeepingWhileAWriteIsPending()
    {
        QFETCH(int, addedWhileHeld);
        QFETCH(bool, switchedBackOn);
        HeldFirstWrite disk;
        RecentDictations recent(path(), true, disk.writer());
        const auto openOnExit = qScopeGuard([&] { disk.open(); });
        recent.add(QStringLiteral("held at the disk"), true);
        QVERIFY(disk.waitUntilHeld());
        for (int i = 0; i < addedWhileHeld; ++i)
            recent.add(QStringLiteral("waiting %1").arg(i), true);
        recent.setKept(false);
        if (switchedBackOn)
            recent.setKept(true);
        disk.open();
        recent.waitForSaved();
        recent.add(QStringLiteral("said after"), true);
        recent.waitForSaved();

        const QDir directory = QFileInfo(path()).absoluteDir();
        const QStringList left = directory.entryList(QDir::Files | QDir::Hidden | QDir::System);
        if (switchedBackOn) {
            QCOMPARE(left, QStringList{QStringLiteral("history.json")});
            QCOMPARE(contentsOf(path()), RecentDictations::toJson(recent.entries()));
        } else {
            // Neither the list nor a temporary copy of it stays behind.
            QCOMPARE(left, QStringList());
        }
    }

    void destroyingWaitsForThePendingWrite()
    {
        HeldFirstWrite disk;
        {
            RecentDictations recent(path(), true, disk.writer());
            recent.add(QStringLiteral("first"), true);
            QVERIFY(disk.waitUntilHeld());
            recent.add(QStringLiteral("the last before quitting"), false);
            disk.open();
        }
        const QList<RecentDictation> onDisk = RecentDictations::fromJson(contentsOf(path()));
        QCOMPARE(onDisk.size(), 2);
        QCOMPARE(onDisk.first().text, QStringLiteral("the last before quitting"));
    }

    void unreadableFileIsAnEmptyHistory()
    {
        // Opening a file for writing doesn't create its directories.
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{not json");
        file.close();
        RecentDictations recent(path(), true);
        QVERIFY(recent.entries().isEmpty());
    }

    void anUnusableFileIsKeptAsideBeforeTheFirstWrite_data()
    {
        QTest::addColumn<int>("kind");
        // Whether the .bad holds the file's bytes (a copy) rather than the
        // thing itself (a move).
        QTest::addColumn<bool>("copied");
        QTest::newRow("JSON cut short") << int(test::OddFile::TruncatedJson) << true;
        QTest::newRow("not UTF-8") << int(test::OddFile::NotUtf8) << false;
        QTest::newRow("a JSON object, not a list") << int(test::OddFile::Regular) << true;
        QTest::newRow("a FIFO nobody writes to") << int(test::OddFile::Fifo) << false;
        QTest::newRow("a link to /dev/zero") << int(test::OddFile::LinkToDevZero) << false;
        QTest::newRow("a link to itself") << int(test::OddFile::LinkLoop) << false;
        QTest::newRow("over 16 MiB") << int(test::OddFile::Oversized) << false;
    }

    void anUnusableFileIsKeptAsideBeforeTheFirstWrite()
    {
        QFETCH(int, kind);
        QFETCH(bool, copied);
        const QString bad = path() + QStringLiteral(".bad");
        QVERIFY(test::makeOddFile(path(), test::OddFile(kind), "{\"text\": \"an object\"}"));
        // An older copy is replaced: the newest damage is the one to see.
        QVERIFY(test::makeOddFile(bad, test::OddFile::Regular, "older"));
        QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        const QByteArray before = kind == int(test::OddFile::Fifo) || kind == int(test::OddFile::LinkToDevZero)
                || kind == int(test::OddFile::LinkLoop) || kind == int(test::OddFile::Oversized)
            ? QByteArray()
            : contentsOf(path());

        QStringList messages;
        capturedMessages = &messages;
        previousHandler = qInstallMessageHandler(capture);
        const QString file = path();
        const auto loaded = test::finishesWithin<bool>([file] {
            RecentDictations recent(file, true);
            const bool empty = recent.entries().isEmpty();
            recent.add(QStringLiteral("the new one"), true);
            return empty;
        });
        qInstallMessageHandler(previousHandler);
        capturedMessages = nullptr;
        QVERIFY2(loaded, "loading or saving the history blocked");
        QVERIFY(*loaded);

        const QList<RecentDictation> onDisk = RecentDictations::fromJson(contentsOf(path()));
        QCOMPARE(onDisk.size(), 1);
        QCOMPARE(onDisk.first().text, QStringLiteral("the new one"));
        const QFileInfo kept(bad);
        QVERIFY(kept.exists() || kept.isSymLink());
        if (copied) {
            QCOMPARE(contentsOf(bad), before);
            QCOMPARE(test::fileMode(bad), 0600u);
        } else if (kind == int(test::OddFile::Fifo)) {
            QVERIFY(kept.isFile() == false && !kept.isSymLink());
        } else if (kind == int(test::OddFile::LinkToDevZero) || kind == int(test::OddFile::LinkLoop)) {
            QVERIFY(kept.isSymLink());
        } else {
            QCOMPARE(kept.size(), kind == int(test::OddFile::NotUtf8) ? before.size() : 17 * 1024 * 1024);
            QCOMPARE(test::fileMode(bad), 0600u);
        }
        QCOMPARE(messages.filter(QStringLiteral("kept it as")).size(), 1);
        for (const QString &message : messages)
            QVERIFY2(!message.contains(QLatin1String("precious")), qPrintable(message));
    }

    void aHistoryThatCannotBeKeptAsideIsNotOverwritten()
    {
        QVERIFY(test::makeOddFile(path(), test::OddFile::TruncatedJson));
        const QByteArray before = contentsOf(path());
        // A folder in the copy's place: neither a copy nor a rename can land.
        QVERIFY(QDir().mkpath(path() + QStringLiteral(".bad/occupied")));
        {
            RecentDictations recent(path(), true);
            recent.add(QStringLiteral("the new one"), true);
            recent.waitForSaved();
        }
        QCOMPARE(contentsOf(path()), before);
    }

    void failedWritesLogNoText()
    {
        // The history's directory cannot be made: a file is in its way.
        QDir().mkpath(m_dir.filePath(QStringLiteral("data")));
        QFile blocker(m_dir.filePath(QStringLiteral("data/tolka")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qunsetenv("TOLKA_LOG_PRIVATE");
        QLoggingCategory::setFilterRules(QStringLiteral("tolka.*.debug=true"));
        QStringList messages;
        capturedMessages = &messages;
        previousHandler = qInstallMessageHandler(capture);
        {
            RecentDictations recent(path(), true);
            recent.add(QStringLiteral("a secret said aloud"), true);
            recent.clear();
        }
        qInstallMessageHandler(previousHandler);
        capturedMessages = nullptr;
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(!messages.isEmpty());
        for (const QString &message : messages)
            QVERIFY2(!message.contains(QLatin1String("secret")), qPrintable(message));
    }
};

QTEST_GUILESS_MAIN(RecentDictationsTest)
#include "test_recent_dictations.moc"
