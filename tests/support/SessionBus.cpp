// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "SessionBus.h"

#include "ProcessStop.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace tolka::test {

// Runs a private dbus-daemon as a child process and makes it the session bus of this process and
// its children. start() chooses the stock session configuration or writes one of its own to a
// temporary folder, launches the daemon, and reads the address it prints. Only once the address is
// known are it and the environment variable set. A failure comes back as text and may leave a
// started daemon behind, which stop() or the destructor then ends.
SessionBus::SessionBus() = default;

SessionBus::~SessionBus()
{
    stop();
}

QString SessionBus::start(Activation activation, Access access)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty())
        return QStringLiteral(
            "dbus-daemon is not installed (Debian package dbus-daemon); run scripts/install-deps.sh --test");
    QStringList arguments = {QStringLiteral("--session")};
    // Only Installed with SameUser skips this block and keeps --session. Installed with AnyUser
    // includes the stock session.conf and widens it; None with SameUser gets the inline policy
    // alone, which names no service folder, so nothing can be activated.
    if (activation != Activation::Installed || access == Access::AnyUser) {
        // Without activation (or with the accessibility bus's launcher
        // only): the session bus's own policy, without its service folders. For any user: a policy that lets every user
        // connect (a session bus lets in only its own user by default).
        const QByteArray base = activation != Activation::Installed
            ? QByteArrayLiteral(
                "<type>session</type><listen>unix:tmpdir=/tmp</listen>"
                "<auth>EXTERNAL</auth>"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>")
            : QByteArrayLiteral("<include>/usr/share/dbus-1/session.conf</include>");
        const QByteArray anyUser = access == Access::AnyUser
            ? QByteArrayLiteral("<policy context=\"default\"><allow user=\"*\"/></policy>")
            : QByteArray();
        m_configDir = std::make_unique<QTemporaryDir>();
        QByteArray services;
        if (activation == Activation::Accessibility) {
            QFile installed(QStringLiteral("/usr/share/dbus-1/services/org.a11y.Bus.service"));
            if (!installed.open(QIODevice::ReadOnly))
                return QStringLiteral(
                    "the accessibility bus launcher is not installed (Debian package at-spi2-core); "
                    "run scripts/install-deps.sh --test");
            // Its Exec line; this bus is no systemd one.
            QByteArray service;
            for (const QByteArray &line : installed.readAll().split('\n')) {
                if (!line.startsWith("SystemdService="))
                    service += line + '\n';
            }
            QDir(m_configDir->path()).mkdir(QStringLiteral("services"));
            QFile copy(m_configDir->filePath(QStringLiteral("services/org.a11y.Bus.service")));
            // A short write counts as a failure too. The file is flushed when copy leaves this
            // block, before the daemon starts.
            if (!copy.open(QIODevice::WriteOnly) || copy.write(service) != service.size())
                return QStringLiteral("cannot write a bus service file");
            services =
                "<servicedir>" + QFile::encodeName(m_configDir->filePath(QStringLiteral("services"))) + "</servicedir>";
        }
        QFile config(m_configDir->filePath(QStringLiteral("session.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write a bus configuration");
        // anyUser goes last because dbus-daemon lets a later matching rule override an earlier
        // one.
        config.write("<busconfig>" + base + services + anyUser + "</busconfig>\n");
        config.close();
        arguments = {QStringLiteral("--config-file=") + config.fileName()};
    }
    // With --nofork the daemon stays the direct child that stop() can end, and --print-address=1
    // sends the address to standard output, which is read below.
    arguments += {QStringLiteral("--nofork"), QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")};
    m_process = std::make_unique<QProcess>();
    // Warnings on standard error must not mix with the address, since the first line of output is
    // taken as the address.
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start(program, arguments);
    if (!m_process->waitForStarted(10000))
        return QStringLiteral("dbus-daemon did not start: ") + m_process->errorString();

    QByteArray output;
    const QDeadlineTimer deadline(10000);
    // The address may arrive in pieces, so output is gathered until a newline. One deadline covers
    // all rounds: after 4 seconds the next wait lasts at most 6000 ms.
    while (!output.contains('\n') && !deadline.hasExpired()) {
        if (m_process->state() == QProcess::NotRunning)
            return QStringLiteral("dbus-daemon exited: ") + QString::fromLocal8Bit(m_process->readAllStandardError());
        m_process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        output += m_process->readAllStandardOutput();
    }
    if (!output.contains('\n'))
        return QStringLiteral("dbus-daemon printed no address");
    m_address = QString::fromLocal8Bit(output.left(output.indexOf('\n'))).trimmed();

    m_environment.set("DBUS_SESSION_BUS_ADDRESS", m_address.toLocal8Bit());
    return {};
}

void SessionBus::stop()
{
    // A second call, or one after a start() that failed before launching, has nothing to undo: the
    // address and the variable are set only once a process exists.
    if (!m_process)
        return;
    stopProcess(*m_process);
    m_process.reset();
    m_environment.restore();
    m_address.clear();
}

} // namespace tolka::test
