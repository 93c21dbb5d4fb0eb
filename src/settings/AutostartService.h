// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Launch at login. AutostartService is the desktop's facility that starts
// the app when the user logs in; updateAutostart brings it to the wanted
// state, skipping the call when it is there already, and logs a failure at
// error level; it returns the failure so the caller can show it.

#include <QString>

#include <optional>

namespace tolka {

class AutostartService {
public:
    virtual ~AutostartService() = default;
    virtual bool isEnabled() = 0;
    // Each returns the failure's description, or nothing on success.
    virtual std::optional<QString> registerItem() = 0;
    virtual std::optional<QString> unregisterItem() = 0;
};

std::optional<QString> updateAutostart(bool enabled, AutostartService &service);

} // namespace tolka
