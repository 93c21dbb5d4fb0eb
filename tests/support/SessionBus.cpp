/*
 * Runs a private dbus-daemon as a child process and points DBUS_SESSION_BUS_ADDRESS at it. The
 * daemon picks its own socket and prints the address, which is read from its standard output
 * before the variable is changed. Stopping ends the daemon and puts the saved value back.
 */
#include "SessionBus.h"

#include "ProcessStop.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>

namespace tolka::test {

SessionBus::SessionBus() = default;

SessionBus::~SessionBus()
{
    stop();
}

// The variable is changed only as the last step, so an error return leaves the process on the bus
// it had before.
QString SessionBus::start(Activation activation)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty())
        return QStringLiteral("dbus-daemon is not installed (Debian package dbus-daemon); run scripts/install-deps.sh --test");
    QStringList arguments = {QStringLiteral("--session")};
    if (activation == Activation::None) {
        // The session bus's own policy, without its service folders.
        m_configDir = std::make_unique<QTemporaryDir>();
        QFile config(m_configDir->filePath(QStringLiteral("session.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write a bus configuration");
        // No service folder is named here, so the bus knows no program it could start on demand.
        config.write("<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                     "<auth>EXTERNAL</auth>"
                     "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        config.close();
        // Replaces "--session", which would load the installed configuration.
        arguments = {QStringLiteral("--config-file=") + config.fileName()};
    }
    // Without forking, the daemon remains the child that stop() terminates.
    arguments += {QStringLiteral("--nofork"), QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")};
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start(program, arguments);
    if (!m_process->waitForStarted(10000))
        return QStringLiteral("dbus-daemon did not start: ") + m_process->errorString();

    QByteArray output;
    const QDeadlineTimer deadline(10000);
    // The address may arrive in pieces, so output is collected until a full line is there.
    while (!output.contains('\n') && !deadline.hasExpired()) {
        if (m_process->state() == QProcess::NotRunning)
            return QStringLiteral("dbus-daemon exited: ") + QString::fromLocal8Bit(m_process->readAllStandardError());
        // At least 1 ms, in case the deadline runs out between the loop's check and this call.
        m_process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        output += m_process->readAllStandardOutput();
    }
    if (!output.contains('\n'))
        return QStringLiteral("dbus-daemon printed no address");
    m_address = QString::fromLocal8Bit(output.left(output.indexOf('\n'))).trimmed();

    m_hadAddress = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    m_previousAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toLocal8Bit());
    return {};
}

// With no process there is nothing to undo, so the destructor can follow an explicit stop().
void SessionBus::stop()
{
    if (!m_process)
        return;
    stopProcess(*m_process);
    m_process.reset();
    if (m_hadAddress)
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_previousAddress);
    else
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    m_address.clear();
}

} // namespace tolka::test
