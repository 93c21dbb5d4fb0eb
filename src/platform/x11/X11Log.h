// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The logging category of the X11 backend. Info lines and above are printed;
// debug lines only when enabled
// (QT_LOGGING_RULES="tolka.platform.x11.debug=true"). Message arguments go
// through the privacy helpers of core/Logging.h.

#include <QLoggingCategory>

namespace tolka {

inline const QLoggingCategory &x11Log()
{
    static const QLoggingCategory category("tolka.platform.x11", QtInfoMsg);
    return category;
}

} // namespace tolka
