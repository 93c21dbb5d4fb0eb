// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "SwayServer.h"

#include "ProcessStop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolka::test {

namespace {

// Runs a headless sway in a temporary folder and starts client programs against it. start() writes
// a configuration whose last line creates a ready file, launches sway through clientProcess(), and
// waits for that file, the socket and, if asked, XWayland's display. As root the programs run as
// this user through runuser, so the process held here is the wrapper, and compositorPid() looks up
// sway itself for freeze(), thaw() and stop(). Otherwise they run directly as the current user.
// stop() deletes the folder, so socket, scratch and staged paths handed out earlier are no longer
// valid.
constexpr char userName[] = "tolka-test";

// The effective user counts, as it decides whether chown and runuser are permitted. Every choice
// between the direct and the runuser path rests on this answer.
bool runningAsRoot()
{
    return ::geteuid() == 0;
}

} // namespace

SwayServer::SwayServer() = default;

SwayServer::~SwayServer()
{
    stop();
}

QString SwayServer::clientUser()
{
    // An empty name means that programs run as this process's own user, so callers can also use it
    // to ask whether users differ.
    return runningAsRoot() ? QString::fromLatin1(userName) : QString();
}

QString SwayServer::ensureClientUser()
{
    // An empty string is success: either no second user is needed or it exists already.
    if (!runningAsRoot() || ::getpwnam(userName))
        return {};
    QProcess useradd;
    useradd.start(QStringLiteral("useradd"),
                  {QStringLiteral("--system"), QStringLiteral("--user-group"), QStringLiteral("--no-create-home"),
                   QStringLiteral("--home-dir"), QStringLiteral("/nonexistent"), QStringLiteral("--shell"),
                   QStringLiteral("/usr/sbin/nologin"), QString::fromLatin1(userName)});
    useradd.waitForFinished(30000);
    // Another test may have made the user meanwhile; either way it is there.
    if (::getpwnam(userName))
        return {};
    return QStringLiteral("cannot create the test user %1: %2")
        .arg(QString::fromLatin1(userName), QString::fromLocal8Bit(useradd.readAllStandardError()));
}

// Changes the owner of this one path, not of what a folder contains, so each folder and file is
// handed over by itself after it is made. Does nothing unless running as root.
QString SwayServer::handOver(const QString &path) const
{
    if (!runningAsRoot())
        return {};
    const passwd *user = ::getpwnam(userName);
    if (!user || ::chown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) != 0)
        return QStringLiteral("cannot give %1 to the test user").arg(path);
    return {};
}

QString SwayServer::scratchDir() const
{
    return m_dir ? m_dir->filePath(QStringLiteral("scratch")) : QString();
}

QString SwayServer::start(const QString &extraConfig, const Options &options)
{
    const QString sway = QStandardPaths::findExecutable(QStringLiteral("sway"));
    if (sway.isEmpty())
        return QStringLiteral("sway is not installed (Debian package sway); run scripts/install-deps.sh --test");
    if (QString error = ensureClientUser(); !error.isEmpty())
        return error;

    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tolka-sway-XXXXXX"));
    if (!m_dir->isValid())
        return QStringLiteral("cannot make a temporary folder");
    m_runtimeDir = m_dir->filePath(QStringLiteral("runtime"));
    const QString home = m_dir->filePath(QStringLiteral("home"));
    const QString ready = m_dir->filePath(QStringLiteral("scratch/ready"));
    for (const QString &folder : {m_runtimeDir, home, scratchDir()}) {
        QDir().mkpath(folder);
        // Wayland clients refuse a runtime directory others can enter.
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        if (QString error = handOver(folder); !error.isEmpty())
            return error;
    }
    // QTemporaryDir lets only the owner into its folder, so without this the test user could not
    // pass through it to the three folders it owns inside.
    if (QString error = handOver(m_dir->path()); !error.isEmpty())
        return error;

    const QString configPath = m_dir->filePath(QStringLiteral("config"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write the sway configuration");
    // The ready file is written by the last line, once sway has set up its
    // seat and run its configuration.
    // A test that crashes never stops its compositor, so sway watches the
    // test process and leaves when it is gone.
    const QString displayFile = m_dir->filePath(QStringLiteral("scratch/display"));
    // XWayland's display number is known as sway runs its configuration;
    // the ready line waits for it.
    const QString readyLine = options.xwayland
        ? QStringLiteral("exec sh -c 'echo \"$DISPLAY\" > %1.part && mv %1.part %1 && echo > %2'\n")
              .arg(displayFile, ready)
        : QStringLiteral("exec sh -c 'echo > %1'\n").arg(ready);
    // The first arg() fills %1 and %2 together; the later ones fill the lowest marker left, %3 and
    // then %4, so extraConfig must not hold markers such as %1 itself. With "force" XWayland
    // starts at once instead of at the first X client, so DISPLAY is there for the ready line. For
    // process 4242 the watcher looks for /proc/4242 once a second.
    config.write(QStringLiteral("xwayland %1\n"
                                "output HEADLESS-1 resolution 1280x720\n"
                                "%2\n"
                                "exec sh -c 'while [ -d /proc/%3 ]; do sleep 1; done; swaymsg exit'\n"
                                "%4")
                     .arg(options.xwayland ? QStringLiteral("force") : QStringLiteral("disable"),
                          QString(extraConfig).replace(QLatin1String("@SCRATCH@"), scratchDir()))
                     .arg(QCoreApplication::applicationPid())
                     .arg(readyLine)
                     .toUtf8());
    // Closing writes out the buffered text before sway reads the file.
    config.close();
    handOver(configPath);

    // The headless backend needs no screen, sway starts without input devices, and pixman draws in
    // software. m_socketPath is still empty on a first start, so sway is given no WAYLAND_DISPLAY.
    // The caller's variables come last and win over the ones before them.
    m_process =
        clientProcess(sway, {QStringLiteral("-c"), configPath},
                      QStringList{QStringLiteral("WLR_BACKENDS=headless"), QStringLiteral("WLR_LIBINPUT_NO_DEVICES=1"),
                                  QStringLiteral("WLR_RENDERER=pixman")}
                          + options.environment);
    // Both streams go into one, so that log() can return everything sway printed.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start();
    if (!m_process->waitForStarted(10000))
        return QStringLiteral("sway did not start: ") + m_process->errorString();

    QDeadlineTimer deadline(20000);
    while (!QFile::exists(ready) && !deadline.hasExpired() && m_process->state() == QProcess::Running)
        QThread::msleep(10);
    // Sockets are not regular files; without QDir::System the listing would leave them out. Of
    // wayland-1 and wayland-1.lock, the loop keeps the first.
    const QStringList sockets =
        QDir(m_runtimeDir).entryList({QStringLiteral("wayland-*")}, QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &name : sockets) {
        if (!name.endsWith(QLatin1String(".lock")))
            m_socketPath = QDir(m_runtimeDir).filePath(name);
    }
    if (!QFile::exists(ready) || m_socketPath.isEmpty()) {
        // The output has to be read before stop(), which destroys the process along with it.
        const QString output = log();
        stop();
        return QStringLiteral("sway did not come up: ") + output;
    }
    if (options.xwayland) {
        // The display file was renamed into place before the ready file was written, so it is
        // complete by now. Empty text means that sway had no DISPLAY to pass on.
        QFile display(displayFile);
        if (display.open(QIODevice::ReadOnly))
            m_xDisplay = QString::fromLocal8Bit(display.readAll()).trimmed();
        if (m_xDisplay.isEmpty()) {
            const QString output = log();
            stop();
            return QStringLiteral("sway started no XWayland: ") + output;
        }
    }
    // Set only after all checks have passed. The full path lets clients in this process find the
    // socket whatever their XDG_RUNTIME_DIR is.
    m_environment.set("WAYLAND_DISPLAY", QFile::encodeName(m_socketPath));
    return {};
}

void SwayServer::stop()
{
    if (m_process) {
        // A frozen compositor would not see the request to end.
        thaw();
        // runuser, asked to end, gives its program two seconds before it
        // kills it; sway asked directly ends at once.
        if (const qint64 pid = compositorPid(); pid > 0 && runningAsRoot()) {
            ::kill(pid_t(pid), SIGTERM);
            // Gives runuser time to notice that sway has ended and to leave by itself.
            // stopProcess() then deals with whatever still runs, and without root it is what ends
            // sway.
            m_process->waitForFinished(5000);
        }
        stopProcess(*m_process);
        m_process.reset();
    }
    // From here on the steps also run when no process was made, so a start() that failed early
    // still loses its folder. The folder goes last, once sway no longer uses it.
    m_environment.restore();
    m_socketPath.clear();
    m_xDisplay.clear();
    m_dir.reset();
}

bool SwayServer::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

qint64 SwayServer::compositorPid() const
{
    // 0 stands for no compositor. Callers must check for it, because kill() with 0 signals the
    // caller's whole process group.
    if (!isRunning())
        return 0;
    const qint64 pid = m_process->processId();
    if (!runningAsRoot())
        return pid;
    // A process's main thread has the process's own number, hence %1 twice. The file lists the
    // children separated by spaces: "4321 " gives 4321, and an empty list gives 0.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (children.open(QIODevice::ReadOnly))
        return children.readAll().trimmed().split(' ').value(0).toLongLong();
    // Kernels without that file: the process whose parent is runuser.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // Folders that are no processes have no such file to open, and a process may end between
        // the listing and this line.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "PID (COMM) STATE PPID ...", where COMM may hold spaces.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // For "4321 (my sway) S 4300 1" the text after the last parenthesis is "S 4300 1", so
        // field 1 is the parent, 4300.
        if (fields.value(1).toLongLong() == pid)
            return entry.toLongLong();
    }
    return 0;
}

bool SwayServer::freeze()
{
    const qint64 pid = compositorPid();
    // SIGSTOP cannot be caught or ignored. True means that the signal was sent; the compositor
    // then answers nothing until thaw().
    return pid > 0 && ::kill(pid_t(pid), SIGSTOP) == 0;
}

bool SwayServer::thaw()
{
    // Continuing a process that is not stopped changes nothing, so stop() can call this without
    // knowing whether freeze() came before.
    const qint64 pid = compositorPid();
    // runuser stops itself when its program stops, and stays stopped (so
    // never reaps it) until it is continued too.
    if (pid > 0 && runningAsRoot())
        ::kill(pid_t(m_process->processId()), SIGCONT);
    return pid > 0 && ::kill(pid_t(pid), SIGCONT) == 0;
}

QString SwayServer::log() const
{
    // Reading takes the text out of the process's buffer, so a second call returns only what was
    // printed since.
    return m_process ? QString::fromLocal8Bit(m_process->readAll()) : QString();
}

QString SwayServer::stageExecutable(const QString &path) const
{
    // The current user can already run the file where it is, so the path comes back unchanged and
    // unchecked. As root, a copy goes where the test user can reach it.
    if (!runningAsRoot())
        return path;
    if (!m_dir)
        return {};
    const QString copy = QDir(scratchDir()).filePath(QFileInfo(path).fileName());
    // QFile::copy() refuses to overwrite, so an earlier copy must go first. Programs are told
    // apart by file name only: staging a second one of the same name replaces the first.
    QFile::remove(copy);
    if (!QFile::copy(path, copy))
        return {};
    // The copy belongs to root, so the test user reads and runs it by the permissions for others.
    QFile::setPermissions(copy,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadOther | QFileDevice::ExeOther);
    return copy;
}

std::unique_ptr<QProcess> SwayServer::clientProcess(const QString &program, const QStringList &arguments,
                                                    const QStringList &environment) const
{
    // The program gets these variables and no others, so the tests' own environment does not leak
    // into it. The process is returned unstarted and belongs to the caller, who can still set its
    // channels.
    QStringList variables = {
        QStringLiteral("PATH=") + qEnvironmentVariable("PATH", QStringLiteral("/usr/bin:/bin")),
        QStringLiteral("LANG=C.UTF-8"),
        QStringLiteral("XDG_RUNTIME_DIR=") + m_runtimeDir,
        QStringLiteral("HOME=") + (m_dir ? m_dir->filePath(QStringLiteral("home")) : QString()),
        QStringLiteral("GDK_BACKEND=wayland"),
        // No accessibility bus: there is no session bus to find it on.
        QStringLiteral("NO_AT_BRIDGE=1"),
    };
    // Clients made after start() find the compositor through this.
    if (!m_socketPath.isEmpty())
        variables.append(QStringLiteral("WAYLAND_DISPLAY=") + m_socketPath);
    variables += environment;

    auto process = std::make_unique<QProcess>();
    if (runningAsRoot()) {
        // runuser passes SIGTERM on to the program, so stopping the process
        // stops the program.
        QStringList command = {QStringLiteral("-u"), QString::fromLatin1(userName), QStringLiteral("--"),
                               QStringLiteral("env"), QStringLiteral("-i")};
        // env takes each NAME=VALUE word as a variable and the first word without "=" as the
        // program, so the variables come first and the program's path must contain no "=".
        command += variables;
        command.append(program);
        command += arguments;
        process->setProgram(QStringLiteral("runuser"));
        process->setArguments(command);
    } else {
        QProcessEnvironment clean;
        for (const QString &entry : std::as_const(variables)) {
            // Splitting at the first "=" keeps later ones in the value: "A=unix:path=/tmp/x" sets
            // A to "unix:path=/tmp/x".
            const qsizetype equals = entry.indexOf(QLatin1Char('='));
            clean.insert(entry.left(equals), entry.mid(equals + 1));
        }
        process->setProcessEnvironment(clean);
        process->setProgram(program);
        process->setArguments(arguments);
    }
    return process;
}

int SwayServer::runClient(const QString &program, const QStringList &arguments, QByteArray *output,
                          const QByteArray &input, int timeoutMs) const
{
    // Returns the client's exit code, or -1 if it did not start, ran out of time or crashed.
    // Standard error is not collected.
    auto process = clientProcess(program, arguments);
    process->start();
    if (!process->waitForStarted(10000))
        return -1;
    if (!input.isEmpty())
        process->write(input);
    // Tells the client that its input has ended, once the pending bytes are written. One that
    // reads to the end would otherwise wait until the timeout.
    process->closeWriteChannel();
    QByteArray collected;
    // Waiting this way keeps the event loop turning, so objects in this process can still respond
    // while the client runs.
    const bool finished = QTest::qWaitFor(
        [&] {
            collected += process->readAllStandardOutput();
            return process->state() == QProcess::NotRunning;
        },
        timeoutMs);
    // Picks up what arrived after the last check.
    collected += process->readAllStandardOutput();
    // Filled after a timeout too, with what came until then, but left untouched when the client
    // did not start.
    if (output)
        *output = collected;
    if (!finished) {
        killProcess(*process);
        return -1;
    }
    // After a crash the exit code means nothing, so it is not passed on.
    return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
}

} // namespace tolka::test
