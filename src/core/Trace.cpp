// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/Trace.h"

#include <cstdio>
#include <ctime>

namespace tolka {

bool tracingEnabled()
{
    static const bool enabled = qEnvironmentVariable("TOLKA_TRACE") == QLatin1String("1");
    return enabled;
}

void trace(const char *event, const QString &detail)
{
    if (!tracingEnabled())
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    // One fprintf per line: stdio locks the stream, so lines from several
    // threads never interleave.
    if (detail.isEmpty())
        std::fprintf(stderr, "tolka-trace %lld %s\n", ns, event);
    else
        std::fprintf(stderr, "tolka-trace %lld %s %s\n", ns, event, qUtf8Printable(detail));
}

} // namespace tolka
