// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The logging category of the GNOME (Mutter) backend. Info lines and above are
// printed; debug lines only when enabled
// (QT_LOGGING_RULES="tolka.platform.mutter.debug=true"). Message arguments go
// through the privacy helpers of core/Logging.h.

#include <QLoggingCategory>

namespace tolka {

inline const QLoggingCategory &mutterLog()
{
    static const QLoggingCategory category("tolka.platform.mutter", QtInfoMsg);
    return category;
}

} // namespace tolka
