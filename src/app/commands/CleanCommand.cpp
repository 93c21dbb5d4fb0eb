// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// tolka clean: the dictation cleanup as a text filter. Reads a raw
// transcript from standard input and writes the cleaned text to standard
// output exactly as a dictation would paste it, with nothing added.

#include "app/commands/Commands.h"

#include "app/commands/CommandLine.h"
#include "app/commands/StandardStreams.h"

#include "platform/llm/LocalServerLanguageModel.h"
#include "cleanup/TextCleanupService.h"
#include "core/PrintableText.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTask>

#include <cstdio>
#include <optional>

namespace tolka::app {

namespace {

// Turns the arguments into a Request, then shows the help, prints the model's instructions or
// cleans standard input. runClean() parses first, so a usage error is reported before any input is
// read, and the help and instruction paths return without touching standard input or the model
// server. For cleaning it decodes the input, creates the application object and waits for
// cleanForCommand(), which sets up the model and the cleanup service.
const char usageStart[] =
    "Usage: tolka clean [OPTIONS] < TRANSCRIPT\n"
    "\n"
    "Cleans a raw transcript from standard input as a dictation would and writes\n"
    "the result to standard output, with no newline added. The stored settings\n"
    "apply unless an option overrides them.\n"
    "\n"
    "Options:\n";
const char usageEnd[] =
    "  --print-instructions       print the model's instructions and nothing else\n"
    "  --bullets                  with --print-instructions: for a bullet-list request\n"
    "  -h, --help                 show this help\n"
    "\n"
    "Exit status: 0 on success; 1 when standard input cannot be read or is not\n"
    "UTF-8, or standard output cannot be written; 2 for a usage error.\n";

const QString command = QStringLiteral("clean");

// The shared cleanup options are listed between the two halves, so usageStart has to end at its
// "Options:" heading and usageEnd has to begin with option lines.
QByteArray usage()
{
    return QByteArray(usageStart) + cleanupOptionsHelp + usageEnd;
}

// When help is set the other fields keep their defaults; bullets is only ever set together with
// printInstructions.
struct Request {
    CleanupSettings settings;
    bool printInstructions = false;
    bool bullets = false;
    bool help = false;
};

// Nothing, with the reason in *error, for a usage error.
std::optional<Request> parse(const QStringList &arguments, QString *error)
{
    QCommandLineParser parser;
    addCleanupOptions(parser);
    // The descriptions are empty because the help text comes from usage(); a new option needs its
    // line there too.
    parser.addOptions({
        {QStringLiteral("print-instructions"), QString()},
        {QStringLiteral("bullets"), QString()},
    });
    if (!parseArguments(parser, command, arguments, error))
        return std::nullopt;
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst());
        return std::nullopt;
    }

    Request request;
    // Help is settled before the checks below, so "--help --bullets" shows the help instead of an
    // error. Unknown options and stray arguments have already been refused.
    request.help = parser.isSet(QStringLiteral("help"));
    if (request.help)
        return request;
    request.printInstructions = parser.isSet(QStringLiteral("print-instructions"));
    request.bullets = parser.isSet(QStringLiteral("bullets"));
    // Cleaning never reads bullets, so the option alone is refused rather than silently ignored.
    if (request.bullets && !request.printInstructions) {
        *error = QStringLiteral("--bullets goes with --print-instructions");
        return std::nullopt;
    }
    const auto settings = cleanupSettingsFromOptions(parser, error);
    if (!settings)
        return std::nullopt;
    request.settings = *settings;
    return request;
}

} // namespace

// The parameters are taken by value because a coroutine can outlast the caller's arguments while
// suspended. command is only the prefix for messages and hides the constant of the same name.
QCoro::Task<QString> cleanForCommand(QString raw, CleanupSettings settings, QString command)
{
    std::shared_ptr<LanguageModel> model;
    if (settings.aiCleanupEnabled) {
        model = std::make_shared<LocalServerLanguageModel>(LanguageModelConfig::load());
        // A fresh process knows nothing of the server yet; one bounded check
        // first, so the rewrite is not skipped for want of an answer.
        co_await model->refreshAvailability();
    }
    TextCleanupService service(model);
    if (model) {
        // The notice goes to standard error so that standard output carries nothing but the
        // cleaned text, and the cleanup still goes ahead.
        if (const auto why = service.availabilityMessage())
            std::fprintf(stderr, "%s: %s Using basic formatting.\n", qUtf8Printable(command),
                         qUtf8Printable(printableText(*why)));
    }
    // Awaited here rather than handed on as a task, because service lives in this coroutine and
    // must outlast the cleanup.
    co_return co_await service.cleanTranscript(raw, settings);
}

int runClean(const QStringList &arguments)
{
    QString error;
    const std::optional<Request> request = parse(arguments, &error);
    if (!request)
        return usageError(command, error);
    if (request->help)
        return printHelp(command, usage().constData());
    if (request->printInstructions) {
        const auto &settings = request->settings;
        const QString instructions =
            TextCleanupService::buildInstructions(settings.dictionaryWords, request->bullets,
                                                  settings.conciseTextEnabled, settings.textTone);
        if (writeStandardOutput(instructions.toUtf8(), &error))
            return 0;
        printError(command, error);
        return 1;
    }

    const std::optional<QByteArray> bytes = readStandardInput(&error);
    if (!bytes) {
        printError(command, error);
        return 1;
    }
    // Invalid bytes end the command instead of being replaced, so no altered text reaches the
    // output.
    const std::optional<QString> raw = decodeUtf8(*bytes);
    if (!raw) {
        printError(command, QStringLiteral("standard input is not valid UTF-8"));
        return 1;
    }

    // QCoreApplication keeps references to argc and argv, so these locals are declared before it
    // and outlive it. The real arguments were parsed above.
    int argc = 1;
    char name[] = "tolka";
    char *argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    const QString cleaned = QCoro::waitFor(cleanForCommand(*raw, request->settings, QStringLiteral("tolka clean")));
    if (!writeStandardOutput(cleaned.toUtf8(), &error)) {
        printError(command, error);
        return 1;
    }
    return 0;
}

} // namespace tolka::app
