// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The logging category of the XDG directories and the JSON settings file. Info
// lines and above are printed; debug lines only when enabled
// (QT_LOGGING_RULES="tolka.platform.xdg.debug=true"). Message arguments go
// through the privacy helpers of core/Logging.h.

#include <QLoggingCategory>

namespace tolka {

inline const QLoggingCategory &xdgLog()
{
    static const QLoggingCategory category("tolka.platform.xdg", QtInfoMsg);
    return category;
}

} // namespace tolka
