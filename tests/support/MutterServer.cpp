// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "MutterServer.h"

#include "HeadlessWayland.h"
#include "ProcessStop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <unistd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace tolka::test {

namespace {

// Passed to GNOME Shell as its socket name; it has to keep the "wayland-" prefix that start()
// filters on when it looks for the socket.
constexpr char gnomeShellSocket[] = "wayland-gnome-shell";

// Returns an invalid QVariant when the call fails or times out. Callers use toBool(), so a shell
// that does not answer reads as false.
QVariant shellProperty(QDBusConnection &bus, const QString &name)
{
    QDBusMessage get =
        QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.gnome.Shell") << name;
    const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    // The reply's one argument is itself a D-Bus variant, so the value has to be unwrapped from
    // QDBusVariant.
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

// The processes, other than this one, whose XDG_RUNTIME_DIR is the given
// folder: what a session started with it left running.
QList<pid_t> processesOfRuntime(const QString &runtime)
{
    QList<pid_t> found;
    // Compared with whole NAME=VALUE entries below, so a folder whose path merely begins with this
    // one does not match.
    const QByteArray wanted = "XDG_RUNTIME_DIR=" + QFile::encodeName(runtime);
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        // /proc also holds folders such as "sys" and "self"; only names that are numbers are
        // processes.
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        // Leaving out this process keeps stop() from signalling the test itself.
        if (!number || pid == ::getpid())
            continue;
        // The kernel separates the entries with NUL bytes. Processes whose environment may not be
        // read, such as other users', fail to open and are skipped, as are those that have just
        // ended.
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(wanted))
            found.append(pid);
    }
    return found;
}

} // namespace

MutterServer::MutterServer(Compositor compositor) : m_compositor(compositor)
{ }

MutterServer::~MutterServer()
{
    stop();
}

// Brings up the buses, the runtime folder, the bus's activation environment and the compositor in
// that order, since each needs the ones before it. GNOME Shell adds a system bus, a settings
// service and the step out of its overview. Errors before the compositor is running leave the
// cleanup to stop() or the destructor.
QString MutterServer::start()
{
    const bool shell = m_compositor == Compositor::GnomeShell;
    const QString mutter =
        QStandardPaths::findExecutable(shell ? QStringLiteral("gnome-shell") : QStringLiteral("mutter"));
    if (mutter.isEmpty())
        return shell
            ? QStringLiteral(
                "gnome-shell is not installed (Debian package gnome-shell); run scripts/install-deps.sh --test")
            : QStringLiteral("mutter is not installed (Debian package mutter); run scripts/install-deps.sh --test");
    if (shell) {
        // Without it GNOME Shell passes keys straight on, unlike a GNOME
        // desktop's.
        if (QStandardPaths::findExecutable(QStringLiteral("ibus-daemon")).isEmpty())
            return QStringLiteral("IBus is not installed (Debian package ibus); run scripts/install-deps.sh --test");
        // Only GNOME Shell gets a private system bus; startGnomeShellSession() puts its address
        // into the environment.
        if (QString error = m_systemBus.start(SessionBus::Activation::None); !error.isEmpty())
            return error;
    }
    if (QString error = m_bus.start(SessionBus::Activation::Accessibility); !error.isEmpty())
        return error;
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tolka-mutter-XXXXXX"));
    if (!m_dir->isValid())
        return QStringLiteral("cannot make a temporary folder");
    const QString runtime = m_dir->filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    // Wayland clients refuse a runtime directory others can enter.
    ::chmod(QFile::encodeName(runtime).constData(), 0700);

    // What the bus starts (the accessibility bus) keeps its sockets in this
    // runtime directory, as a desktop session tells its bus.
    {
        // A named connection of its own, in a block of its own: disconnectFromBus() drops the
        // name, and the connection itself closes once `session` goes out of scope.
        QDBusConnection session =
            QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("mutter-fixture-environment"));
        QDBusMessage update = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                             QStringLiteral("/org/freedesktop/DBus"),
                                                             QStringLiteral("org.freedesktop.DBus"),
                                                             QStringLiteral("UpdateActivationEnvironment"));
        // Qt can only send a string map as a D-Bus argument once its type is registered, so this
        // must come before the call.
        qDBusRegisterMetaType<QMap<QString, QString>>();
        update << QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("XDG_RUNTIME_DIR"), runtime}});
        const QDBusMessage reply = session.call(update, QDBus::Block, 5000);
        QDBusConnection::disconnectFromBus(QStringLiteral("mutter-fixture-environment"));
        if (reply.type() == QDBusMessage::ErrorMessage)
            return QStringLiteral("the bus would not take the activation environment: ") + reply.errorMessage();
    }

    m_process = std::make_unique<QProcess>();
    // Inherits the test's environment, then drops both display variables so that the compositor
    // cannot take the surrounding session's display for its own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
    environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("DISPLAY"));
    QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--wayland"), QStringLiteral("--no-x11"),
                          QStringLiteral("--virtual-monitor"), QStringLiteral("1024x768")};
    if (shell) {
        // Adds the session's folders and the system bus to `environment`, so it has to run before
        // the process is given that environment below.
        if (QString error = startGnomeShellSession(environment); !error.isEmpty())
            return error;
        arguments += {QStringLiteral("--wayland-display"), QString::fromLatin1(gnomeShellSocket)};
    }
    m_process->setProcessEnvironment(environment);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setChildProcessModifier([] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // GNOME Shell 43 crashes on SIGTERM; its core is of no use here.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
    });
    m_process->start(mutter, arguments);
    if (!m_process->waitForStarted(10000))
        return QStringLiteral("mutter did not start: ") + m_process->errorString();

    // Asked on a connection of the fixture's own, so the process's default
    // session-bus connection is made only later, by the code under test.
    QDBusConnection probe = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("mutter-fixture-probe"));
    // Each round needs the socket and the bus names together, because the compositor does not
    // provide them at one moment. A test that began at the socket alone could ask for remote
    // desktop before anything owns that name.
    const QDeadlineTimer deadline(30000);
    bool ready = false;
    while (!deadline.hasExpired() && m_process->state() == QProcess::Running) {
        // QDir::System is what makes the listing include sockets; QDir::Files alone would leave
        // them out.
        const QStringList sockets = QDir(runtime).entryList({QStringLiteral("wayland-*")}, QDir::System | QDir::Files);
        for (const QString &name : sockets) {
            // A Wayland socket comes with a lock file that also matches the filter: of "wayland-0"
            // and "wayland-0.lock", only the first is kept.
            if (!name.endsWith(QLatin1String(".lock")))
                m_socketPath = QDir(runtime).filePath(name);
        }
        if (!m_socketPath.isEmpty()
            && probe.interface()->isServiceRegistered(QStringLiteral("org.gnome.Mutter.RemoteDesktop"))
            && (!shell || probe.interface()->isServiceRegistered(QStringLiteral("org.gnome.Shell")))) {
            ready = true;
            break;
        }
        QThread::msleep(50);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("mutter-fixture-probe"));
    if (!ready) {
        // Read before stop(), which destroys the process that holds the output.
        const QString output = log();
        stop();
        return QStringLiteral("%1 did not come up: %2").arg(QFileInfo(mutter).fileName(), output);
    }
    if (shell) {
        if (QString error = leaveOverview(); !error.isEmpty()) {
            const QString output = log();
            stop();
            return error + QStringLiteral(": ") + output;
        }
    }
    // Overridden only once the compositor is ready, so a failed start leaves both variables as
    // they were. Clients of plain Mutter get the runtime folder through this process's
    // environment, as sessionEnvironment() is empty for them.
    m_environment.set("WAYLAND_DISPLAY", QFile::encodeName(m_socketPath));
    m_environment.set("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    return {};
}

// Fills in the environment GNOME Shell will run with and starts dconf-service in it, returning
// only when the service owns its bus name or has failed to take it. Needs m_dir and both buses to
// be up. On success the result is an empty string.
QString MutterServer::startGnomeShellSession(QProcessEnvironment &environment)
{
    const QString dconf = QStringLiteral("/usr/libexec/dconf-service");
    if (!QFileInfo(dconf).isExecutable())
        return QStringLiteral(
            "dconf-service is not installed (Debian package dconf-service); run scripts/install-deps.sh --test");
    // mkpath() creates `home` itself along with the three folders that sessionEnvironment() points
    // to.
    const QDir home(m_dir->filePath(QStringLiteral("home")));
    for (const char *folder : {"config", "data", "cache"})
        QDir().mkpath(home.filePath(QString::fromLatin1(folder)));
    // Inserted before the service starts, so that settings are written under the fixture's home
    // and not in the developer's own configuration.
    environment.insert(sessionEnvironment());
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_systemBus.address());

    m_settings = std::make_unique<QProcess>();
    m_settings->setProcessEnvironment(environment);
    // The service's errors go straight to the test's standard error, while log() covers only the
    // compositor.
    m_settings->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_settings->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_settings->start(dconf, {});
    if (!m_settings->waitForStarted(10000))
        return QStringLiteral("dconf-service did not start: ") + m_settings->errorString();
    QDBusConnection probe = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("mutter-fixture-settings"));
    const QDeadlineTimer deadline(10000);
    bool ready = false;
    while (!deadline.hasExpired() && m_settings->state() == QProcess::Running) {
        // The assignment is intended: `ready` keeps the last answer for the return below.
        if ((ready = probe.interface()->isServiceRegistered(QStringLiteral("ca.desrt.dconf"))))
            break;
        QThread::msleep(20);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("mutter-fixture-settings"));
    return ready ? QString() : QStringLiteral("dconf-service did not take its bus name");
}

// Waits for the overview to open, asks the shell to close it and waits until it has. Needs a shell
// that is already on the bus, which start() has checked.
QString MutterServer::leaveOverview()
{
    // GNOME Shell opens the overview once its startup animation is done; the
    // overview hidden before that comes back.
    QDBusConnection shell = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("mutter-fixture-shell"));
    // Drops the connection name on every return path, so a later start() in the same process can
    // use it again.
    auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("mutter-fixture-shell")); });
    QDeadlineTimer deadline(30000);
    // A failed read counts as "not open yet", so this loop also covers the time before the shell
    // answers property calls.
    while (!deadline.hasExpired() && !shellProperty(shell, QStringLiteral("OverviewActive")).toBool())
        QThread::msleep(50);
    if (deadline.hasExpired())
        return QStringLiteral("GNOME Shell did not open its overview");
    QDBusMessage hide =
        QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    // Properties.Set takes the interface, the property name and a variant, so the plain false has
    // to be wrapped in QDBusVariant.
    hide << QStringLiteral("org.gnome.Shell") << QStringLiteral("OverviewActive")
         << QVariant::fromValue(QDBusVariant(false));
    const QDBusMessage reply = shell.call(hide, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return QStringLiteral("GNOME Shell would not leave its overview: ") + reply.errorMessage();
    // Closing gets a fresh ten seconds, however much of the first thirty the opening took.
    deadline.setRemainingTime(10000);
    while (!deadline.hasExpired() && shellProperty(shell, QStringLiteral("OverviewActive")).toBool())
        QThread::msleep(50);
    return deadline.hasExpired() ? QStringLiteral("GNOME Shell stayed in its overview") : QString();
}

// The one place that names the session's folders: GNOME Shell, dconf-service, gsettings() and the
// clients all take them from here, so they see the same settings. Empty for plain Mutter, and
// while there is no temporary folder.
QProcessEnvironment MutterServer::sessionEnvironment() const
{
    QProcessEnvironment environment;
    if (m_compositor != Compositor::GnomeShell || !m_dir)
        return environment;
    const QDir home(m_dir->filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir->filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    return environment;
}

// Runs the gsettings tool against the fixture's bus and home and returns its exit code. The result
// is -1 when the tool cannot be started, crashes or takes longer than 20 seconds.
int MutterServer::gsettings(const QStringList &arguments) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
    // Inserted after the inherited variables so that the fixture's HOME and XDG folders replace
    // the user's.
    environment.insert(sessionEnvironment());
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("gsettings"), arguments);
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

// Ends the compositor first, then the settings service it uses, then whatever is left of the
// session, and only after that the buses and the folder. start() also calls it when the compositor
// does not come up, so parts may be absent.
void MutterServer::stop()
{
    if (m_process) {
        stopProcess(*m_process);
        m_process.reset();
    }
    if (m_settings) {
        stopProcess(*m_settings);
        m_settings.reset();
    }
    // GNOME Shell's IBus daemon and its engines outlive it; they run with
    // the fixture's runtime folder.
    if (m_compositor == Compositor::GnomeShell && m_dir) {
        const QString runtime = m_dir->filePath(QStringLiteral("runtime"));
        // Asks the leftovers to end and scans again every 50 ms for up to three seconds. `left`
        // then holds only those still alive, and SIGKILL goes to them. A client from
        // clientProcess() that is still running has the same runtime folder in its environment, so
        // it is ended here too.
        QList<pid_t> left = processesOfRuntime(runtime);
        for (pid_t pid : std::as_const(left))
            ::kill(pid, SIGTERM);
        const QDeadlineTimer deadline(3000);
        while (!left.isEmpty() && !deadline.hasExpired()) {
            QThread::msleep(50);
            left = processesOfRuntime(runtime);
        }
        for (pid_t pid : std::as_const(left))
            ::kill(pid, SIGKILL);
    }
    m_environment.restore();
    m_bus.stop();
    m_systemBus.stop();
    m_socketPath.clear();
    // Last, because the search above needs the folder's path and the processes ended above keep
    // files in it.
    m_dir.reset();
}

std::unique_ptr<QProcess> MutterServer::clientProcess(const QString &program, const QStringList &arguments) const
{
    // GNOME Shell clients get the session's folders as `extra`, which override the inherited ones.
    // The caller starts and owns the process.
    return waylandClientProcess(m_socketPath, m_bus.address(), program, arguments, sessionEnvironment());
}

QString MutterServer::log() const
{
    // Each call takes the output out of the buffer, so text already returned does not come again.
    return m_process ? QString::fromLocal8Bit(m_process->readAll()) : QString();
}

} // namespace tolka::test
