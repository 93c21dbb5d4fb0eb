// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The local language-model server client: configuration, the loopback rule,
// availability checks, the request it sends, and the cleanup's fallback for
// every way a server can fail, against a server run by the test.

#include "LocalChatServer.h"
#include "TaskWatchdog.h"

#include "platform/llm/LocalServerLanguageModel.h"
#include "cleanup/TextCleanupService.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using tolka::LanguageModelConfig;
using tolka::LanguageModelState;
using tolka::LocalServerLanguageModel;
using tolka::TextCleanupService;
using tolka::test::LocalChatServer;
using Answer = LocalChatServer::Answer;

Q_DECLARE_METATYPE(LanguageModelState)
Q_DECLARE_METATYPE(LocalChatServer::Answer)

namespace {

constexpr int watchdogMs = 15000;
const QByteArray chatPath = "/v1/chat/completions";

std::shared_ptr<LocalServerLanguageModel> modelAt(const QString &endpoint, std::chrono::milliseconds replyTimeout = 10s)
{
    LanguageModelConfig config;
    config.endpoint = endpoint;
    config.model = u"test-model"_s;
    config.replyTimeout = replyTimeout;
    return std::make_shared<LocalServerLanguageModel>(config);
}

bool finished(const QFuture<void> &future)
{
    return QTest::qWaitFor([&] { return future.isFinished(); }, watchdogMs);
}

QString configPath()
{
    return LanguageModelConfig::standardPath();
}

void writeConfig(const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(configPath()).path());
    QFile file(configPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size())
        qFatal("cannot write %s", qPrintable(configPath()));
}

// A port on 127.0.0.1 that nothing listens on.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

class LocalLanguageModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QThreadPool::globalInstance()->setMaxThreadCount(std::max(8, QThreadPool::globalInstance()->maxThreadCount()));
    }

    void cleanup()
    {
        QFile::remove(configPath());
        qunsetenv("TOLKA_LLM_ENDPOINT");
        qunsetenv("TOLKA_LLM_MODEL");
    }

    void config_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<qint64>("connectMs");
        QTest::addColumn<qint64>("replyMs");
        QTest::newRow("no file: not configured") << QByteArray() << QStringList() << ""
                                                 << "" << true << qint64(2000) << qint64(20000);
        QTest::newRow("file") << QByteArray(
            "{\"endpoint\": \" http://127.0.0.1:8080/v1 \", \"model\": \"qwen\", "
            "\"connectTimeoutMs\": 500, \"replyTimeoutMs\": 9000}")
                              << QStringList() << "http://127.0.0.1:8080/v1"
                              << "qwen" << true << qint64(500) << qint64(9000);
        QTest::newRow("environment overrides the file")
            << QByteArray("{\"endpoint\": \"http://127.0.0.1:8080/v1\", \"model\": \"qwen\"}")
            << QStringList{"TOLKA_LLM_ENDPOINT=http://localhost:11434/v1", "TOLKA_LLM_MODEL=llama3"}
            << "http://localhost:11434/v1"
            << "llama3" << true << qint64(2000) << qint64(20000);
        QTest::newRow("empty environment variable turns it off")
            << QByteArray("{\"endpoint\": \"http://127.0.0.1:8080/v1\"}") << QStringList{"TOLKA_LLM_ENDPOINT="} << ""
            << "" << true << qint64(2000) << qint64(20000);
        QTest::newRow("not JSON") << QByteArray("endpoint = 127.0.0.1") << QStringList() << ""
                                  << "" << false << qint64(2000) << qint64(20000);
        QTest::newRow("endpoint not a string") << QByteArray("{\"endpoint\": 8080}") << QStringList() << ""
                                               << "" << false << qint64(2000) << qint64(20000);
        QTest::newRow("broken file, endpoint from the environment")
            << QByteArray("[") << QStringList{"TOLKA_LLM_ENDPOINT=http://127.0.0.1:1/v1"} << "http://127.0.0.1:1/v1"
            << "" << true << qint64(2000) << qint64(20000);
        QTest::newRow("bad timeouts keep their defaults") << QByteArray(
            "{\"endpoint\": \"http://[::1]:8080/v1\", \"connectTimeoutMs\": -5, \"replyTimeoutMs\": \"fast\"}")
                                                          << QStringList() << "http://[::1]:8080/v1"
                                                          << "" << true << qint64(2000) << qint64(20000);
    }

    void config()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, environment);
        if (!file.isNull())
            writeConfig(file);
        for (const QString &assignment : environment)
            qputenv(qPrintable(assignment.section(u'=', 0, 0)), assignment.section(u'=', 1).toUtf8());
        const LanguageModelConfig config = LanguageModelConfig::load();
        QTEST(config.endpoint, "endpoint");
        QTEST(config.model, "model");
        QTEST(config.problem.isEmpty(), "usable");
        QTEST(qint64(config.connectTimeout.count()), "connectMs");
        QTEST(qint64(config.replyTimeout.count()), "replyMs");
    }

    void configThatIsNoRegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("symbolic link to a FIFO") << "link to fifo";
        QTest::newRow("directory") << "directory";
    }

    void configThatIsNoRegularFile()
    {
        QFETCH(QString, kind);
        const QString path = configPath();
        const QString fifo = path + u".fifo"_s;
        QDir().mkpath(QFileInfo(path).path());
        const auto removeAll = qScopeGuard([&] {
            QFile::remove(fifo);
            QFile::remove(path);
            QDir().rmdir(path);
        });
        if (kind == u"directory") {
            QVERIFY(QDir().mkdir(path));
        } else {
            QVERIFY(::mkfifo(QFile::encodeName(kind == u"fifo" ? path : fifo).constData(), 0600) == 0);
            if (kind != u"fifo")
                QVERIFY(QFile::link(fifo, path));
        }

        QFuture<LanguageModelConfig> loaded = QtConcurrent::run([] { return LanguageModelConfig::load(); });
        const bool returned = QTest::qWaitFor([&] { return loaded.isFinished(); }, watchdogMs);
        if (!returned) {
            // Let the blocked reader go: a writer that opens and closes the
            // FIFO hands it an end of file.
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            const int direct = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            ::close(writer);
            ::close(direct);
            loaded.waitForFinished();
        }
        QVERIFY2(returned, "reading the configuration blocked");
        const LanguageModelConfig config = loaded.result();
        QVERIFY2(config.problem.contains(u"not a regular file"), qPrintable(config.problem));
        auto model = std::make_shared<LocalServerLanguageModel>(config);
        QCOMPARE(model->state(), LanguageModelState::NotConfigured);
    }

    void endpointForDisplay_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no credentials") << "http://127.0.0.1:8080/v1"
                                        << "http://127.0.0.1:8080/v1";
        QTest::newRow("user and password") << "http://user:secret@127.0.0.1:8080/v1"
                                           << "http://127.0.0.1:8080/v1";
        QTest::newRow("user only") << "https://user@localhost/v1"
                                   << "https://localhost/v1";
        QTest::newRow("@ in the password") << "http://u:p@ss@127.0.0.1/v1"
                                           << "http://127.0.0.1/v1";
        QTest::newRow("@ after the host stays") << "http://127.0.0.1/v1/@home?q=a@b#x@y"
                                                << "http://127.0.0.1/v1/@home?q=a@b#x@y";
        QTest::newRow("not a valid URL") << "http://user:secret@127.0.0.1:99999/v1"
                                         << "http://127.0.0.1:99999/v1";
        QTest::newRow("no scheme") << "user:secret@127.0.0.1:8080/v1"
                                   << "127.0.0.1:8080/v1";
        QTest::newRow("IPv6 host") << "http://user:secret@[::1]:8080"
                                   << "http://[::1]:8080";
        QTest::newRow("key in the query") << "http://127.0.0.1:8080/v1?key=SECRET"
                                          << "http://127.0.0.1:8080/v1?key=REDACTED";
        QTest::newRow("names holding a secret word, any case")
            << "http://127.0.0.1/v1?api_key=S1&Access_Token=S2&X-Auth=S3&client_secret=S4&PassWord=S5&model=llama"
            << "http://127.0.0.1/v1?api_key=REDACTED&Access_Token=REDACTED&X-Auth=REDACTED&client_secret=REDACTED"
               "&PassWord=REDACTED&model=llama";
        QTest::newRow("percent-encoded name") << "http://127.0.0.1/v1?api%5Fkey=S1"
                                              << "http://127.0.0.1/v1?api%5Fkey=REDACTED";
        QTest::newRow("semicolon separator and empty value") << "http://127.0.0.1/v1?a=1;token=S;key="
                                                             << "http://127.0.0.1/v1?a=1;token=REDACTED;key=REDACTED";
        QTest::newRow("token in the fragment") << "http://127.0.0.1/v1?q=1#access_token=S"
                                               << "http://127.0.0.1/v1?q=1#access_token=REDACTED";
        QTest::newRow("user info and a query key") << "http://user:pw@127.0.0.1/v1?apikey=S"
                                                   << "http://127.0.0.1/v1?apikey=REDACTED";
        QTest::newRow("query on the host, no path") << "http://127.0.0.1?token=S"
                                                    << "http://127.0.0.1?token=REDACTED";
        QTest::newRow("? in the fragment is no query") << "http://127.0.0.1/v1#x?key=S"
                                                       << "http://127.0.0.1/v1#x?key=REDACTED";
        QTest::newRow("escape sequence in the endpoint") << "http://127.0.0.1/v1\x1b]0;PWNED\x07"
                                                         << "http://127.0.0.1/v1";
        QTest::newRow("nothing after the scheme") << "http://"
                                                  << "http://";
        QTest::newRow("empty") << ""
                               << "";
    }

    void endpointForDisplay()
    {
        QFETCH(QString, endpoint);
        QTEST(tolka::endpointForDisplay(endpoint), "shown");
    }

    void credentialsAreNeverShown()
    {
        // Refused: off this machine.
        QTest::failOnWarning(QRegularExpression(u"secret"_s));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(
                                 u"language-model endpoint \"http://192\\.0\\.2\\.1/v1\" is not an http URL"_s));
        auto refused = modelAt(u"http://user:secret@192.0.2.1/v1"_s);
        QCOMPARE(refused->state(), LanguageModelState::NotConfigured);

        // Used, but not answering.
        const QString endpoint = u"http://user:secret@127.0.0.1:%1/v1"_s.arg(closedPort());
        auto silent = modelAt(endpoint, 400ms);
        QVERIFY(finished(silent->refreshAvailability()));
        const auto message = TextCleanupService(silent).availabilityMessage();
        QCOMPARE(message,
                 std::optional(u"The language-model server at "_s + tolka::endpointForDisplay(endpoint)
                               + u" doesn't answer right now."_s));
        QVERIFY(!message->contains(u"secret"));
        QCOMPARE(silent->displayEndpoint(), u"http://"_s + endpoint.section(u'@', 1));
    }

    void loopbackEndpoint_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("url");
        QTest::newRow("IPv4 loopback") << "http://127.0.0.1:8080/v1"
                                       << "http://127.0.0.1:8080/v1";
        QTest::newRow("anywhere in 127/8") << "http://127.45.6.7:8080/v1"
                                           << "http://127.45.6.7:8080/v1";
        QTest::newRow("short IPv4 spelling") << "http://127.1:8080/v1"
                                             << "http://127.0.0.1:8080/v1";
        QTest::newRow("hex IPv4 spelling") << "http://0x7f.0.0.1/v1"
                                           << "http://127.0.0.1/v1";
        QTest::newRow("IPv6 loopback") << "http://[::1]:8080/v1"
                                       << "http://[::1]:8080/v1";
        QTest::newRow("IPv6 loopback, long form") << "http://[0:0:0:0:0:0:0:1]/v1"
                                                  << "http://[::1]/v1";
        QTest::newRow("localhost in capitals") << "https://LOCALHOST:11434/v1"
                                               << "https://localhost:11434/v1";
        QTest::newRow("LAN address") << "http://192.168.1.20:8080/v1"
                                     << "";
        QTest::newRow("just outside 127/8") << "http://128.0.0.1/v1"
                                            << "";
        QTest::newRow("any address") << "http://0.0.0.0:8080/v1"
                                     << "";
        QTest::newRow("IPv4-mapped IPv6") << "http://[::ffff:127.0.0.1]/v1"
                                          << "";
        QTest::newRow("remote name") << "http://example.com/v1"
                                     << "";
        QTest::newRow("name under localhost") << "http://localhost.example.com/v1"
                                              << "";
        QTest::newRow("loopback as user name") << "http://127.0.0.1@example.com/v1"
                                               << "";
        QTest::newRow("loopback after a fragment") << "http://example.com#@127.0.0.1/v1"
                                                   << "";
        QTest::newRow("another scheme") << "ftp://127.0.0.1/v1"
                                        << "";
        QTest::newRow("no scheme") << "127.0.0.1:8080/v1"
                                   << "";
        QTest::newRow("not a URL") << "http://127.0.0.1:99999/v1"
                                   << "";
    }

    void loopbackEndpoint()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, url);
        const auto accepted = tolka::loopbackEndpoint(endpoint);
        QCOMPARE(accepted.has_value(), !url.isEmpty());
        if (accepted)
            QCOMPARE(accepted->toString(), url);
    }

    void availability_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<Answer>("models");
        QTest::addColumn<LanguageModelState>("expected");
        QTest::addColumn<bool>("connects");
        const QString server = u"<server>"_s;
        const Answer ok = Answer::json(200, "{\"data\":[]}");
        QTest::newRow("model list answered") << server << ok << LanguageModelState::Ready << true;
        QTest::newRow("503 while the model loads")
            << server << Answer::json(503, "{\"error\":{\"code\":503,\"message\":\"Loading model\"}}")
            << LanguageModelState::Loading << true;
        QTest::newRow("500") << server << Answer::json(500, "{}") << LanguageModelState::Unreachable << true;
        QTest::newRow("404") << server << Answer::json(404, "") << LanguageModelState::Unreachable << true;
        QTest::newRow("hangs up") << server << Answer::hangUp() << LanguageModelState::Unreachable << true;
        QTest::newRow("answers past the bound") << server << ok.after(3000) << LanguageModelState::Unreachable << true;
        QTest::newRow("nothing listening") << u"<closed port>"_s << ok << LanguageModelState::Unreachable << false;
        QTest::newRow("not configured") << QString() << ok << LanguageModelState::NotConfigured << false;
        QTest::newRow("not on loopback") << u"http://192.0.2.1:9/v1"_s << ok << LanguageModelState::NotConfigured
                                         << false;
    }

    void availability()
    {
        QFETCH(QString, endpoint);
        QFETCH(Answer, models);
        QFETCH(LanguageModelState, expected);
        LocalChatServer server([](const auto &) { return Answer::chat(u"unused"_s); });
        server.setModelsAnswer(models);
        if (endpoint == u"<server>"_s)
            endpoint = server.endpoint();
        else if (endpoint == u"<closed port>"_s)
            endpoint = u"http://127.0.0.1:%1/v1"_s.arg(closedPort());
        auto model = modelAt(endpoint, 400ms);
        QSignalSpy changed(model.get(), &tolka::LanguageModel::availabilityChanged);

        QVERIFY(finished(model->refreshAvailability()));
        QCOMPARE(model->state(), expected);
        QTEST(server.connections() > 0, "connects");
        const int changes = changed.count();

        // Asking again with the same answer announces nothing new.
        QVERIFY(finished(model->refreshAvailability()));
        QCOMPARE(model->state(), expected);
        QCOMPARE(changed.count(), changes);
    }

    void aRunningCheckIsNotWaitedForAtTeardown()
    {
        // Nothing answers the model list within the check's 5 s bound.
        LocalChatServer server([](const auto &) { return Answer::chat(u"unused"_s); });
        server.setModelsAnswer(Answer::hold());
        auto model = modelAt(server.endpoint(), 20s);
        QFuture<void> check = model->refreshAvailability();
        QVERIFY(QTest::qWaitFor([&] { return server.holds() == 1; }, watchdogMs));

        model.reset();
        QVERIFY2(!check.isFinished(), "the model waited for its check when it went");
        // The abandoned check ends soon after, on its own.
        QVERIFY(finished(check));
    }

    void checkAnnouncesAServerStartedLater()
    {
        LocalChatServer server([](const auto &) { return Answer::chat(u"unused"_s); });
        server.setModelsAnswer(Answer::json(503, "{}"));
        auto model = modelAt(server.endpoint());
        QCOMPARE(model->state(), LanguageModelState::Unreachable);
        QSignalSpy changed(model.get(), &tolka::LanguageModel::availabilityChanged);

        QVERIFY(finished(model->refreshAvailability()));
        QCOMPARE(model->state(), LanguageModelState::Loading);
        server.setModelsAnswer(Answer::json(200, "{}"));
        QVERIFY(finished(model->refreshAvailability()));
        QCOMPARE(model->state(), LanguageModelState::Ready);
        QCOMPARE(changed.count(), 2);
    }

    void requestBody()
    {
        LocalChatServer server([](const auto &) { return Answer::chat(u"Done."_s); });
        auto model = modelAt(server.endpoint() + u"/"_s);
        auto session = model->makeSession(u"Be brief."_s);
        QFuture<QString> reply = QtConcurrent::run([&] {
            tolka::GenerationOptions options;
            options.maximumResponseTokens = 77;
            return session->respond(u"<transcript>héllo</transcript>"_s, options);
        });
        QVERIFY(QTest::qWaitFor([&] { return reply.isFinished(); }, watchdogMs));
        QCOMPARE(reply.result(), u"Done."_s);

        const auto requests = server.requestsTo(chatPath);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("POST"));
        const QJsonObject body = requests[0].json();
        QCOMPARE(body.value(u"model").toString(), u"test-model"_s);
        const QJsonArray messages = body.value(u"messages").toArray();
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[0].toObject().value(u"role").toString(), u"system"_s);
        QCOMPARE(messages[0].toObject().value(u"content").toString(), u"Be brief."_s);
        QCOMPARE(messages[1].toObject().value(u"role").toString(), u"user"_s);
        QCOMPARE(messages[1].toObject().value(u"content").toString(), u"<transcript>héllo</transcript>"_s);
        QCOMPARE(body.value(u"temperature").toDouble(-1), 0.0);
        QCOMPARE(body.value(u"top_k").toInt(), 1);
        QVERIFY(body.value(u"seed").isDouble());
        QCOMPARE(body.value(u"max_tokens").toInt(), 77);
        QCOMPARE(body.value(u"stream").toBool(true), false);
    }

    void cleanupFallsBackOnEveryFailure_data()
    {
        QTest::addColumn<Answer>("chat");
        QTest::addColumn<int>("replyTimeoutMs");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("requestFails");
        QTest::newRow("reply") << Answer::chat(u"Could you send it?"_s) << 10000 << "Could you send it?" << false;
        QTest::newRow("reply with a preamble")
            << Answer::chat(u"Sure!\n\nSend it now."_s) << 10000 << "Send it now." << false;
        QTest::newRow("non-ASCII reply") << Answer::chat(u"Schick es, ça va."_s) << 10000 << u"Schick es, ça va."_s
                                         << false;
        QTest::newRow("503") << Answer::json(503, "{\"error\":{\"code\":503}}") << 10000 << "Send it." << true;
        QTest::newRow("500") << Answer::json(500, "{\"error\":\"boom\"}") << 10000 << "Send it." << true;
        QTest::newRow("not JSON") << Answer::json(200, "<html>oops</html>") << 10000 << "Send it." << true;
        QTest::newRow("no choices") << Answer::json(200, "{\"choices\":[]}") << 10000 << "Send it." << true;
        QTest::newRow("null content") << Answer::json(200, "{\"choices\":[{\"message\":{\"content\":null}}]}") << 10000
                                      << "Send it." << true;
        QTest::newRow("invalid UTF-8")
            << Answer::json(200, "{\"choices\":[{\"message\":{\"content\":\"Send \xff\xfe it\"}}]}") << 10000
            << "Send it." << true;
        QTest::newRow("unpaired surrogate escape")
            << Answer::json(200, "{\"choices\":[{\"message\":{\"content\":\"Send \\ud800 it\"}}]}") << 10000
            << "Send it." << true;
        QTest::newRow("empty content") << Answer::chat(QString()) << 10000 << "Send it." << false;
        QTest::newRow("hangs up") << Answer::hangUp() << 10000 << "Send it." << true;
        QTest::newRow("reply past the bound") << Answer::chat(u"Too late."_s).after(3000) << 300 << "Send it." << true;
    }

    void cleanupFallsBackOnEveryFailure()
    {
        QFETCH(Answer, chat);
        QFETCH(int, replyTimeoutMs);
        QFETCH(QString, expected);
        QFETCH(bool, requestFails);
        LocalChatServer server([chat](const auto &) { return chat; });
        auto model = modelAt(server.endpoint(), std::chrono::milliseconds(replyTimeoutMs));
        QVERIFY(finished(model->refreshAvailability()));
        QCOMPARE(model->state(), LanguageModelState::Ready);

        TextCleanupService service(model);
        const auto cleaned = tolka::test::finishWithin(service.cleanTranscript(u"send it"_s, {}), watchdogMs);
        QCOMPARE(cleaned, std::optional(expected));
        QCOMPARE(server.requestsTo(chatPath).size(), 1);
        // A failed request has the server's state checked again.
        if (requestFails) {
            QVERIFY(QTest::qWaitFor([&] { return server.requestsTo("/v1/models").size() == 2; }, watchdogMs));
            // Let that check finish while the server can still answer.
            QVERIFY(finished(model->refreshAvailability()));
        } else {
            QCOMPARE(server.requestsTo("/v1/models").size(), 1);
        }
    }

    void unavailableServerIsNotAsked()
    {
        LocalChatServer server([](const auto &) { return Answer::chat(u"From the model."_s); });
        server.setModelsAnswer(Answer::json(503, "{}"));
        auto model = modelAt(server.endpoint());
        QVERIFY(finished(model->refreshAvailability()));
        TextCleanupService service(model);
        QCOMPARE(service.availabilityMessage(),
                 std::optional(u"The language-model server at "_s + server.endpoint()
                               + u" is still loading its model. Try again shortly."_s));

        QCOMPARE(tolka::test::finishWithin(service.cleanTranscript(u"send it"_s, {}), watchdogMs),
                 std::optional(u"Send it."_s));
        QCOMPARE(server.requestsTo(chatPath).size(), 0);
        // The dictation asked for a fresh check; once the server is ready,
        // the next dictation uses it.
        server.setModelsAnswer(Answer::json(200, "{}"));
        QVERIFY(QTest::qWaitFor([&] { return server.requestsTo("/v1/models").size() >= 2; }, watchdogMs));
        QVERIFY(finished(model->refreshAvailability()));
        QCOMPARE(service.availabilityMessage(), std::nullopt);
        QCOMPARE(tolka::test::finishWithin(service.cleanTranscript(u"send it"_s, {}), watchdogMs),
                 std::optional(u"From the model."_s));
    }

    void aHungServerCostsADictationOneReplyTimeout_data()
    {
        QTest::addColumn<Answer>("chat");
        QTest::addColumn<int>("replyTimeoutMs");
        QTest::addColumn<int>("maximumRequests");
        QTest::addColumn<int>("maximumReplies");
        // Two pool threads: the first two pieces wait out the timeout, the
        // other eight go without the model.
        QTest::newRow("never answers") << Answer::hold() << 500 << 2 << 0;
        // Two pieces at a time, 400 ms each: within one second of the first
        // request no more than four can be answered, whatever the load.
        QTest::newRow("answers slowly") << Answer::chat(u"From the model."_s).after(400) << 1000 << 6 << 4;
    }

    void aHungServerCostsADictationOneReplyTimeout()
    {
        QFETCH(Answer, chat);
        QFETCH(int, replyTimeoutMs);
        QFETCH(int, maximumRequests);
        QFETCH(int, maximumReplies);
        QThreadPool *pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(2);
        const auto restore = qScopeGuard([&] { pool->setMaxThreadCount(threads); });
        LocalChatServer server([chat](const auto &) { return chat; });
        auto model = modelAt(server.endpoint(), std::chrono::milliseconds(replyTimeoutMs));
        QVERIFY(finished(model->refreshAvailability()));
        QCOMPARE(model->state(), LanguageModelState::Ready);

        QStringList pieces;
        for (int i = 1; i <= 10; ++i)
            pieces.append(u"piece %1"_s.arg(i));
        TextCleanupService service(model);
        const auto cleaned =
            tolka::test::finishWithin(service.cleanTranscript(pieces.join(u" new line "_s), {}), 60000);
        QVERIFY(cleaned);
        const QStringList results = cleaned->split(u'\n');
        QCOMPARE(results.size(), 10);
        const int replies = int(results.count(u"From the model."_s));
        for (qsizetype i = 0; i < results.size(); ++i)
            QVERIFY(results[i] == u"From the model."_s || results[i] == u"Piece %1."_s.arg(i + 1));
        const int requests = int(server.requestsTo(chatPath).size());
        QVERIFY2(requests <= maximumRequests, qPrintable(u"%1 requests"_s.arg(requests)));
        QVERIFY2(replies <= maximumReplies, qPrintable(u"%1 replies"_s.arg(replies)));
    }

    void repliesOutOfOrderComeBackInSpokenOrder()
    {
        LocalChatServer server([](const auto &) { return Answer::hold(); });
        auto model = modelAt(server.endpoint());
        QVERIFY(finished(model->refreshAvailability()));
        TextCleanupService service(model);
        auto task = service.cleanTranscript(u"one new line two new paragraph three"_s, {});

        QVERIFY(QTest::qWaitFor([&] { return server.holds() == 3; }, watchdogMs));
        const auto requests = server.requestsTo(chatPath);
        const QStringList spoken{u"one"_s, u"two"_s, u"three"_s};
        // Answer the last segment first and the first one last.
        for (qsizetype word = spoken.size() - 1; word >= 0; --word) {
            for (int hold = 0; hold < requests.size(); ++hold) {
                const QString prompt =
                    requests[hold].json().value(u"messages").toArray()[1].toObject().value(u"content").toString();
                if (prompt == u"<transcript>"_s + spoken[word] + u"</transcript>"_s)
                    server.release(hold, Answer::chat(u"Reply %1."_s.arg(word + 1)));
            }
            QTest::qWait(50);
        }
        QCOMPARE(tolka::test::finishWithin(std::move(task), watchdogMs),
                 std::optional(u"Reply 1.\nReply 2.\n\nReply 3."_s));
    }
};

QTEST_GUILESS_MAIN(LocalLanguageModelTest)
#include "test_local_language_model.moc"
