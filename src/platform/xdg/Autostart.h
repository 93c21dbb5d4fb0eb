#pragma once

// Launch at login through an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/tolka.desktop. The entry is enabled when the
// file exists and does not say Hidden=true (which is how desktops switch a
// user's entry off). Registering writes the whole file atomically;
// unregistering removes it.

#include "settings/LaunchAtLogin.h"

#include <QString>

namespace tolka {

class XdgAutostartEntry final : public LoginItemService {
public:
    // The program the entry starts, as an absolute path.
    explicit XdgAutostartEntry(QString program);

    static QString entryPath();
    QString entryText() const;

    bool isEnabled() override;
    std::optional<QString> registerItem() override;
    std::optional<QString> unregisterItem() override;

private:
    QString m_program;
};

// The program as one argument of a desktop entry's Exec key: quoted when it
// holds a reserved character, and escaped for the key's string value.
QString desktopEntryExecArgument(const QString &program);

} // namespace tolka
