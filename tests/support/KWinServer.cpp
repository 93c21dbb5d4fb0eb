// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "KWinServer.h"

#include "HeadlessWayland.h"
#include "ProcessStop.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>

namespace tolka::test {

namespace {

constexpr char socketName[] = "tolka-kwin";

} // namespace

KWinServer::KWinServer() = default;

KWinServer::~KWinServer()
{
    stop();
}

// Prepares everything KWin reads at startup (folders, its copy, the desktop entries, the bus)
// before launching it, then polls for its socket. The early error returns leave the folder and the
// bus in place; stop(), which the destructor also calls, clears them.
QString KWinServer::start(const QStringList &fakeInputPrograms, SessionBus::Activation activation)
{
    const QString installed = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"));
    if (installed.isEmpty())
        return QStringLiteral(
            "kwin_wayland is not installed (Debian package kwin-wayland); run scripts/install-deps.sh --test");
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tolka-kwin-XXXXXX"));
    if (!m_dir->isValid())
        return QStringLiteral("cannot make a temporary folder");
    const QString runtime = m_dir->filePath(QStringLiteral("runtime"));
    const QString applications = m_dir->filePath(QStringLiteral("data/applications"));
    // The folders are closed to other users, which Wayland and D-Bus programs expect of a runtime
    // directory above all. mkpath() also creates the missing parent `data`.
    for (const QString &folder : {runtime, applications, m_dir->filePath(QStringLiteral("config")),
                                  m_dir->filePath(QStringLiteral("home")), m_dir->filePath(QStringLiteral("bin"))}) {
        QDir().mkpath(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    const QString kwin = m_dir->filePath(QStringLiteral("bin/kwin_wayland"));
    if (!QFile::copy(installed, kwin))
        return QStringLiteral("cannot copy kwin_wayland");
    QFile::setPermissions(kwin, QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    // The interfaces Tolka's own desktop entry asks for, so that the app
    // here is granted what the installed entry would grant it.
    QFile appEntry(qEnvironmentVariable("TOLKA_SOURCE_DIR") + QStringLiteral("/data/app.tolka.Tolka.desktop"));
    if (!appEntry.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read data/app.tolka.Tolka.desktop under TOLKA_SOURCE_DIR");
    QString interfaces;
    // Keeps the text after the first '=': a line "X-KDE-Wayland-Interfaces=a,b" gives "a,b". If
    // the key appears twice, the later line wins.
    for (const QByteArray &line : appEntry.readAll().split('\n')) {
        if (line.startsWith("X-KDE-Wayland-Interfaces="))
            interfaces = QString::fromUtf8(line.mid(line.indexOf('=') + 1)).trimmed();
    }
    // Entries written with an empty list would grant nothing, and a test would fail much later
    // with no hint of the cause.
    if (interfaces.isEmpty())
        return QStringLiteral("data/app.tolka.Tolka.desktop lists no X-KDE-Wayland-Interfaces");
    int index = 0;
    for (const QString &program : fakeInputPrograms) {
        // The running number keeps the file names apart even when two programs share a base name:
        // tolka-test-0.desktop, tolka-test-1.desktop.
        QFile entry(QDir(applications).filePath(QStringLiteral("tolka-test-%1.desktop").arg(index++)));
        if (!entry.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write a desktop entry");
        // Exec gets the canonical path, with symbolic links resolved, because it has to match the
        // executable the client really runs. The three values go into a single arg() call, so a
        // "%1" inside a path is not taken for a placeholder.
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nNoDisplay=true\n"
                                   "X-KDE-Wayland-Interfaces=%3\n")
                        .arg(QFileInfo(program).fileName(), QFileInfo(program).canonicalFilePath(), interfaces)
                        .toUtf8());
    }

    // The bus comes up before KWin because its address goes into KWin's environment below.
    if (QString error = m_bus.start(activation); !error.isEmpty())
        return error;
    // Built from nothing rather than from the test's environment, so no display, session or
    // desktop variable of the surrounding session reaches KWin. Anything KWin needs must be
    // inserted here.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH", QStringLiteral("/usr/bin:/bin")));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("HOME"), m_dir->filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/local/share:/usr/share"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment);
    // Puts standard error into the same stream, so log() can return both with one read.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // The socket is given by bare name, which KWin creates inside XDG_RUNTIME_DIR; the path polled
    // for below is built from the same two parts.
    m_process->start(kwin,
                     {QStringLiteral("--virtual"), QStringLiteral("--no-lockscreen"), QStringLiteral("--socket"),
                      QString::fromLatin1(socketName), QStringLiteral("--width"), QStringLiteral("1024"),
                      QStringLiteral("--height"), QStringLiteral("768")});
    if (!m_process->waitForStarted(10000))
        return QStringLiteral("kwin_wayland did not start: ") + m_process->errorString();

    const QString socket = QDir(runtime).filePath(QString::fromLatin1(socketName));
    const QDeadlineTimer deadline(30000);
    // Looks every 50 ms, for 30 seconds at most. The check after the loop asks for the file itself
    // and not why the loop ended, so a socket that appears at the last moment still counts.
    while (!QFileInfo::exists(socket) && !deadline.hasExpired() && m_process->state() == QProcess::Running)
        QThread::msleep(50);
    if (!QFileInfo::exists(socket)) {
        // Read before stop(), which destroys the process and its output with it.
        const QString output = log();
        stop();
        return QStringLiteral("kwin_wayland did not come up: ") + output;
    }
    // Must be set before activationEnvironment() is called below, which puts it into
    // WAYLAND_DISPLAY.
    m_socketPath = socket;
    if (activation == SessionBus::Activation::Installed) {
        // What a Plasma session's startup does with
        // dbus-update-activation-environment.
        QProcess update;
        // The tool runs in the test's own environment, with only the bus address replaced so that
        // it talks to the private bus. The variables to pass on are its arguments, not its
        // environment.
        QProcessEnvironment busEnvironment = QProcessEnvironment::systemEnvironment();
        busEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        update.setProcessEnvironment(busEnvironment);
        update.start(QStringLiteral("dbus-update-activation-environment"), activationEnvironment());
        if (!update.waitForFinished(10000) || update.exitCode() != 0)
            return QStringLiteral("dbus-update-activation-environment failed: ")
                + QString::fromLocal8Bit(update.readAllStandardError());
    }
    // Done last, so a failed start leaves the test's WAYLAND_DISPLAY alone. The absolute path lets
    // clients in this process find the socket without XDG_RUNTIME_DIR, which is not overridden
    // here.
    m_environment.set("WAYLAND_DISPLAY", QFile::encodeName(m_socketPath));
    return {};
}

// Takes things down in the reverse order of their use: KWin first, as it uses the bus and the
// folder, and the folder last. It also runs after a failed start and again from the destructor, so
// the process may already be gone.
void KWinServer::stop()
{
    if (m_process) {
        stopProcess(*m_process);
        m_process.reset();
    }
    m_environment.restore();
    m_bus.stop();
    m_socketPath.clear();
    m_dir.reset();
}

// The caller owns the returned process; stop() does not end it.
std::unique_ptr<QProcess> KWinServer::clientProcess(const QString &program, const QStringList &arguments) const
{
    QProcessEnvironment extra;
    // GTK gives up on Wayland without a runtime directory.
    if (m_dir)
        extra.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir->filePath(QStringLiteral("runtime")));
    // The tests' own environment draws Qt windows off screen.
    extra.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    return waylandClientProcess(m_socketPath, m_bus.address(), program, arguments, extra);
}

QStringList KWinServer::activationEnvironment() const
{
    // The paths below lie in the temporary folder, so there is nothing to list before start() or
    // after stop().
    if (!m_dir)
        return {};
    // These are the folders KWin itself was given, so services the bus starts share its data and
    // configuration. The empty DISPLAY at the end replaces an inherited X display, since an
    // activation environment can be added to but not have variables removed.
    return {QStringLiteral("WAYLAND_DISPLAY=") + m_socketPath,
            QStringLiteral("XDG_RUNTIME_DIR=") + m_dir->filePath(QStringLiteral("runtime")),
            QStringLiteral("XDG_DATA_HOME=") + m_dir->filePath(QStringLiteral("data")),
            QStringLiteral("XDG_CONFIG_HOME=") + m_dir->filePath(QStringLiteral("config")),
            QStringLiteral("XDG_DATA_DIRS=/usr/local/share:/usr/share"),
            QStringLiteral("HOME=") + m_dir->filePath(QStringLiteral("home")),
            QStringLiteral("XDG_CURRENT_DESKTOP=KDE"),
            QStringLiteral("XDG_SESSION_TYPE=wayland"),
            QStringLiteral("QT_QPA_PLATFORM=wayland"),
            QStringLiteral("DISPLAY=")};
}

// Reading consumes the output: a second call returns only what arrived since the first. Empty when
// no process exists.
QString KWinServer::log() const
{
    return m_process ? QString::fromLocal8Bit(m_process->readAll()) : QString();
}

} // namespace tolka::test
