// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The logging category of the settings and launch at login. Info lines and
// above are printed; debug lines only when enabled
// (QT_LOGGING_RULES="tolka.settings.debug=true"). Message arguments go through
// the privacy helpers of core/Logging.h.

#include <QLoggingCategory>

namespace tolka {

inline const QLoggingCategory &settingsLog()
{
    static const QLoggingCategory category("tolka.settings", QtInfoMsg);
    return category;
}

} // namespace tolka
