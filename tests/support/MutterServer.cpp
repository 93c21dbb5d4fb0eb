#include "MutterServer.h"

#include "HeadlessWayland.h"
#include "ProcessStop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>

namespace tolka::test {

MutterServer::MutterServer() = default;

MutterServer::~MutterServer()
{
    stop();
}

QString MutterServer::start()
{
    const QString mutter = QStandardPaths::findExecutable(QStringLiteral("mutter"));
    if (mutter.isEmpty())
        return QStringLiteral("mutter is not installed (Debian package mutter); run scripts/install-deps.sh --test");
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
        QDBusConnection session = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("mutter-fixture-environment"));
        QDBusMessage update = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                             QStringLiteral("/org/freedesktop/DBus"),
                                                             QStringLiteral("org.freedesktop.DBus"),
                                                             QStringLiteral("UpdateActivationEnvironment"));
        qDBusRegisterMetaType<QMap<QString, QString>>();
        update << QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("XDG_RUNTIME_DIR"), runtime}});
        const QDBusMessage reply = session.call(update, QDBus::Block, 5000);
        QDBusConnection::disconnectFromBus(QStringLiteral("mutter-fixture-environment"));
        if (reply.type() == QDBusMessage::ErrorMessage)
            return QStringLiteral("the bus would not take the activation environment: ") + reply.errorMessage();
    }

    m_process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
    environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("DISPLAY"));
    m_process->setProcessEnvironment(environment);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process->start(mutter, {QStringLiteral("--headless"), QStringLiteral("--wayland"), QStringLiteral("--no-x11"),
                              QStringLiteral("--virtual-monitor"), QStringLiteral("1024x768")});
    if (!m_process->waitForStarted(10000))
        return QStringLiteral("mutter did not start: ") + m_process->errorString();

    // Asked on a connection of the fixture's own, so the process's default
    // session-bus connection is made only later, by the code under test.
    QDBusConnection probe = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("mutter-fixture-probe"));
    const QDeadlineTimer deadline(30000);
    bool ready = false;
    while (!deadline.hasExpired() && m_process->state() == QProcess::Running) {
        const QStringList sockets = QDir(runtime).entryList({QStringLiteral("wayland-*")}, QDir::System | QDir::Files);
        for (const QString &name : sockets) {
            if (!name.endsWith(QLatin1String(".lock")))
                m_socketPath = QDir(runtime).filePath(name);
        }
        if (!m_socketPath.isEmpty() && probe.interface()->isServiceRegistered(QStringLiteral("org.gnome.Mutter.RemoteDesktop"))) {
            ready = true;
            break;
        }
        QThread::msleep(50);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("mutter-fixture-probe"));
    if (!ready) {
        const QString output = log();
        stop();
        return QStringLiteral("mutter did not come up: ") + output;
    }
    m_environment.set("WAYLAND_DISPLAY", QFile::encodeName(m_socketPath));
    m_environment.set("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    return {};
}

void MutterServer::stop()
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

std::unique_ptr<QProcess> MutterServer::clientProcess(const QString &program, const QStringList &arguments) const
{
    return waylandClientProcess(m_socketPath, m_bus.address(), program, arguments);
}

QString MutterServer::log() const
{
    return m_process ? QString::fromLocal8Bit(m_process->readAll()) : QString();
}

} // namespace tolka::test
