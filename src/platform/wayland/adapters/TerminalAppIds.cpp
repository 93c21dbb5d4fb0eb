#include "platform/wayland/adapters/TerminalAppIds.h"

#include <QStringList>

namespace tolka::wayland {

bool isTerminalAppId(const QString &appId)
{
    // The app_ids these terminals set, lower-cased: plain names (foot,
    // Alacritty, kitty) and the reverse-DNS names of the desktop files
    // (org.gnome.Terminal, org.kde.konsole, org.wezfurlong.wezterm).
    static const QStringList names = {
        QStringLiteral("foot"),           QStringLiteral("footclient"),        QStringLiteral("alacritty"),
        QStringLiteral("kitty"),          QStringLiteral("org.gnome.terminal"), QStringLiteral("org.gnome.console"),
        QStringLiteral("org.kde.konsole"), QStringLiteral("xterm"),             QStringLiteral("wezterm"),
        QStringLiteral("org.wezfurlong.wezterm"), QStringLiteral("xfce4-terminal"), QStringLiteral("tilix"),
        QStringLiteral("com.gexperts.tilix"),     QStringLiteral("terminator"),     QStringLiteral("urxvt"),
    };
    const QString lower = appId.toLower();
    return names.contains(lower);
}

} // namespace tolka::wayland
