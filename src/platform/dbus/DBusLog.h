// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The logging category of the control interface on the session bus. Info lines
// and above are printed; debug lines only when enabled
// (QT_LOGGING_RULES="tolka.platform.dbus.debug=true"). Message arguments go
// through the privacy helpers of core/Logging.h.

#include <QLoggingCategory>

namespace tolka {

inline const QLoggingCategory &dbusLog()
{
    static const QLoggingCategory category("tolka.platform.dbus", QtInfoMsg);
    return category;
}

} // namespace tolka
