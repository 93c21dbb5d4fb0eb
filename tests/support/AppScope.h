// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A systemd app scope made by hand, for a test machine with no systemd user
// manager: the cgroup
//   user.slice/user-<uid>.slice/user@<uid>.service/app.slice/app-<app id>-<n>.scope
// in each hierarchy systemd would keep it in (the cgroup2 one, and a v1
// name=systemd one where mounted), which is where a desktop's launcher puts
// an app started from its desktop entry. xdg-desktop-portal reads an app's
// id through libsystemd's sd_pid_get_user_unit(), which takes the unit from
// that path in /proc/PID/cgroup (the "0::" line wherever a cgroup2
// hierarchy holds systemd's tree, else the name=systemd one): the slices,
// the user manager, then app-<id>-<random>.scope.
//
// The folders it made are removed when it is dropped, once the processes
// moved in have ended; the test process itself is only ever inside while
// it starts the app.

#include <QList>
#include <QString>

#include <functional>

namespace tolka::test {

class AppScope {
public:
    explicit AppScope(QString appId);
    ~AppScope();
    AppScope(const AppScope &) = delete;
    AppScope &operator=(const AppScope &) = delete;

    // Makes the scope's folders. Returns why it cannot (no writable cgroup
    // hierarchy, as in an unprivileged container), or an empty string.
    QString create();
    QString unitName() const { return m_unit; }
    // Runs start with this process in the scope, so the processes it starts
    // are born there, then moves this process back. Returns an error text.
    QString startInside(const std::function<void()> &start);
    // /proc/PID/cgroup, for checks and failure messages.
    static QString cgroupsOf(qint64 pid);

private:
    struct Hierarchy {
        QString mountPoint;
        // This process's own folder there, to go back to.
        QString home;
        QString scope;
        // Folders made here, innermost first.
        QStringList made;
    };
    QString m_appId;
    QString m_unit;
    QList<Hierarchy> m_hierarchies;
};

} // namespace tolka::test
