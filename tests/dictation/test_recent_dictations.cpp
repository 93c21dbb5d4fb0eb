// Recent dictations: newest first and at most twenty, in memory unless kept;
// kept, a file only the user can read that a restart finds again, and
// nothing of their text in the log.

#include "dictation/RecentDictations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace tolka;

namespace {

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
    struct stat info {};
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

} // namespace

class RecentDictationsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("data/tolka/history.json")); }

private Q_SLOTS:
    void cleanup() { QDir(m_dir.filePath(QStringLiteral("data"))).removeRecursively(); }

    void inMemoryNewestFirstAndAtMostTwenty()
    {
        RecentDictations recent(path(), false);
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
        const QDateTime earlier = QDateTime::fromString(QStringLiteral("2026-03-01T09:15:30.250+01:00"), Qt::ISODateWithMs);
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
        QCOMPARE(texts(restarted), (QStringList{QString::fromUtf8("Z\xC3\xBCrich \xF0\x9F\x98\x80"),
                                                QStringLiteral("first, with\na line break")}));
        QCOMPARE(restarted.entries().last().time, earlier);
        QCOMPARE(restarted.entries().last().landed, true);
        QCOMPARE(restarted.entries().first().landed, false);

        restarted.clear();
        QCOMPARE(texts(RecentDictations(path(), true)), QStringList());
    }

    void switchingKeepingOnAndOff()
    {
        RecentDictations recent(path(), false);
        recent.add(QStringLiteral("said before switching on"), true);
        QVERIFY(!QFile::exists(path()));
        recent.setKept(true);
        QCOMPARE(texts(RecentDictations(path(), true)), QStringList{"said before switching on"});
        recent.setKept(false);
        QVERIFY(!QFile::exists(path()));
        recent.add(QStringLiteral("said after switching off"), true);
        QVERIFY(!QFile::exists(path()));
        QCOMPARE(recent.entries().size(), 2);
    }

    void unreadableFileIsAnEmptyHistory()
    {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{not json");
        file.close();
        RecentDictations recent(path(), true);
        QVERIFY(recent.entries().isEmpty());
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
