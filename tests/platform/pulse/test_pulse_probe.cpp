// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The sound-server probe against private PulseAudio daemons with different
// sources, no server at all, and a socket that never answers.

#include "platform/pulse/PulseProbe.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tolka;
using namespace std::chrono_literals;

// Runs probeSoundServer() once for each kind of server and compares the SoundServerState it
// returns. The enum is declared as a metatype so that it can be a column of the test table. Each
// row points PULSE_SERVER at one fixed socket path and then puts a PulseDaemon, a mute
// QLocalServer or nothing behind it, and this has to happen before the probe runs. Both helpers
// are locals of the test, so they are gone before the next row starts.
Q_DECLARE_METATYPE(tolka::SoundServerState)

namespace {

// A pulseaudio daemon of its own on a socket in a private directory, with
// the given modules, stopped when dropped.
class PulseDaemon {
public:
    // Asks the daemon to quit, and kills it if it has not gone after 5 s. The last wait collects a
    // killed process, so that QProcess is not destroyed while its child still runs.
    ~PulseDaemon()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Returns an empty string once the socket exists, otherwise the reason why the daemon is not
    // usable.
    QString start(const QString &socket, const QStringList &modules)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (program.isEmpty())
            return QStringLiteral(
                "pulseaudio is not installed (Debian package pulseaudio); run "
                "scripts/install-deps.sh --test");
        // With -n the daemon skips its default startup script, so the devices are just those the
        // row's modules create. A negative idle time keeps it from quitting while no client is
        // connected.
        QStringList arguments{QStringLiteral("-n"),
                              QStringLiteral("--daemonize=no"),
                              QStringLiteral("--use-pid-file=no"),
                              QStringLiteral("--exit-idle-time=-1"),
                              QStringLiteral("--disable-shm=yes"),
                              QStringLiteral("--log-target=stderr"),
                              QStringLiteral("-L"),
                              QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket};
        for (const QString &module : modules)
            arguments << QStringLiteral("-L") << module;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(10000))
            return QStringLiteral("pulseaudio did not start");
        // A started process is not yet a listening one, so the socket file serves as the ready
        // signal, polled every 20 ms for up to 20 s. A daemon that exits early ends the wait at
        // once.
        QDeadlineTimer deadline(20000);
        while (!QFile::exists(socket)) {
            if (deadline.hasExpired() || m_process.state() != QProcess::Running)
                return QStringLiteral("pulseaudio did not open its socket");
            QTest::qWait(20);
        }
        return {};
    }

private:
    QProcess m_process;
};

} // namespace

class PulseProbeTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString socketPath(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void states_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QStringList>("modules");
        QTest::addColumn<SoundServerState>("expected");
        QTest::newRow("no server") << "none" << QStringList() << SoundServerState::NotAnswering;
        QTest::newRow("a microphone") << "pulseaudio" << QStringList{"module-null-source source_name=mic"}
                                      << SoundServerState::HasInput;
        QTest::newRow("only an output, whose monitor is no microphone")
            << "pulseaudio" << QStringList{"module-null-sink sink_name=speakers"} << SoundServerState::NoInput;
        QTest::newRow("no devices at all") << "pulseaudio" << QStringList() << SoundServerState::NoInput;
        QTest::newRow("a socket that never answers") << "silent" << QStringList() << SoundServerState::NotAnswering;
    }

    void states()
    {
        QFETCH(QString, server);
        QFETCH(QStringList, modules);
        const QString socket = socketPath("native");
        // All rows share this path. A file left from an earlier row would make start() believe the
        // daemon is ready, or make listen() fail.
        QFile::remove(socket);
        // Never the developer's own server.
        qputenv("PULSE_SERVER", ("unix:" + socket).toLocal8Bit());

        PulseDaemon daemon;
        // Accepts connections but never writes a reply, which is what the last row needs.
        QLocalServer silent;
        if (server == QLatin1String("pulseaudio"))
            QCOMPARE(daemon.start(socket, modules), QString());
        if (server == QLatin1String("silent"))
            QVERIFY(silent.listen(socket));
        // The silent row is bound to use up its whole limit, so it gets only 300 ms; a real daemon
        // gets up to 5 s to answer. QTEST fetches the expected column by itself.
        QTEST(probeSoundServer(server == QLatin1String("silent") ? 300ms : 5000ms), "expected");
    }
};

QTEST_GUILESS_MAIN(PulseProbeTest)
#include "test_pulse_probe.moc"
