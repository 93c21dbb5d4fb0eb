// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Feeds arbitrary model replies to the reply sanitiser.

#include "cleanup/TextCleanupService.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString reply = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString sanitized = tolka::TextCleanupService::sanitizeResponse(reply);
    // Sanitising only removes: it never makes a reply longer.
    if (sanitized.size() > reply.size())
        __builtin_trap();
    // Nothing that could steer a terminal or turn the text around survives.
    for (const QChar c : sanitized) {
        const char16_t u = c.unicode();
        const bool control = (u < 0x20 && u != u'\n' && u != u'\t') || (u >= 0x7F && u <= 0x9F);
        const bool bidi = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
        if (control || bidi)
            __builtin_trap();
    }
    return 0;
}
