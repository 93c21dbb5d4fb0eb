#include "platform/xdg/XdgPaths.h"

#include <QDir>

namespace tolka {

namespace {

// The XDG Base Directory rules ignore relative paths in these variables.
QString absoluteFromEnvironment(const char *name, const QString &fallback)
{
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

QString xdgRuntimeDir()
{
    return absoluteFromEnvironment("XDG_RUNTIME_DIR", QDir::tempPath());
}

} // namespace tolka
