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
    return 0;
}
