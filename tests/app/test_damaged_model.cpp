// The desktop app started in a language whose speech model is damaged: the
// recognizer would end the process while loading it at start-up, so the app
// checks the model in a child first, says why it cannot be used, and keeps
// running.

#include "XvfbServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace tolka::test;

class DamagedModelTest : public QObject {
    Q_OBJECT

    XvfbServer m_server;

private Q_SLOTS:
    void initTestCase()
    {
        const QString error = m_server.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void appSurvivesADamagedModelAtStartUp()
    {
        QTemporaryDir data;
        const QString english = QStringLiteral("/usr/share/pocketsphinx/model/en-us");
        const QDir model(data.filePath(QStringLiteral("tolka/models/de-DE")));
        QVERIFY(QDir().mkpath(model.filePath(QStringLiteral("am"))));
        QVERIFY(QFile::link(english + QStringLiteral("/en-us.lm.bin"), model.filePath(QStringLiteral("de.lm.bin"))));
        QVERIFY(QFile::link(english + QStringLiteral("/cmudict-en-us.dict"), model.filePath(QStringLiteral("de.dict"))));
        const QDir acoustic(english + QStringLiteral("/en-us"));
        for (const QString &name : acoustic.entryList(QDir::Files)) {
            if (name != QLatin1String("mdef"))
                QVERIFY(QFile::link(acoustic.filePath(name), model.filePath(QStringLiteral("am/") + name)));
        }
        // A truncated model definition crashes the recognizer outright.
        QFile original(acoustic.filePath(QStringLiteral("mdef")));
        QVERIFY(original.open(QIODevice::ReadOnly));
        QFile truncated(model.filePath(QStringLiteral("am/mdef")));
        QVERIFY(truncated.open(QIODevice::WriteOnly));
        truncated.write(original.read(3000));
        truncated.close();

        QProcess tolka;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        environment.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
        tolka.setProcessEnvironment(environment);
        tolka.start(qEnvironmentVariable("TOLKA_BINARY"), QStringList());
        QVERIFY(tolka.waitForStarted());
        QString err;
        const bool said = QTest::qWaitFor(
            [&] {
                err += QString::fromLocal8Bit(tolka.readAllStandardError());
                return err.contains(QLatin1String("cannot be loaded")) || tolka.state() == QProcess::NotRunning;
            },
            60000);
        QVERIFY2(said, qPrintable(err));
        QVERIFY2(tolka.state() == QProcess::Running, qPrintable(err));
        QTest::qWait(1000);
        QVERIFY2(tolka.state() == QProcess::Running, qPrintable(err));

        // tolka diagnose names the model and fails.
        QProcess diagnose;
        diagnose.setProcessEnvironment(environment);
        diagnose.start(qEnvironmentVariable("TOLKA_BINARY"), {QStringLiteral("diagnose")});
        QVERIFY(diagnose.waitForFinished(60000));
        const QString report = QString::fromUtf8(diagnose.readAllStandardOutput());
        QVERIFY2(report.contains(QStringLiteral("FAIL  speech model")) && report.contains(model.absolutePath()),
                 qPrintable(report));
        QCOMPARE(diagnose.exitCode(), 1);

        tolka.terminate();
        QVERIFY(tolka.waitForFinished(30000));
    }
};

QTEST_GUILESS_MAIN(DamagedModelTest)
#include "test_damaged_model.moc"
