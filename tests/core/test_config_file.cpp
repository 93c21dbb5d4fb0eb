// Reading a configuration file whose place may hold anything: never a wait,
// never more than the limit, and a reason for each refusal.

#include "core/ConfigFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <sys/stat.h>

using namespace tolka;

// Checks what readConfigFile reports for each kind of thing a path can lead to. kinds() sets up
// the object its row names, reads it on a pool thread with a limit of 1000 bytes, and compares
// status, data and reason. Because the read runs apart from the test, one that blocks shows up as
// a timed-out check.
class ConfigFileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void kinds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("data");
        using Status = ConfigFileRead::Status;
        QTest::newRow("a regular file") << "file" << int(Status::Read) << QByteArray("{\"a\": 1}");
        QTest::newRow("an empty file") << "empty" << int(Status::Read) << QByteArray();
        QTest::newRow("nothing there") << "missing" << int(Status::Missing) << QByteArray();
        QTest::newRow("a FIFO nobody writes to") << "fifo" << int(Status::NotRegularFile) << QByteArray();
        QTest::newRow("a directory") << "directory" << int(Status::NotRegularFile) << QByteArray();
        QTest::newRow("a character device") << "device" << int(Status::NotRegularFile) << QByteArray();
        // The file holds 2000 bytes against the limit of 1000, and no partial data is expected
        // back.
        QTest::newRow("over the limit") << "large" << int(Status::TooLarge) << QByteArray();
    }

    void kinds()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QByteArray, data);
        QTemporaryDir scratch;
        QString path = scratch.filePath(QStringLiteral("settings.json"));
        if (kind == QLatin1String("file") || kind == QLatin1String("empty") || kind == QLatin1String("large")) {
            // The QFile lives in this branch only, so its destructor flushes and closes the file
            // before the read starts. The kind "missing" matches no branch, which leaves the path
            // without a file.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(kind == QLatin1String("large") ? QByteArray(2000, 'x') : data);
        } else if (kind == QLatin1String("fifo")) {
            // Opening a FIFO for reading in blocking mode waits for a writer, and none ever comes
            // here.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QLatin1String("directory")) {
            path = scratch.path();
        } else if (kind == QLatin1String("device")) {
            path = QStringLiteral("/dev/zero");
        }
        // The path is captured by value because the worker can outlive this slot when the wait
        // below fails.
        QFuture<ConfigFileRead> read = QtConcurrent::run([path] { return readConfigFile(path, 1000); });
        QTRY_VERIFY_WITH_TIMEOUT(read.isFinished(), 5000);
        const ConfigFileRead result = read.result();
        QCOMPARE(int(result.status), status);
        QCOMPARE(result.data, data);
        // A missing file counts as an ordinary outcome, so like a successful read it carries no
        // reason.
        QCOMPARE(result.error.isEmpty(), status == int(ConfigFileRead::Status::Read)
                                             || status == int(ConfigFileRead::Status::Missing));
    }
};

QTEST_GUILESS_MAIN(ConfigFileTest)
#include "test_config_file.moc"
