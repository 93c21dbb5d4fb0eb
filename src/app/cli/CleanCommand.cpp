/*
 * Turns down the call with a notice on stderr and exit status 1, whatever the arguments.
 */
#include "app/cli/Commands.h"

#include <cstdio>

namespace tolka::cli {

int runClean(const QStringList &)
{
    std::fputs("tolka clean: not built yet\n", stderr);
    return 1;
}

} // namespace tolka::cli
