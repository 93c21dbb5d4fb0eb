// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "settings/AutostartService.h"

#include "core/Logging.h"
#include "settings/SettingsLog.h"

namespace tolka {

// Compares the service's own state with the wanted one and calls it only when they differ, so an
// empty result means either that nothing had to change or that the call succeeded. The failure
// goes through privateArg for the log but is returned unaltered.
std::optional<QString> updateAutostart(bool enabled, AutostartService &service)
{
    const bool registered = service.isEnabled();
    std::optional<QString> failure;
    if (enabled) {
        if (registered)
            return std::nullopt;
        failure = service.registerItem();
    } else {
        if (!registered)
            return std::nullopt;
        failure = service.unregisterItem();
    }
    if (failure)
        qCCritical(settingsLog, "Failed to update launch-at-login: %s", qUtf8Printable(privateArg(*failure)));
    return failure;
}

} // namespace tolka
