// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The logging category of the libraries loaded when first needed. Info lines
// and above are printed; debug lines only when enabled
// (QT_LOGGING_RULES="tolka.platform.dynamic.debug=true"). Message arguments go
// through the privacy helpers of core/Logging.h.

#include <QLoggingCategory>

namespace tolka {

inline const QLoggingCategory &dynamicLog()
{
    static const QLoggingCategory category("tolka.platform.dynamic", QtInfoMsg);
    return category;
}

} // namespace tolka
