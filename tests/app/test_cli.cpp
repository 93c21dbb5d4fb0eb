// The executable's help, version and usage errors.

#include <QProcess>
#include <QTest>

class CliTest : public QObject {
    Q_OBJECT

    static QProcess *run(const QStringList &arguments)
    {
        auto *process = new QProcess;
        process->start(qEnvironmentVariable("TOLKA_BINARY"), arguments);
        process->waitForFinished(30000);
        return process;
    }

private Q_SLOTS:
    void helpAndVersion_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("stdoutStart");
        QTest::addColumn<QString>("stderrContains");
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: tolka" << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << "Usage: tolka" << "";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "tolka " TOLKA_VERSION "\n" << "";
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << 2 << "" << "unknown command 'frobnicate'";
    }

    void helpAndVersion()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, stdoutStart);
        QFETCH(QString, stderrContains);
        std::unique_ptr<QProcess> process(run(arguments));
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QTEST(process->exitCode(), "status");
        const QString out = QString::fromUtf8(process->readAllStandardOutput());
        const QString err = QString::fromUtf8(process->readAllStandardError());
        if (stdoutStart.isEmpty())
            QVERIFY2(out.isEmpty(), qPrintable(out));
        else
            QVERIFY2(out.startsWith(stdoutStart), qPrintable(out));
        QVERIFY2(err.contains(stderrContains), qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(CliTest)
#include "test_cli.moc"
