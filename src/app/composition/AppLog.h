// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The logging category of the app's start, its session's backends and its
// windows. Info lines and above are printed; debug lines only when enabled
// (QT_LOGGING_RULES="tolka.app.debug=true"). Message arguments go through the
// privacy helpers of core/Logging.h.

#include <QLoggingCategory>

namespace tolka {

inline const QLoggingCategory &appLog()
{
    static const QLoggingCategory category("tolka.app", QtInfoMsg);
    return category;
}

} // namespace tolka
