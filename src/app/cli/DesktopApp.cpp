/*
 * Turns down a start without a command: a pointer to the help on stderr, then exit status 1.
 */
#include "app/cli/Commands.h"

#include <cstdio>

namespace tolka::cli {

int runDesktopApp(int &, char **)
{
    std::fputs("tolka: the desktop app is not built yet; see 'tolka --help'\n", stderr);
    return 1;
}

} // namespace tolka::cli
