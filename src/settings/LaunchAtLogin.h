#pragma once

// Launch at login. LoginItemService is the desktop's facility that starts
// the app when the user logs in; updateLaunchAtLogin brings it to the wanted
// state, skipping the call when it is there already, and logs a failure at
// error level; it returns the failure so the caller can show it.

#include <QString>

#include <optional>

namespace tolka {

class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    virtual bool isEnabled() = 0;
    // Each returns the failure's description, or nothing on success.
    virtual std::optional<QString> registerItem() = 0;
    virtual std::optional<QString> unregisterItem() = 0;
};

std::optional<QString> updateLaunchAtLogin(bool enabled, LoginItemService &service);

} // namespace tolka
