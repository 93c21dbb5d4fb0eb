// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What the fixtures for headless Wayland compositors (KWin, Mutter) share:
// the environment and lifetime of the clients started on them.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

namespace tolka::test {

// A client of the compositor listening at `socket`, on the session bus at
// `busAddress`: GTK on Wayland, no X display, no accessibility bridge
// (NO_AT_BRIDGE=1), UTF-8, and the fixture's own `extra` variables. Ended
// with the test process. Not started.
std::unique_ptr<QProcess> waylandClientProcess(const QString &socket, const QString &busAddress, const QString &program,
                                               const QStringList &arguments, const QProcessEnvironment &extra = {});

} // namespace tolka::test
