/*
 * Answers with a notice on stderr and exit status 1; the arguments go unread.
 */
#include "app/cli/Commands.h"

#include <cstdio>

namespace tolka::cli {

int runInsert(int &, char **, const QStringList &)
{
    std::fputs("tolka insert: not built yet\n", stderr);
    return 1;
}

} // namespace tolka::cli
