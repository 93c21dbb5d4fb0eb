// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "PulseServer.h"

#include "ProcessStop.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tolka::test {

namespace {

// Runs a private PulseAudio daemon in a temporary folder and gives it sound to record. start()
// writes a start-up script from the options, and launch() runs the daemon on it and polls its
// socket until a connection succeeds; restart() goes through launch() again with the same folder,
// script and options. Sound arrives through a FIFO, which feed() fills in timed slices on the
// caller's thread or a feeder thread, or through paplay processes. stop() ends the feeder, the
// players and the daemon in that order, then deletes the folder.
QString pulseFormatName(SampleType type)
{
    switch (type) {
    case SampleType::Int16:
        return QStringLiteral("s16le");
    case SampleType::Int32:
        return QStringLiteral("s32le");
    case SampleType::Float32:
        return QStringLiteral("float32le");
    }
    return QStringLiteral("s16le");
}

// Shared by the pipe source and the null sink. 16000 Hz mono Int16 gives "format=s16le rate=16000
// channels=1"; the rate is rounded because the module argument is a whole number.
QString sampleSpecArguments(const AudioFormat &format)
{
    return QStringLiteral("format=%1 rate=%2 channels=%3")
        .arg(pulseFormatName(format.sampleType))
        .arg(qRound(format.sampleRate))
        .arg(format.channelCount);
}

// A socket file alone proves nothing, so this really connects. connect() succeeds as soon as the
// daemon listens, even before it accepts the client.
bool acceptsConnections(const QString &socketPath)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

constexpr auto sliceLength = std::chrono::milliseconds(10);

// Loops because write() may take only part of the slice. True also covers a slice dropped because
// the FIFO was full; false means an error such as a missing reader, and tells feed() to reopen.
bool writeSlice(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            // EAGAIN: the daemon is not reading, so the slice is lost, like
            // sound nobody records. EPIPE: the daemon is gone.
            return errno == EAGAIN;
        }
        data += written;
        size -= written;
    }
    return true;
}

} // namespace

PulseServer::PulseServer() = default;

// The feeder must be joined before the members go: destroying a std::thread that is still joinable
// terminates the process.
PulseServer::~PulseServer()
{
    stop();
}

QString PulseServer::start(Options options)
{
    stop();
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
        return QStringLiteral(
            "pulseaudio is not installed (Debian package pulseaudio); run scripts/install-deps.sh --test");
    // Set before the script is built, because pipeSourceArguments() reads both m_options and
    // m_dir.
    m_options = options;
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tolka-pulse-XXXXXX"));
    if (!m_dir->isValid())
        return QStringLiteral("No temporary folder for the PulseAudio daemon: ") + m_dir->errorString();
    for (const char *sub : {"runtime", "state", "home"})
        QDir(m_dir->path()).mkpath(QString::fromLatin1(sub));
    // An XDG runtime directory has to be accessible to its owner only.
    QFile::setPermissions(m_dir->filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QString script;
    switch (options.source) {
    case Source::None:
        break;
    case Source::Pipe:
        script += QStringLiteral("load-module module-pipe-source %1\n").arg(pipeSourceArguments());
        script += QStringLiteral("set-default-source %1\n").arg(pipeSourceName());
        break;
    case Source::NullSink:
        script += QStringLiteral("load-module module-null-sink sink_name=%1 %2\n")
                      .arg(nullSinkName(), sampleSpecArguments(options.format));
        script += QStringLiteral("set-default-sink %1\n").arg(nullSinkName());
        // PulseAudio names a sink's monitor source after the sink, so recordings here hear
        // whatever is played into "tolka_out".
        script += QStringLiteral("set-default-source %1.monitor\n").arg(nullSinkName());
        break;
    }
    // Loaded last, so a client that gets through finds every other module.
    script += QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n")
                  .arg(m_dir->filePath(QStringLiteral("socket")));
    QFile scriptFile(m_dir->filePath(QStringLiteral("daemon.pa")));
    if (!scriptFile.open(QIODevice::WriteOnly) || scriptFile.write(script.toUtf8()) < 0)
        return QStringLiteral("Cannot write the PulseAudio start-up script: ") + scriptFile.errorString();
    // Flushes the script to disk before the daemon reads it.
    scriptFile.close();

    // A writer into a FIFO whose reader died gets SIGPIPE; the feeder wants
    // EPIPE instead, because the daemon may be killed on purpose.
    std::signal(SIGPIPE, SIG_IGN);
    return launch();
}

// Keeps the folder, so clients find the new daemon at the old address. After stop() the folder is
// gone and only start() works.
QString PulseServer::restart()
{
    if (!m_dir)
        return QStringLiteral("The PulseAudio daemon was never started");
    if (isRunning())
        kill();
    return launch();
}

QString PulseServer::launch()
{
    const QString socketPath = m_dir->filePath(QStringLiteral("socket"));
    // A killed daemon cannot remove its socket, so the old file goes before the new one binds the
    // same path. On a first launch there is nothing to remove and the result is ignored.
    QFile::remove(socketPath);
    // module-pipe-source insists on making the FIFO itself, and a killed
    // daemon leaves its FIFO behind.
    QFile::remove(pipeSourcePath());

    // On a restart the test process still carries the PULSE_SERVER set by the earlier launch, so
    // it is taken out of the daemon's copy.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), m_dir->filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("home/.config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir->filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir->filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir->filePath(QStringLiteral("state")));

    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    // Appending keeps the output from before a kill, so log() covers every launch since start().
    m_process->setStandardErrorFile(m_dir->filePath(QStringLiteral("daemon.log")), QIODevice::Append);
    // -n skips the default start-up script, leaving only the one given with -F. Without
    // daemonizing, the QProcess is the daemon itself, so its state and process id are the ones
    // isRunning() and freeze() need.
    m_process->start(QStringLiteral("pulseaudio"),
                     {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                      QStringLiteral("--use-pid-file=no"), QStringLiteral("--realtime=no"),
                      QStringLiteral("--high-priority=no"), QStringLiteral("--log-target=stderr"), QStringLiteral("-F"),
                      m_dir->filePath(QStringLiteral("daemon.pa"))});
    if (!m_process->waitForStarted(10000))
        return QStringLiteral("pulseaudio did not start: ") + m_process->errorString();

    QDeadlineTimer deadline(15000);
    // waitForFinished(20) doubles as the pause between attempts: it returns early if the daemon
    // exits and updates state(), which needs no event loop this way.
    while (!acceptsConnections(socketPath)) {
        if (m_process->state() != QProcess::Running || deadline.hasExpired()) {
            kill();
            return QStringLiteral("The PulseAudio daemon did not come up:\n") + log();
        }
        // The daemon runs on its own; waiting here only bounds the start-up.
        m_process->waitForFinished(20);
    }

    // The old FIFO was removed above and the socket module loads last, so a missing FIFO now means
    // the pipe module failed to load.
    if (m_options.source == Source::Pipe && !QFileInfo::exists(pipeSourcePath())) {
        kill();
        return QStringLiteral("The PulseAudio daemon has no pipe source:\n") + log();
    }

    m_environment.set("PULSE_SERVER", server().toLocal8Bit());
    return {};
}

// Leaves the folder and PULSE_SERVER alone, so clients keep pointing at the dead socket until
// restart(). It works on a frozen daemon too, as SIGKILL needs no SIGCONT first.
void PulseServer::kill()
{
    if (!m_process)
        return;
    killProcess(*m_process);
    m_process.reset();
}

void PulseServer::freeze()
{
    // The leading :: picks the system call; a plain kill would find the member function.
    if (isRunning())
        ::kill(pid_t(m_process->processId()), SIGSTOP);
}

void PulseServer::thaw()
{
    if (isRunning())
        ::kill(pid_t(m_process->processId()), SIGCONT);
}

void PulseServer::stop()
{
    stopFeeding();
    for (auto &player : m_players) {
        if (player->state() != QProcess::NotRunning) {
            player->kill();
            player->waitForFinished(5000);
        }
    }
    m_players.clear();
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // A stopped process does not act on SIGTERM until it is continued, so a frozen daemon
        // would otherwise sit out the whole wait.
        thaw();
        m_process->terminate();
        if (!m_process->waitForFinished(5000))
            kill();
    }
    m_process.reset();
    m_environment.restore();
    m_dir.reset();
}

bool PulseServer::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QString PulseServer::server() const
{
    return m_dir ? QStringLiteral("unix:") + m_dir->filePath(QStringLiteral("socket")) : QString();
}

QString PulseServer::pipeSourcePath() const
{
    return m_dir ? m_dir->filePath(QStringLiteral("mic.fifo")) : QString();
}

QString PulseServer::log() const
{
    if (!m_dir)
        return {};
    QFile file(m_dir->filePath(QStringLiteral("daemon.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

bool PulseServer::feed(const QByteArray &pcm, bool repeat, const std::atomic<bool> &keepGoing)
{
    // Bytes in one 10 ms slice: at 16000 Hz, 16000 * 10 / 1000 = 160 frames, or 320 bytes in mono
    // Int16. Cutting on whole frames keeps the channels aligned.
    const qsizetype sliceBytes =
        qsizetype(m_options.format.sampleRate * sliceLength.count() / 1000) * m_options.format.bytesPerFrame();
    if (sliceBytes <= 0 || pcm.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(pipeSourcePath());
    int fd = -1;
    bool delivered = true;
    qsizetype offset = 0;
    auto next = std::chrono::steady_clock::now();
    while (keepGoing) {
        if (offset >= pcm.size()) {
            if (!repeat)
                break;
            offset = 0;
        }
        // The daemon may be killed and restarted under the writer: reopen
        // the FIFO whenever the old reader is gone.
        if (fd < 0)
            fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 || !writeSlice(fd, pcm.constData() + offset, std::min(sliceBytes, pcm.size() - offset))) {
            delivered = false;
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
        // Advances even when the slice was lost, so the audio keeps its place in real time. With
        // 800 bytes and 320-byte slices, the writes are 320, 320 and 160.
        offset += sliceBytes;
        next += sliceLength;
        // Sleeping until a fixed schedule, not for a fixed time, keeps the time spent writing from
        // adding up as drift.
        std::this_thread::sleep_until(next);
    }
    if (fd >= 0)
        ::close(fd);
    return delivered;
}

bool PulseServer::writePaced(const QByteArray &pcm)
{
    const std::atomic<bool> always{true};
    return feed(pcm, false, always);
}

void PulseServer::startFeeding(QByteArray pcm, bool repeat)
{
    // Assigning to a std::thread that is still joinable terminates the process. This call also
    // clears m_feeding, so the flag is raised after it and before the thread first tests it.
    stopFeeding();
    m_feeding = true;
    m_feeder = std::thread([this, pcm = std::move(pcm), repeat] { feed(pcm, repeat, m_feeding); });
}

void PulseServer::stopFeeding()
{
    // feed() tests the flag once per slice, so the join normally takes about 10 ms.
    m_feeding = false;
    if (m_feeder.joinable())
        m_feeder.join();
}

QByteArray PulseServer::tone(std::chrono::milliseconds length, double frequency, double amplitude) const
{
    const AudioFormat &format = m_options.format;
    // 250 ms at 16000 Hz gives 4000 frames; a fraction of a frame is cut off.
    const qint64 frames = qint64(format.sampleRate * length.count() / 1000);
    QByteArray pcm(frames * format.bytesPerFrame(), Qt::Uninitialized);
    char *out = pcm.data();
    for (qint64 frame = 0; frame < frames; ++frame) {
        const double value = amplitude * std::sin(2 * M_PI * frequency * double(frame) / format.sampleRate);
        for (int channel = 0; channel < format.channelCount; ++channel) {
            switch (format.sampleType) {
            case SampleType::Int16: {
                // Scaling by 32767 keeps amplitudes up to 1 in range both ways: a peak of 0.5
                // gives 16383.5, rounded to 16384.
                const qint16 sample = qint16(std::lround(value * 32767));
                std::memcpy(out, &sample, sizeof sample);
                out += sizeof sample;
                break;
            }
            case SampleType::Int32: {
                const qint32 sample = qint32(std::llround(value * 2147483647.0));
                std::memcpy(out, &sample, sizeof sample);
                out += sizeof sample;
                break;
            }
            case SampleType::Float32: {
                const float sample = float(value);
                std::memcpy(out, &sample, sizeof sample);
                out += sizeof sample;
                break;
            }
            }
        }
    }
    return pcm;
}

QProcess *PulseServer::play(const QString &file)
{
    auto player = std::make_unique<QProcess>();
    player->setProcessChannelMode(QProcess::MergedChannels);
    player->start(QStringLiteral("paplay"),
                  {QStringLiteral("--server=") + server(), QStringLiteral("--device=") + nullSinkName(), file});
    // The vector holds pointers, so the returned process stays put when more players are added. It
    // is valid until stop(), and may still be starting.
    m_players.push_back(std::move(player));
    return m_players.back().get();
}

QString PulseServer::pipeSourceArguments() const
{
    return QStringLiteral("source_name=%1 file=%2 %3")
        .arg(pipeSourceName(), pipeSourcePath(), sampleSpecArguments(m_options.format));
}

// A running feeder loses its slices meanwhile and reopens the FIFO by path once loadPipeSource()
// has made it again.
bool PulseServer::unloadPipeSource()
{
    return pactl({QStringLiteral("unload-module"), QStringLiteral("module-pipe-source")}) == 0;
}

bool PulseServer::loadPipeSource()
{
    return pactl({QStringLiteral("load-module"), QStringLiteral("module-pipe-source"), pipeSourceArguments()}) == 0
        && pactl({QStringLiteral("set-default-source"), pipeSourceName()}) == 0;
}

// Returns -1 when pactl does not start, times out or crashes. The output includes error messages,
// and *out is left untouched on a failed start or a timeout.
int PulseServer::pactl(const QStringList &arguments, QString *out) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("pactl"), QStringList{QStringLiteral("--server=") + server()} + arguments);
    if (!process.waitForStarted(5000))
        return -1;
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return -1;
    }
    if (out)
        *out = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace tolka::test
