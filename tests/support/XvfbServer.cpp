// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "XvfbServer.h"

#include "ProcessStop.h"

#include <QDeadlineTimer>
#include <QStandardPaths>

namespace tolka::test {

// Runs one Xvfb process and points the test process's DISPLAY at the display it chose. start()
// launches it, reads the display number from its standard output and only then sets DISPLAY, so a
// start that fails on the way leaves the variable alone. stop() ends the process and puts DISPLAY
// back, and the destructor goes through it.
XvfbServer::XvfbServer() = default;

XvfbServer::~XvfbServer()
{
    stop();
}

QString XvfbServer::start(const QString &screen, const QStringList &extraArguments)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty())
        return QStringLiteral("Xvfb is not installed (Debian package xvfb); run scripts/install-deps.sh --test");

    m_process = std::make_unique<QProcess>();
    // What Xvfb writes to stderr must stay out of the stdout text, or toInt() below would fail on
    // it.
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    // -displayfd 1: Xvfb picks a free display and writes its number to
    // stdout once it accepts connections.
    m_process->start(program,
                     QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                 QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                 QStringLiteral("-noreset")}
                         + extraArguments);
    if (!m_process->waitForStarted(10000))
        return QStringLiteral("Xvfb did not start: ") + m_process->errorString();

    QByteArray output;
    QDeadlineTimer deadline(20000);
    // The number may come in pieces, so reading goes on to the newline: "1" and then "07\n" is
    // display 107, not 1.
    while (!output.contains('\n') && !deadline.hasExpired()) {
        if (!m_process->waitForReadyRead(int(deadline.remainingTime())))
            break;
        output += m_process->readAllStandardOutput();
    }
    bool ok = false;
    const int number = output.trimmed().toInt(&ok);
    // Empty output ends here too. The error text is read before stop(), which destroys the
    // process.
    if (!ok) {
        const QString errors = QString::fromLocal8Bit(m_process->readAllStandardError());
        stop();
        return QStringLiteral("Xvfb gave no display number: ") + errors;
    }
    m_display = QStringLiteral(":%1").arg(number);
    m_environment.set("DISPLAY", m_display.toLatin1());
    return {};
}

void XvfbServer::stop()
{
    if (!m_process)
        return;
    stopProcess(*m_process);
    m_process.reset();
    m_environment.restore();
}

bool XvfbServer::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

} // namespace tolka::test
