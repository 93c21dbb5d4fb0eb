// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The private PulseAudio daemon fixture itself: every capture test relies on
// it coming up with the asked-for default source, surviving a kill and
// restart on the same socket, and feeding audio that a recorder can hear.

#include "PulseServer.h"

#include <QProcess>
#include <QtTest>

using namespace tolka;
using namespace tolka::test;

// Checks the PulseServer fixture from outside, with the ordinary clients pactl and parec instead
// of the engine. None of them is told an address here: start() publishes the daemon in
// PULSE_SERVER and stop() clears it again, and the tests rely on that shared variable. Each test
// builds its own server and starts it before running a client.
class TestPulseServer : public QObject {
    Q_OBJECT

private slots:
    void defaultSource_data()
    {
        // The enum travels through the table as an int, which needs no metatype declaration, and
        // is cast back when the server is started.
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("expected");
        QTest::newRow("pipe source") << int(PulseServer::Source::Pipe) << PulseServer::pipeSourceName();
        // PulseAudio names the monitor source of a sink after the sink, with .monitor added.
        QTest::newRow("null sink monitor")
            << int(PulseServer::Source::NullSink) << PulseServer::nullSinkName() + QStringLiteral(".monitor");
    }
    void defaultSource()
    {
        QFETCH(int, source);
        QFETCH(QString, expected);
        PulseServer server;
        const QString error = server.start({PulseServer::Source(source), {44100, 2, SampleType::Int16, true}});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(qgetenv("PULSE_SERVER"), server.server().toLocal8Bit());
        QString out;
        QCOMPARE(server.pactl({QStringLiteral("get-default-source")}, &out), 0);
        QCOMPARE(out.trimmed(), expected);
        QVERIFY(server.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}, &out) == 0);
        // The daemon's spelling of the format asked for above: 16-bit little-endian, two channels,
        // 44100 Hz.
        QVERIFY2(out.contains(QStringLiteral("s16le 2ch 44100Hz")), qPrintable(out));
        server.stop();
        QVERIFY(qgetenv("PULSE_SERVER").isEmpty());
    }

    void killAndRestartOnTheSameSocket()
    {
        PulseServer server;
        QString error = server.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString address = server.server();
        server.kill();
        QVERIFY(!server.isRunning());
        // A non-zero exit shows that no server answers any more, so the success after the restart
        // can't come from a survivor.
        QVERIFY(server.pactl({QStringLiteral("info")}) != 0);
        error = server.restart();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Clients that kept the old address must be able to reach the restarted daemon.
        QCOMPARE(server.server(), address);
        QCOMPARE(server.pactl({QStringLiteral("info")}), 0);
    }

    void fedAudioReachesARecorder()
    {
        PulseServer server;
        const QString error = server.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QProcess recorder;
        // parec writes bare samples to its standard output, converted to 16 kHz mono 16-bit
        // whatever the source's own format is. This is why the bytes can be read as qint16 below.
        recorder.start(QStringLiteral("parec"),
                       {QStringLiteral("--raw"), QStringLiteral("--format=s16le"), QStringLiteral("--rate=16000"),
                        QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
        QVERIFY2(recorder.waitForStarted(5000), "parec is missing (Debian package pulseaudio-utils)");
        // Let the stream connect, then feed 300 ms of a loud tone.
        QTest::qWait(300);
        QVERIFY(server.writePaced(server.tone(std::chrono::milliseconds(300), 440, 0.8)));
        QTest::qWait(200);
        // The recorder would run on forever. It is ended first and its output read afterwards, so
        // that everything it wrote is included.
        recorder.terminate();
        QVERIFY(recorder.waitForFinished(5000));
        const QByteArray pcm = recorder.readAllStandardOutput();
        const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
        // 300 ms at 16 kHz are 4800 samples, and an amplitude of 0.8 peaks near 26214. Asking for
        // just over 1000 samples beyond 16000 tells the tone from silence and still allows for a
        // clipped start or end.
        int loud = 0;
        for (qsizetype i = 0; i < pcm.size() / 2; ++i)
            loud += std::abs(samples[i]) > 16000;
        QVERIFY2(loud > 1000, qPrintable(QStringLiteral("%1 bytes, %2 loud samples").arg(pcm.size()).arg(loud)));
    }
};

QTEST_GUILESS_MAIN(TestPulseServer)
#include "test_pulse_server.moc"
