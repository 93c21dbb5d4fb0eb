#pragma once

// The tolka executable's commands. Each takes the arguments after its name
// and returns the process exit status.

#include <QStringList>

namespace tolka::cli {

// tolka with no command: the desktop app.
int runDesktopApp(int &argc, char **argv);
int runClean(const QStringList &arguments);
int runInsert(int &argc, char **argv, const QStringList &arguments);
int runTranscribe(const QStringList &arguments);
int runDiagnose(int &argc, char **argv, const QStringList &arguments);

} // namespace tolka::cli
