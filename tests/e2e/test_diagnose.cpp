// tolka diagnose on a desktop where a dictation can run, and without a
// display or a sound server.

#include "E2eSupport.h"

#include <QProcess>
#include <QTest>

using namespace tolka::test;

namespace {

struct Outcome {
    int status = -1;
    QString out;
};

Outcome diagnose(const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(qEnvironmentVariable("TOLKA_BINARY"), {QStringLiteral("diagnose")});
    if (!process.waitForFinished(60000))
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

    void theLanguageModelLineShowsNoCredentials_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("shown");

        QTest::newRow("user and password") << "http://user:secret@127.0.0.1:1/v1" << "http://127.0.0.1:1/v1";
        QTest::newRow("key in the query") << "http://127.0.0.1:1/v1?key=secret" << "http://127.0.0.1:1/v1?key=REDACTED";
        QTest::newRow("token in the query and a password")
            << "http://u:secret@127.0.0.1:1/v1?Access_Token=secret" << "http://127.0.0.1:1/v1?Access_Token=REDACTED";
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
            QVERIFY2(statusOf(outcome.out, check) == QLatin1String("ok"), qPrintable(QString::fromLatin1(check) + "\n" + outcome.out));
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
