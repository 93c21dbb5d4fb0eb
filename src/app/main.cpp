// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The tolka executable: the desktop app, or one of the command-line tools.

#include "app/commands/CommandLine.h"
#include "app/commands/Commands.h"
#include "app/commands/StandardStreams.h"
#include "app/desktop/DesktopApp.h"
#include "platform/pocketsphinx/ModelProbe.h"
#include "core/PrintableText.h"

#include <QString>
#include <QStringList>

#include <cstdio>

namespace {

// Printed as it stands for the help options. The command list here is separate text from the
// comparisons in main, so a new command has to be added in both places. The bare word "help" and
// the model probe are accepted there without being listed here.
constexpr char usage[] =
    "Usage: tolka [COMMAND] [OPTIONS]\n"
    "\n"
    "On-device dictation: hold the hotkey in any application, speak, release.\n"
    "With no command, tolka starts the desktop app.\n"
    "\n"
    "Commands:\n"
    "  clean        clean a raw transcript from standard input\n"
    "  transcribe   transcribe an audio file\n"
    "  insert       insert text into the focused window\n"
    "  diagnose     check what a dictation needs\n"
    "  model        list, install or remove speech models\n"
    "  hotkey       press or release the hotkey in the running app\n"
    "  toggle       start or stop a recording in the running app\n"
    "  paste-last   paste the latest dictation again through the running app\n"
    "  history      print the running app's recent dictations\n"
    "\n"
    "Options:\n"
    "  -h, --help       show this help\n"
    "  -v, --version    show the version\n"
    "\n"
    "Run 'tolka COMMAND --help' for a command's options.\n";

} // namespace

// Picks one runner by the first argument and returns its result as the exit status. Comparisons
// are exact and case-sensitive, and the first match wins.
int main(int argc, char **argv)
{
    tolka::app::claimStandardStreams();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    // Has to come before takeFirst below, which needs a non-empty list. The desktop app thus
    // starts without the reportBrokenPipes call.
    if (arguments.isEmpty())
        return tolka::app::runDesktopApp(argc, argv);

    tolka::app::reportBrokenPipes();
    // From here the list holds only what follows the command: "tolka model list" gives command
    // "model" and arguments ["list"]. So "tolka clean --help" reaches runClean, not the general
    // help.
    const QString command = arguments.takeFirst();
    if (command == QLatin1String("-h") || command == QLatin1String("--help") || command == QLatin1String("help"))
        return tolka::app::printHelp(QString(), usage);
    // The version is joined to its neighbours at compile time, so TOLKA_VERSION must expand to a
    // string literal.
    if (command == QLatin1String("-v") || command == QLatin1String("--version"))
        return tolka::app::printHelp(QString(), "tolka " TOLKA_VERSION "\n");
    // Run by Tolka itself to check a speech model in a child process.
    if (command == QLatin1String(tolka::modelProbeCommand) && arguments.size() == 1)
        return tolka::runModelProbe(arguments.first());
    if (command == QLatin1String("clean"))
        return tolka::app::runClean(arguments);
    if (command == QLatin1String("transcribe"))
        return tolka::app::runTranscribe(arguments);
    // Runners that also take argc and argv get them unchanged, with the command name still in
    // them, unlike the list.
    if (command == QLatin1String("insert"))
        return tolka::app::runInsert(argc, argv, arguments);
    if (command == QLatin1String("diagnose"))
        return tolka::app::runDiagnose(argc, argv, arguments);
    if (command == QLatin1String("model"))
        return tolka::app::runModel(arguments);
    if (command == QLatin1String("hotkey"))
        return tolka::app::runHotkey(argc, argv, arguments);
    if (command == QLatin1String("toggle"))
        return tolka::app::runToggle(argc, argv, arguments);
    if (command == QLatin1String("paste-last"))
        return tolka::app::runPasteLast(argc, argv, arguments);
    if (command == QLatin1String("history"))
        return tolka::app::runHistory(argc, argv, arguments);

    // Also reached by the model probe command when it doesn't have exactly one argument. The
    // message goes to stderr, keeping stdout free for results.
    std::fprintf(stderr, "tolka: unknown command '%s'; see 'tolka --help'\n",
                 qUtf8Printable(tolka::printableText(command)));
    return 2;
}
