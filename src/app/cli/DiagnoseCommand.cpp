/*
 * Answers with a notice on stderr and exit status 1, and checks nothing.
 */
#include "app/cli/Commands.h"

#include <cstdio>

namespace tolka::cli {

int runDiagnose(int &, char **, const QStringList &)
{
    std::fputs("tolka diagnose: not built yet\n", stderr);
    return 1;
}

} // namespace tolka::cli
