// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// tolka diagnose on a desktop where a dictation can run, and without a
// display or a sound server.

#include "E2eSupport.h"
#include "OddFiles.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace tolka::test;

namespace {

struct Outcome {
    int status = -1;
    QString out;
};

Outcome diagnose(const QProcessEnvironment &environment, int watchdogMs = 60000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(qEnvironmentVariable("TOLKA_BINARY"), {QStringLiteral("diagnose")});
    if (!process.waitForFinished(watchdogMs))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput())};
}

// The status word of a check's line, or nothing when the check is missing.
QString statusOf(const QString &report, const QString &check)
{
    for (const QString &line : report.split(QLatin1Char('\n'))) {
        const QString status = line.section(QLatin1Char(' '), 0, 0);
        if (line.mid(6).startsWith(check + QLatin1Char(' ')))
            return status;
    }
    return {};
}

// The whole line of a check.
QString lineOf(const QString &report, const QString &check)
{
    for (const QString &line : report.split(QLatin1Char('\n'))) {
        if (line.mid(6).startsWith(check + QLatin1Char(' ')))
            return line;
    }
    return {};
}

} // namespace

class DiagnoseTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nothingThereFailsWithAdvice()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.insert("PULSE_SERVER", "unix:/nonexistent/tolka-test-socket");
        const Outcome outcome = diagnose(environment);
        QCOMPARE(outcome.status, 1);
        QCOMPARE(statusOf(outcome.out, "X display"), QStringLiteral("FAIL"));
        QCOMPARE(statusOf(outcome.out, "sound server"), QStringLiteral("FAIL"));
        QCOMPARE(statusOf(outcome.out, "speech model"), QStringLiteral("ok"));
        QCOMPARE(statusOf(outcome.out, "settings"), QStringLiteral("ok"));
        QVERIFY2(outcome.out.contains("-> Run Tolka in an X11 session"), qPrintable(outcome.out));
        QVERIFY(outcome.out.endsWith("A dictation cannot run; see FAIL above.\n"));
    }

    void theSettingsLineSaysWhatIsWrongWithTheFile_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("reason");
        const QByteArray fine(R"({"tolka.keepHistory": true})");
        QTest::newRow("a good file") << int(OddFile::Regular) << fine << "ok"
                                     << "settings.json";
        QTest::newRow("a FIFO nobody writes to") << int(OddFile::Fifo) << fine << "note"
                                                 << "not a regular file";
        QTest::newRow("a link to /dev/zero") << int(OddFile::LinkToDevZero) << fine << "note"
                                             << "not a regular file";
        QTest::newRow("a link to itself") << int(OddFile::LinkLoop) << fine << "note"
                                          << "symbolic links";
        QTest::newRow("over the app's 16 MiB") << int(OddFile::Oversized) << fine << "note"
                                               << "larger than";
        QTest::newRow("not UTF-8") << int(OddFile::NotUtf8) << fine << "note"
                                   << "not UTF-8 text";
        QTest::newRow("JSON cut short") << int(OddFile::TruncatedJson) << fine << "note"
                                        << "not a JSON object";
        QTest::newRow("a value of the wrong type")
            << int(OddFile::Regular) << QByteArray(R"({"tolka.keepHistory": "yes", "tolka.textTone": "polite"})")
            << "note"
            << "tolka.keepHistory of the wrong type";
        QTest::newRow("two values of the wrong type")
            << int(OddFile::Regular) << QByteArray(R"({"tolka.textTone": 3, "tolka.dictionaryWords": "Qt"})") << "note"
            << "tolka.dictionaryWords, tolka.textTone of the wrong type";
    }

    void theSettingsLineSaysWhatIsWrongWithTheFile()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, contents);
        QFETCH(QString, status);
        QFETCH(QString, reason);
        QTemporaryDir config;
        QVERIFY(makeOddFile(config.filePath(QStringLiteral("tolka/settings.json")), OddFile(kind), contents));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.insert("PULSE_SERVER", "unix:/nonexistent/tolka-test-socket");
        environment.insert("XDG_CONFIG_HOME", config.path());
        // A diagnose that blocks on the file fails here instead of hanging.
        const Outcome outcome = diagnose(environment, 20000);
        QVERIFY2(outcome.status == 1, qPrintable(outcome.out));
        QCOMPARE(statusOf(outcome.out, "settings"), status);
        QVERIFY2(lineOf(outcome.out, "settings").contains(reason), qPrintable(outcome.out));
    }

    void theLanguageModelLineShowsNoCredentials_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("shown");

        QTest::newRow("user and password") << "http://user:secret@127.0.0.1:1/v1"
                                           << "http://127.0.0.1:1/v1";
        QTest::newRow("key in the query") << "http://127.0.0.1:1/v1?key=secret"
                                          << "http://127.0.0.1:1/v1?key=REDACTED";
        QTest::newRow("token in the query and a password") << "http://u:secret@127.0.0.1:1/v1?Access_Token=secret"
                                                           << "http://127.0.0.1:1/v1?Access_Token=REDACTED";
    }

    void theLanguageModelLineShowsNoCredentials()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, shown);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.insert("PULSE_SERVER", "unix:/nonexistent/tolka-test-socket");
        environment.insert("TOLKA_LLM_ENDPOINT", endpoint);
        const Outcome outcome = diagnose(environment);
        QCOMPARE(statusOf(outcome.out, "language model"), QStringLiteral("note"));
        QVERIFY2(outcome.out.contains("The language-model server at " + shown + " doesn't answer right now."),
                 qPrintable(outcome.out));
        QVERIFY2(!outcome.out.contains("secret"), qPrintable(outcome.out));
    }

    void aReadyDesktopPasses()
    {
        DictationDesktop desktop;
        const QString error = desktop.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const Outcome outcome = diagnose(desktop.environment());
        QVERIFY2(outcome.status == 0, qPrintable(outcome.out));
        for (const char *check : {"X display", "XInput", "XTest", "hotkey", "sound server", "microphone",
                                  "speech model", "microphone access", "speech recognition", "paste keystrokes"})
            QVERIFY2(statusOf(outcome.out, check) == QLatin1String("ok"),
                     qPrintable(QString::fromLatin1(check) + "\n" + outcome.out));
        QVERIFY2(outcome.out.contains("\"fn\" on keycode 247"), qPrintable(outcome.out));
        QVERIFY2(outcome.out.contains("16000 Hz, 1 channel, 16-bit"), qPrintable(outcome.out));
        QCOMPARE(statusOf(outcome.out, "language model"), QStringLiteral("note"));
    }

    void aKeyNoKeySendsFails()
    {
        DictationDesktop desktop;
        const QString error = desktop.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        desktop.writeSettings(QJsonObject{{"tolka.hotkeyDisplayName", "F35"}});
        const Outcome outcome = diagnose(desktop.environment());
        QCOMPARE(outcome.status, 1);
        QCOMPARE(statusOf(outcome.out, "hotkey"), QStringLiteral("FAIL"));
        QVERIFY2(outcome.out.contains("tolka.hotkeyDisplayName"), qPrintable(outcome.out));
    }
};

QTEST_GUILESS_MAIN(DiagnoseTest)
#include "test_diagnose.moc"
