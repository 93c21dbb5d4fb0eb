// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Whole dictations as a person makes them, on a private X server and a
// private sound server whose microphone plays Debian's LibriVox recordings:
// hold to talk, hands-free, the overlay, two dictations back to back, the
// sound server dying mid-recording, a language-model server that hangs, and
// no sound server at all.

#include "E2eSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

using namespace tolka::test;
using namespace std::chrono_literals;

namespace {

bool overlayMapped()
{
    QByteArray out;
    runProgram(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}, &out);
    for (const QByteArray &line : out.split('\n')) {
        if (!line.contains("\"Tolka recording"))
            continue;
        const QString id = QString::fromLatin1(line.trimmed().split(' ').value(0));
        QByteArray info;
        runProgram(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}, &info);
        if (info.contains("Map State: IsViewable"))
            return true;
    }
    return false;
}

} // namespace

class DictationTest : public QObject {
    Q_OBJECT

    DictationDesktop m_desktop;
    QByteArray m_speech;
    QString m_reference;
    double m_engineWer = 100;

    // Plays the recording into the microphone, then a second of silence so
    // the last words are heard before the key goes up.
    void speak() { QVERIFY(m_desktop.pulse().writePaced(m_speech + QByteArray(16000 * 2, '\0'))); }

    // Starts the app and waits until its hotkey is armed.
    void startApp(TolkaApp &app)
    {
        const QString error = app.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(app.waitForTrace("app-ready"), qPrintable(app.errorOutput().right(3000)));
    }

    // Focuses the entry after the app is up: without a tray the app's window
    // shows at start-up and takes the focus, as a newly mapped window does.
    void startAppThenEntry(TolkaApp &app, TextEntry &entry)
    {
        startApp(app);
        if (QTest::currentTestFailed())
            return;
        const QString error = entry.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // Puts the user's own contents on the clipboard before the app starts.
    void seedThenStart(ClipboardSeed &seed, const QByteArray &seeded, TolkaApp &app, TextEntry &entry)
    {
        const QString error = seed.own(seeded);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        startAppThenEntry(app, entry);
    }

    // Holds the hotkey while the recording plays, and waits for the paste.
    void dictate(TolkaApp &app, int round = 1)
    {
        DictationDesktop::pressHotkey();
        QVERIFY2(app.waitForTrace("capture-started", round), qPrintable(app.errorOutput().right(3000)));
        speak();
        DictationDesktop::releaseHotkey();
        QVERIFY2(app.waitForTrace("clipboard-restored", round, 20s), qPrintable(app.errorOutput().right(3000)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString error = m_desktop.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString fileId = QStringLiteral("sense_and_sensibility_01_austen_64kb-0870");
        m_speech = wavSamples(librivoxWav(fileId));
        QVERIFY2(!m_speech.isEmpty(),
                 "the LibriVox test recordings are missing (Debian package pocketsphinx-testdata)");
        m_reference = librivoxReference(fileId);
        QVERIFY(!m_reference.isEmpty());
        m_engineWer = wordErrorRate(m_reference, pocketsphinxTranscript(librivoxWav(fileId)));
        qInfo("pocketsphinx_continuous WER on %s: %.1f%%", qPrintable(fileId), m_engineWer);
    }

    void holdToTalk()
    {
        ClipboardSeed seed;
        const QByteArray seeded = QByteArray("kept \xe2\x9c\x93 clipboard\n");
        TolkaApp app(m_desktop.environment());
        TextEntry entry;
        seedThenStart(seed, seeded, app, entry);
        if (QTest::currentTestFailed())
            return;

        DictationDesktop::pressHotkey();
        QVERIFY2(app.waitForTrace("capture-started"), qPrintable(app.errorOutput().right(3000)));
        QTRY_VERIFY2_WITH_TIMEOUT(overlayMapped(), "the overlay is not on screen while recording", 3000);
        QCOMPARE(TextEntry::focusedWindow(), entry.windowId());
        speak();
        DictationDesktop::releaseHotkey();
        QVERIFY2(app.waitForTrace("clipboard-restored", 1, 20s), qPrintable(app.errorOutput().right(3000)));

        QTRY_VERIFY_WITH_TIMEOUT(!overlayMapped(), 5000);
        QCOMPARE(TextEntry::focusedWindow(), entry.windowId());
        QCOMPARE(ClipboardSeed::read(), seeded);
        checkDictatedText(entry.finish(), m_reference, m_engineWer);
        // What the recognizer adapted to is kept for the next start.
        QTRY_VERIFY_WITH_TIMEOUT(
            !QDir(m_desktop.stateDir()).entryList({QStringLiteral("cepstral-mean-*")}, QDir::Files).isEmpty(), 5000);
    }

    void handsFree()
    {
        TolkaApp app(m_desktop.environment());
        TextEntry entry;
        startAppThenEntry(app, entry);
        if (QTest::currentTestFailed())
            return;

        // Press, release, press again within 300 ms, release: hands-free.
        DictationDesktop::tapHotkey(2);
        QVERIFY2(app.waitForTrace("capture-started"), qPrintable(app.errorOutput().right(3000)));
        speak();
        QCOMPARE(app.traceCount("stop-recording"), 0);
        DictationDesktop::tapHotkey(1);
        QVERIFY2(app.waitForTrace("clipboard-restored", 1, 20s), qPrintable(app.errorOutput().right(3000)));
        checkDictatedText(entry.finish(), m_reference, m_engineWer);
    }

    void backToBack()
    {
        TolkaApp app(m_desktop.environment());
        startApp(app);
        for (int round = 1; round <= 2; ++round) {
            TextEntry entry;
            const QString error = entry.start();
            QVERIFY2(error.isEmpty(), qPrintable(error));
            dictate(app, round);
            checkDictatedText(entry.finish(), m_reference, m_engineWer);
        }
    }

    void soundServerKilledMidRecording()
    {
        TolkaApp app(m_desktop.environment());
        TextEntry entry;
        startAppThenEntry(app, entry);
        if (QTest::currentTestFailed())
            return;

        DictationDesktop::pressHotkey();
        QVERIFY2(app.waitForTrace("capture-started"), qPrintable(app.errorOutput().right(3000)));
        m_desktop.pulse().startFeeding(m_speech);
        // Some words are recognised before the server goes.
        QVERIFY2(app.waitForTrace("live-update", 1, 20s), qPrintable(app.errorOutput().right(3000)));
        QThread::msleep(1500);
        m_desktop.pulse().kill();
        QTRY_VERIFY_WITH_TIMEOUT(app.errorOutput().contains("error: Audio capture stopped: "), 10000);
        QVERIFY2(app.errorOutput().contains(". What was heard before is pasted."),
                 qPrintable(app.errorOutput().right(3000)));
        DictationDesktop::releaseHotkey();
        m_desktop.pulse().stopFeeding();

        // What was heard before the server went is in the entry.
        QVERIFY2(app.waitForTrace("clipboard-restored", 1, 20s), qPrintable(app.errorOutput().right(3000)));
        const QString partial = entry.finish();
        QVERIFY2(!partial.isEmpty(), "nothing was pasted");
        qInfo("pasted before the server went: \"%s\"", qPrintable(partial));
        const QStringList referenceWords = m_reference.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        int known = 0;
        const QStringList partialWords = partial.toLower()
                                             .remove(QRegularExpression(QStringLiteral("[^a-z' ]")))
                                             .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &word : partialWords)
            known += referenceWords.contains(word) ? 1 : 0;
        QVERIFY2(known * 2 >= partialWords.size(), qPrintable(partial));

        // Once the server is back, the next dictation works.
        const QString restartError = m_desktop.pulse().restart();
        QVERIFY2(restartError.isEmpty(), qPrintable(restartError));
        TextEntry next;
        const QString entryError = next.start();
        QVERIFY2(entryError.isEmpty(), qPrintable(entryError));
        // A press within 300 ms of the release would be a double tap.
        QThread::msleep(400);
        DictationDesktop::pressHotkey();
        QVERIFY2(app.waitForTrace("capture-started", 2), qPrintable(app.errorOutput().right(3000)));
        speak();
        DictationDesktop::releaseHotkey();
        QVERIFY2(app.waitForTrace("clipboard-restored", 2, 20s), qPrintable(app.errorOutput().right(3000)));
        checkDictatedText(next.finish(), m_reference, m_engineWer);
    }

    void hungLanguageModelFallsBackWithinTheBound()
    {
        // A server that says it is up but never answers a rewrite.
        QTcpServer hung;
        QVERIFY(hung.listen(QHostAddress::LocalHost));
        int rewritesHeld = 0;
        connect(&hung, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = hung.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket, &rewritesHeld] {
                    const QByteArray request = socket->peek(socket->bytesAvailable());
                    if (request.startsWith("GET ") && request.contains("\r\n\r\n")) {
                        socket->readAll();
                        socket->write(
                            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 12\r\n"
                            "Connection: close\r\n\r\n{\"data\": []}");
                        socket->disconnectFromHost();
                    } else if (request.startsWith("POST ")) {
                        socket->readAll();
                        ++rewritesHeld;
                    }
                });
            }
        });
        QFile config(m_desktop.configDir() + "/language-model.json");
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(
            QJsonDocument(QJsonObject{{"endpoint", QStringLiteral("http://127.0.0.1:%1/v1").arg(hung.serverPort())},
                                      {"replyTimeoutMs", 1500}})
                .toJson());
        config.close();
        m_desktop.writeSettings(QJsonObject{{"tolka.aiCleanupEnabled", true}});
        auto restore = qScopeGuard([this] {
            QFile::remove(m_desktop.configDir() + "/language-model.json");
            m_desktop.writeSettings(QJsonObject{{"tolka.aiCleanupEnabled", false}});
        });

        TolkaApp app(m_desktop.environment());
        TextEntry entry;
        startAppThenEntry(app, entry);
        if (QTest::currentTestFailed())
            return;
        // The bound plus the ordinary latency: far from hung forever.
        dictate(app);
        QVERIFY2(rewritesHeld > 0, "the rewrite never reached the hung server");
        checkDictatedText(entry.finish(), m_reference, m_engineWer);
    }

    // Last: it stops the sound server.
    void noSoundServer()
    {
        m_desktop.pulse().stop();
        ClipboardSeed seed;
        const QByteArray seeded = QByteArray("untouched");
        TolkaApp app(m_desktop.environment());
        TextEntry entry;
        seedThenStart(seed, seeded, app, entry);
        if (QTest::currentTestFailed())
            return;

        DictationDesktop::pressHotkey();
        QTRY_VERIFY_WITH_TIMEOUT(app.errorOutput().contains(
                                     "error: Grant microphone and speech-recognition permissions first."),
                                 10000);
        QTRY_VERIFY_WITH_TIMEOUT(overlayMapped(), 3000);
        DictationDesktop::releaseHotkey();
        QCOMPARE(app.traceCount("capture-started"), 0);
        QCOMPARE(ClipboardSeed::read(), seeded);
        QCOMPARE(entry.finish(), QString());
    }
};

QTEST_GUILESS_MAIN(DictationTest)
#include "test_dictation.moc"
