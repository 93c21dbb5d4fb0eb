// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The logging category of the Hugging Face hub client. Info lines and above
// are printed; debug lines only when enabled
// (QT_LOGGING_RULES="tolka.platform.hfhub.debug=true"). Message arguments go
// through the privacy helpers of core/Logging.h.

#include <QLoggingCategory>

namespace tolka::hfhub {

inline const QLoggingCategory &hubLog()
{
    static const QLoggingCategory category("tolka.platform.hfhub", QtInfoMsg);
    return category;
}

} // namespace tolka::hfhub
