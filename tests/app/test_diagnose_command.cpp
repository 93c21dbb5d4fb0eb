// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// tolka diagnose against a private X server, sound server and language-model
// server, each behind a proxy that counts the connections made to it: the
// report asks each server once, and says nothing on stderr.

#include "LocalChatServer.h"
#include "PulseServer.h"
#include "XvfbServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace tolka::test;

namespace {

constexpr int watchdogMs = 30000;

// Listens on a loopback TCP port and forwards every connection to a Unix
// socket, counting them. The clients are then TCP clients, which pass no
// credentials or shared memory the proxy could not forward.
class CountingProxy : public QObject {
public:
    CountingProxy(QString target, quint16 port) : m_target(std::move(target))
    {
        m_listening = m_server.listen(QHostAddress::LocalHost, port);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                forward(client);
        });
    }

    bool isListening() const { return m_listening; }
    quint16 port() const { return m_server.serverPort(); }
    int connections() const { return m_connections; }

private:
    void forward(QTcpSocket *client)
    {
        ++m_connections;
        client->setParent(this);
        auto *upstream = new QLocalSocket(client);
        connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
        connect(upstream, &QLocalSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        connect(upstream, &QLocalSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        connect(client, &QTcpSocket::disconnected, client, [client] { client->deleteLater(); });
        upstream->connectToServer(m_target);
        upstream->waitForConnected(5000);
        upstream->write(client->readAll());
    }

    QString m_target;
    QTcpServer m_server;
    bool m_listening = false;
    int m_connections = 0;
};

} // namespace

class DiagnoseCommandTest : public QObject {
    Q_OBJECT

    XvfbServer m_x;
    PulseServer m_pulse;

private Q_SLOTS:
    void initTestCase()
    {
        QString error = m_x.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = m_pulse.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void asksEachServerOnce()
    {
        const QString xSocket = QStringLiteral("/tmp/.X11-unix/X") + m_x.display().mid(1);
        QVERIFY2(QFile::exists(xSocket), qPrintable(xSocket));
        // X over TCP is display N on port 6000 + N; find a free one.
        std::unique_ptr<CountingProxy> x;
        int displayNumber = 0;
        for (displayNumber = 150; displayNumber < 250; ++displayNumber) {
            x = std::make_unique<CountingProxy>(xSocket, quint16(6000 + displayNumber));
            if (x->isListening())
                break;
        }
        QVERIFY(x->isListening());
        CountingProxy pulse(m_pulse.server().mid(int(qstrlen("unix:"))), 0);
        QVERIFY(pulse.isListening());
        LocalChatServer model([](const LocalChatServer::Request &) { return LocalChatServer::Answer::chat("unused"); });

        // A hotkey the test server's keymap has, found over that same one
        // connection.
        const QString settings = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/tolka/settings.json");
        QDir().mkpath(QFileInfo(settings).path());
        QFile file(settings);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(R"({"tolka.hotkeyDisplayName": "Control_L"})");
        file.close();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral("127.0.0.1:%1").arg(displayNumber));
        environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("tcp:127.0.0.1:%1").arg(pulse.port()));
        environment.insert(QStringLiteral("TOLKA_LLM_ENDPOINT"), model.endpoint());
        QProcess diagnose;
        diagnose.setProcessEnvironment(environment);
        diagnose.start(qEnvironmentVariable("TOLKA_BINARY"), {QStringLiteral("diagnose")});
        QVERIFY(QTest::qWaitFor([&] { return diagnose.state() == QProcess::NotRunning; }, watchdogMs));

        const QString out = QString::fromUtf8(diagnose.readAllStandardOutput());
        for (const char *line : {"ok    X display", "ok    XInput", "ok    XTest",
                                 "ok    hotkey               \"Control_L\" on keycode 37", "ok    sound server",
                                 "ok    microphone           16000 Hz, 1 channel, 16-bit", "ok    language model",
                                 "ok    microphone access", "ok    paste keystrokes"})
            QVERIFY2(out.contains(QLatin1String(line)), qPrintable(line + QStringLiteral("\nmissing from\n") + out));
        // The key source's start-up warning about the hotkey stays out; the
        // report's hotkey line says it.
        QCOMPARE(QString::fromUtf8(diagnose.readAllStandardError()), QString());
        QCOMPARE(x->connections(), 1);
        QCOMPARE(pulse.connections(), 1);
        QCOMPARE(model.requests().size(), 1);
        QCOMPARE(model.requests().constFirst().path, QByteArray("/v1/models"));
        QFile::remove(settings);
    }
};

QTEST_GUILESS_MAIN(DiagnoseCommandTest)
#include "test_diagnose_command.moc"
