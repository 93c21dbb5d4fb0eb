// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The logging category of the dictation's steps and the history of recent
// dictations. Info lines and above are printed; debug lines only when enabled
// (QT_LOGGING_RULES="tolka.dictation.debug=true"). Message arguments go through
// the privacy helpers of core/Logging.h.

#include <QLoggingCategory>

namespace tolka {

inline const QLoggingCategory &dictationLog()
{
    static const QLoggingCategory category("tolka.dictation", QtInfoMsg);
    return category;
}

} // namespace tolka
