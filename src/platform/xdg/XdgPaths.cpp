// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/xdg/XdgPaths.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tolka {

namespace {

// The XDG Base Directory rules ignore relative paths in these variables.
QString absoluteFromEnvironment(const char *name, const QString &fallback)
{
    // An unset variable reads as empty, so unset, empty and relative values all end at the
    // fallback.
    const QString value = qEnvironmentVariable(name);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return fallback;
}

} // namespace

QString xdgConfigHome()
{
    return absoluteFromEnvironment("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"));
}

QString xdgDataHome()
{
    return absoluteFromEnvironment("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"));
}

QString xdgStateHome()
{
    return absoluteFromEnvironment("XDG_STATE_HOME", QDir::homePath() + QStringLiteral("/.local/state"));
}

QString xdgCacheHome()
{
    return absoluteFromEnvironment("XDG_CACHE_HOME", QDir::homePath() + QStringLiteral("/.cache"));
}

QString xdgRuntimeDir(QString *error)
{
    // The empty fallback marks that the variable gave no usable path. A path it does give is
    // returned without the creation and checks below.
    const QString fromEnvironment = absoluteFromEnvironment("XDG_RUNTIME_DIR", QString());
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;

    const QString path = QDir::tempPath() + QStringLiteral("/tolka-%1").arg(::getuid());
    const QByteArray native = QFile::encodeName(path);
    const auto fail = [&](const QString &why) {
        // The error pointer may be null, and on success its target is left untouched, so the empty
        // result is what tells failure.
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, why);
        return QString();
    };
    // A directory that already exists is accepted here, but then mkdir set neither its owner nor
    // its mode, so the checks below must pass before the path is used.
    if (::mkdir(native.constData(), 0700) < 0 && errno != EEXIST)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // lstat: a symlink planted by someone else is not our directory.
    struct stat status { };
    if (::lstat(native.constData(), &status) < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(status.st_mode))
        return fail(QStringLiteral("not a directory"));
    if (status.st_uid != ::getuid())
        return fail(QStringLiteral("owned by another user"));
    // Any group or other permission bit refuses the directory: 0750 & 077 is 050, not zero, and
    // the message shows the mode as 0750.
    if ((status.st_mode & 077) != 0)
        return fail(QStringLiteral("open to other users (mode %1)").arg(status.st_mode & 0777, 4, 8, QLatin1Char('0')));
    return path;
}

} // namespace tolka
