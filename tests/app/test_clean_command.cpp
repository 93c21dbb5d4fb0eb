// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// tolka clean: the cleanup as a text filter, run as its own process, with the
// stored settings, flags over them, usage errors, bad input, and the model
// rewrite through a local server run by the test.

#include "LocalChatServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;
using tolka::test::LocalChatServer;

namespace {

constexpr int watchdogMs = 30000;

struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs tolka clean while the test's event loop keeps serving.
Run runClean(const QStringList &arguments, const QByteArray &input, const QProcessEnvironment &environment = {})
{
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(qEnvironmentVariable("TOLKA_BINARY"), QStringList{u"clean"_s} + arguments);
    if (!process.waitForStarted(watchdogMs))
        return {};
    process.write(input);
    process.closeWriteChannel();
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, watchdogMs)) {
        process.kill();
        process.waitForFinished();
        qWarning("watchdog: tolka clean did not finish");
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

QString settingsPath()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + u"/tolka/settings.json"_s;
}

void storeSettings(const QByteArray &json)
{
    QDir().mkpath(QFileInfo(settingsPath()).path());
    QFile file(settingsPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(json) != json.size())
        qFatal("cannot write %s", qPrintable(settingsPath()));
}

QByteArray golden(const QString &name)
{
    QFile file(qEnvironmentVariable("TOLKA_SOURCE_DIR") + u"/tests/cleanup/golden/instructions-"_s + name + u".txt"_s);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing golden file %s", qPrintable(file.fileName()));
    return file.readAll();
}

} // namespace

class CleanCommandTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { QFile::remove(settingsPath()); }

    void filter_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("output");
        QTest::newRow("commands and bullet request")
            << QStringList{"--no-ai"} << QByteArray("first point new line second point as a list")
            << QByteArray("First point.\nSecond point.");
        QTest::newRow("no newline added") << QStringList{"--no-ai"} << QByteArray("hello\n") << QByteArray("Hello.");
        QTest::newRow("empty input") << QStringList{"--no-ai"} << QByteArray() << QByteArray();
        QTest::newRow("whitespace only") << QStringList{"--no-ai"} << QByteArray(" \n\t ") << QByteArray();
        QTest::newRow("UTF-8 in and out")
            << QStringList{"--no-ai"} << QByteArray("ßig new paragraph ça") << QByteArray("SSig.\n\nÇa.");
        QTest::newRow("nothing but a command")
            << QStringList{"--no-ai"} << QByteArray("new line") << QByteArray("new line");
        QTest::newRow("no bullet request inside words")
            << QStringList{"--no-ai"} << QByteArray("she has a listing downtown")
            << QByteArray("She has a listing downtown.");
        QTest::newRow("no command inside words") << QStringList{"--no-ai"} << QByteArray("I will renew lines today")
                                                 << QByteArray("I will renew lines today.");
    }

    void filter()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        const Run run = runClean(arguments, input);
        QCOMPARE(run.status, 0);
        QTEST(run.out, "output");
        QCOMPARE(run.err, QByteArray());
    }

    void aiWithoutServerFallsBackAndSaysWhy()
    {
        // AI cleanup is on by default; no server is configured here.
        const Run run = runClean({}, "send it");
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QByteArray("Send it."));
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY2(run.err.contains("No local language-model server is configured. Set one in "), run.err.constData());
    }

    void credentialsStayOutOfMessages_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("server not answering") << u"http://user:secret@127.0.0.1:1/v1"_s
                                              << QByteArray(
                                                     "The language-model server at http://127.0.0.1:1/v1 "
                                                     "doesn't answer right now. Using basic formatting.");
        QTest::newRow("refused: off this machine")
            << u"http://user:secret@192.0.2.1/v1"_s << QByteArray("\"http://192.0.2.1/v1\" is not an http URL");
    }

    void credentialsStayOutOfMessages()
    {
        QFETCH(QString, endpoint);
        QFETCH(QByteArray, message);
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"TOLKA_LLM_ENDPOINT"_s, endpoint);
        environment.insert(u"QT_LOGGING_RULES"_s, u"tolka.*=true"_s);
        const Run run = runClean({u"--ai"_s}, "send it", environment);
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QByteArray("Send it."));
        QVERIFY2(run.err.contains(message), run.err.constData());
        QVERIFY2(!run.err.contains("secret"), run.err.constData());
    }

    void rejected_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("unknown tone") << QStringList{"--tone", "loud"} << QByteArray("hi") << 2
                                      << QByteArray("--tone takes one of");
        QTest::newRow("tone without a value")
            << QStringList{"--tone"} << QByteArray("hi") << 2 << QByteArray("Missing value");
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << QByteArray("hi") << 2
                                        << QByteArray("frobnicate");
        QTest::newRow("contradicting flags")
            << QStringList{"--concise", "--no-concise"} << QByteArray("hi") << 2 << QByteArray("exclude each other");
        QTest::newRow("bullets without instructions")
            << QStringList{"--bullets"} << QByteArray("hi") << 2 << QByteArray("--print-instructions");
        QTest::newRow("stray argument") << QStringList{"--no-ai", "hello"} << QByteArray("hi") << 2
                                        << QByteArray("unexpected argument 'hello'");
        QTest::newRow("invalid UTF-8") << QStringList{"--no-ai"} << QByteArray("caf\xe9 new line") << 1
                                       << QByteArray("not valid UTF-8");
        QTest::newRow("truncated UTF-8 at the end")
            << QStringList{"--no-ai"} << QByteArray("ok \xc3") << 1 << QByteArray("not valid UTF-8");
        QTest::newRow("UTF-16 surrogate encoded in UTF-8")
            << QStringList{"--no-ai"} << QByteArray("a \xed\xa0\x80 b") << 1 << QByteArray("not valid UTF-8");
    }

    void rejected()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, message);
        const Run run = runClean(arguments, input);
        QTEST(run.status, "status");
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY(run.err.endsWith('\n'));
        QVERIFY2(run.err.contains(message), run.err.constData());
    }

    void printInstructions_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("golden");
        QTest::newRow("stored settings") << QByteArray(
            "{\"tolka.conciseTextEnabled\": true, \"tolka.textTone\": \"polite\", \"tolka.dictionaryWords\": []}")
                                         << QStringList{"--print-instructions", "--bullets"}
                                         << "polite-concise-bullets";
        QTest::newRow("flags over stored settings") << QByteArray(
            "{\"tolka.conciseTextEnabled\": true, \"tolka.textTone\": \"polite\", \"tolka.dictionaryWords\": []}")
                                                    << QStringList{"--print-instructions", "--no-concise", "--tone",
                                                                   "standard"}
                                                    << "standard";
        QTest::newRow("words replace the stored ones")
            << QByteArray("{\"tolka.dictionaryWords\": [\"Tolka\"]}") << QStringList{"--print-instructions",
                                                                                     "--tone=professional",
                                                                                     "--concise",
                                                                                     "--word",
                                                                                     "Kubernetes",
                                                                                     "--word",
                                                                                     "PostgreSQL",
                                                                                     "--bullets"}
            << "professional-concise-dictionary-bullets";
    }

    void printInstructions()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, arguments);
        QFETCH(QString, golden);
        storeSettings(stored);
        const Run run = runClean(arguments, {});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, ::golden(golden));
        QCOMPARE(run.err, QByteArray());
    }

    void rewritesThroughALocalServer()
    {
        LocalChatServer server([](const LocalChatServer::Request &request) {
            const QString prompt =
                request.json().value(u"messages").toArray()[1].toObject().value(u"content").toString();
            return LocalChatServer::Answer::chat(u"Sure!\n\n\"%1\""_s.arg(prompt.toUpper()));
        });
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"TOLKA_LLM_ENDPOINT"_s, server.endpoint());

        const Run run = runClean({u"--ai"_s}, "send it new line thanks", environment);
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QByteArray("<TRANSCRIPT>SEND IT</TRANSCRIPT>\n<TRANSCRIPT>THANKS</TRANSCRIPT>"));
        QCOMPARE(run.err, QByteArray());
        // One availability check, before the two rewrites.
        const auto requests = server.requests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests[0].path, QByteArray("/v1/models"));

        const Run basic = runClean({u"--no-ai"_s}, "send it", environment);
        QCOMPARE(basic.out, QByteArray("Send it."));
        QCOMPARE(server.requests().size(), 3);
    }
};

QTEST_GUILESS_MAIN(CleanCommandTest)
#include "test_clean_command.moc"
