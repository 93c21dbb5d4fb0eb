// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "HeadlessWayland.h"

#include <QProcessEnvironment>

#include <csignal>
#include <sys/prctl.h>

namespace tolka::test {

std::unique_ptr<QProcess> waylandClientProcess(const QString &socket, const QString &busAddress, const QString &program,
                                               const QStringList &arguments, const QProcessEnvironment &extra)
{
    auto process = std::make_unique<QProcess>();
    // Starts from the test process's environment as it is now, including what a fixture has
    // overridden; the inserts below replace entries of the same name.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
    environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // Inserted after the settings above so that the fixture's values win, but before DISPLAY is
    // removed, so `extra` cannot bring an X display back.
    environment.insert(extra);
    environment.remove(QStringLiteral("DISPLAY"));
    process->setProcessEnvironment(environment);
    process->setProgram(program);
    process->setArguments(arguments);
    // Runs in the child between fork and exec; the setting survives the exec of an ordinary
    // program.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    return process;
}

} // namespace tolka::test
