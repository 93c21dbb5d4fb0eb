// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "AppScope.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace tolka::test {

namespace {

// A file that cannot be opened reads as empty, so create() finds no hierarchy in it and
// cgroupsOf() returns an empty string.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes one process id into a cgroup's cgroup.procs; false on refusal.
bool movePid(const QString &folder, qint64 pid)
{
    QFile procs(folder + QStringLiteral("/cgroup.procs"));
    // Unbuffered, so the write reaches the kernel at once and a refusal shows in its result. With
    // a buffer, write would succeed and the refusal would come only at the flush.
    if (!procs.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    return procs.write(QByteArray::number(pid) + '\n') > 0;
}

} // namespace

AppScope::AppScope(QString appId) : m_appId(std::move(appId))
{
    // The process id keeps test processes that run at the same time in separate scopes: app id
    // "demo" in process 4321 gives app-demo-4321.scope.
    m_unit = QStringLiteral("app-%1-%2.scope").arg(m_appId).arg(::getpid());
}

AppScope::~AppScope()
{
    // The folders are listed innermost first, so each is empty of its child when its turn comes.
    // One that still holds processes or another test's folders is refused by rmdir and stays.
    for (const Hierarchy &hierarchy : m_hierarchies) {
        // A cgroup can go only once empty: its processes have ended.
        for (const QString &folder : hierarchy.made)
            QDir().rmdir(folder);
    }
}

// Finds this process's cgroup in each hierarchy, matches it to a mount, then makes the scope's
// path there. It has to run before startInside(). On an error halfway, the folders already made
// stay listed for the destructor to remove.
QString AppScope::create()
{
    // /proc/self/cgroup: "0::/path" for cgroup2, "N:name=systemd:/path" for
    // systemd's v1 hierarchy.
    QString unifiedPath, systemdPath;
    bool hasUnified = false, hasSystemd = false;
    for (const QByteArray &line : readAll(QStringLiteral("/proc/self/cgroup")).split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 3)
            continue;
        // The path may hold colons itself, so it is the rest of the line after two fields and two
        // colons: for "0::/a:b" that is from index 3, "/a:b".
        const QString path = QString::fromUtf8(line.mid(fields[0].size() + fields[1].size() + 2));
        if (fields[0] == "0" && fields[1].isEmpty()) {
            hasUnified = true;
            unifiedPath = path;
        } else if (fields[1] == "name=systemd") {
            hasSystemd = true;
            systemdPath = path;
        }
    }
    // /proc/self/mountinfo: id parent dev root mountpoint options ... - type source superoptions.
    for (const QByteArray &line : readAll(QStringLiteral("/proc/self/mountinfo")).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The number of optional fields before the dash varies, so the type and the super options
        // are counted from the dash and not from the start of the line.
        const qsizetype dash = fields.indexOf("-");
        if (dash < 5 || dash + 3 >= fields.size())
            continue;
        const QByteArray type = fields[dash + 1];
        const bool unified = type == "cgroup2" && hasUnified;
        const bool systemd = type == "cgroup" && hasSystemd && fields[dash + 3].split(',').contains("name=systemd");
        if (!unified && !systemd)
            continue;
        const QString root = QString::fromUtf8(fields[3]);
        QString own = unified ? unifiedPath : systemdPath;
        // A mount may show only part of the hierarchy, and then its root is cut from the path:
        // with root "/a", "/a/b" is found at "/b" under the mount point. A mount that does not
        // reach this process's cgroup is passed over.
        if (root != QLatin1String("/")) {
            if (!own.startsWith(root))
                continue;
            own = own.mid(root.size());
        }
        Hierarchy hierarchy;
        hierarchy.mountPoint = QString::fromUtf8(fields[4]);
        hierarchy.home = QDir::cleanPath(hierarchy.mountPoint + QLatin1Char('/') + own);
        m_hierarchies.append(hierarchy);
    }
    if (m_hierarchies.isEmpty())
        return QStringLiteral("no cgroup2 or name=systemd hierarchy is mounted");

    const QString uid = QString::number(::getuid());
    const QStringList path{QStringLiteral("user.slice"), QStringLiteral("user-%1.slice").arg(uid),
                           QStringLiteral("user@%1.service").arg(uid), QStringLiteral("app.slice"), m_unit};
    for (Hierarchy &hierarchy : m_hierarchies) {
        QString folder = hierarchy.mountPoint;
        for (const QString &part : path) {
            folder += QLatin1Char('/') + part;
            if (QFileInfo(folder).isDir())
                continue;
            // Only folders made here are noted, so those that were there before are never removed.
            if (QDir().mkdir(folder))
                hierarchy.made.prepend(folder);
            else if (!QFileInfo(folder).isDir()) // another test may have just made it
                return QStringLiteral("cannot make the cgroup %1 (cgroups are not writable here)").arg(folder);
        }
        hierarchy.scope = folder;
    }
    return {};
}

// A child process is born in its parent's cgroup, so this process enters every hierarchy before
// start runs. If one move fails, start is not called.
QString AppScope::startInside(const std::function<void()> &start)
{
    const qint64 self = ::getpid();
    QString error;
    for (const Hierarchy &hierarchy : std::as_const(m_hierarchies)) {
        if (!movePid(hierarchy.scope, self)) {
            error = QStringLiteral("cannot move a process into %1").arg(hierarchy.scope);
            break;
        }
    }
    if (error.isEmpty())
        start();
    // Runs after a failed move too, since some hierarchies may have been entered by then. The
    // first error is the one returned.
    for (const Hierarchy &hierarchy : std::as_const(m_hierarchies)) {
        if (!movePid(hierarchy.home, self) && error.isEmpty())
            error = QStringLiteral("cannot move the test back into %1").arg(hierarchy.home);
    }
    return error;
}

QString AppScope::cgroupsOf(qint64 pid)
{
    return QString::fromUtf8(readAll(QStringLiteral("/proc/%1/cgroup").arg(pid))).trimmed();
}

} // namespace tolka::test
