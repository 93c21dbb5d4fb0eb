// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/commands/CommandLine.h"

#include "app/commands/StandardStreams.h"
#include "platform/xdg/JsonSettingsFile.h"
#include "settings/TolkaSettings.h"
#include "core/PrintableText.h"

#include <cstdio>

namespace tolka::app {

// Parses the options that the text-cleaning commands share and gives commands one way to print
// help and errors. A command registers its options, lets parseArguments() read the command line,
// and has cleanupSettingsFromOptions() lay the given options over the stored settings, so an
// option changes the returned copy and not the stored value. Failures come back as text in an
// error string; usageError() prints such a text and returns status 2.
const char cleanupOptionsHelp[] =
    "  --ai, --no-ai              rewrite with the local language model, or not\n"
    "  --concise, --no-concise    ask the model for concise wording, or not\n"
    "  --tone TONE                standard, professional, friendly or polite\n"
    "  --word WORD                a dictionary word; repeat for more; replaces the\n"
    "                             stored words\n";

namespace {

// Reads a pair of opposite flags as on, off or no opinion. nullopt stands both for neither flag
// and for a contradiction, so the caller has to look at *error to tell them apart.
std::optional<bool> pairedFlag(const QCommandLineParser &parser, const QString &on, const QString &off, QString *error)
{
    if (parser.isSet(on) && parser.isSet(off)) {
        *error = QStringLiteral("--%1 and --%2 exclude each other").arg(on, off);
        return std::nullopt;
    }
    if (parser.isSet(on))
        return true;
    if (parser.isSet(off))
        return false;
    return std::nullopt;
}

// Reads the settings file afresh into a plain struct. The TolkaSettings object owns the file
// store, and both go at the end of the call.
CleanupSettings storedSettings()
{
    const TolkaSettings stored(std::make_unique<JsonSettingsFile>(JsonSettingsFile::standardPath()));
    CleanupSettings settings;
    settings.dictionaryWords = stored.dictionaryWords();
    settings.aiCleanupEnabled = stored.aiCleanupEnabled();
    settings.conciseTextEnabled = stored.conciseTextEnabled();
    settings.textTone = stored.textTone();
    return settings;
}

} // namespace

void addCleanupOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {QStringLiteral("ai"), QString()},
        {QStringLiteral("no-ai"), QString()},
        {QStringLiteral("concise"), QString()},
        {QStringLiteral("no-concise"), QString()},
        {QStringLiteral("tone"), QString(), QStringLiteral("TONE")},
        {QStringLiteral("word"), QString(), QStringLiteral("WORD")},
    });
}

std::optional<CleanupSettings> cleanupSettingsFromOptions(const QCommandLineParser &parser, QString *error)
{
    // pairedFlag() writes *error only on a contradiction, so text left from an earlier call would
    // be taken for one.
    error->clear();
    const auto ai = pairedFlag(parser, QStringLiteral("ai"), QStringLiteral("no-ai"), error);
    if (!error->isEmpty())
        return std::nullopt;
    const auto concise = pairedFlag(parser, QStringLiteral("concise"), QStringLiteral("no-concise"), error);
    if (!error->isEmpty())
        return std::nullopt;
    std::optional<TextTone> tone;
    if (parser.isSet(QStringLiteral("tone"))) {
        const QStringList tones = parser.values(QStringLiteral("tone"));
        // Repeating --tone is refused rather than letting the last one win: '--tone polite --tone
        // friendly' fails with the same message as an unknown tone.
        tone = textToneFromRawValue(tones.constLast());
        if (!tone || tones.size() > 1) {
            *error = QStringLiteral("--tone takes one of standard, professional, friendly, polite");
            return std::nullopt;
        }
    }

    // The file is read only once the options have proved consistent. From here each given option
    // replaces its stored value, and --word replaces the whole list instead of adding to it.
    CleanupSettings settings = storedSettings();
    if (ai)
        settings.aiCleanupEnabled = *ai;
    if (concise)
        settings.conciseTextEnabled = *concise;
    if (tone)
        settings.textTone = *tone;
    if (parser.isSet(QStringLiteral("word")))
        settings.dictionaryWords = parser.values(QStringLiteral("word"));
    return settings;
}

bool parseArguments(QCommandLineParser &parser, const QString &command, const QStringList &arguments, QString *error)
{
    // One dash or two, as users type them: -raw is --raw.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QString()});
    // parse() reports failure by its return value, where process() would print and exit. It skips
    // the first list entry as the program's name, which is why the command is put in front.
    if (parser.parse(QStringList{QStringLiteral("tolka ") + command} + arguments))
        return true;
    if (!parser.unknownOptionNames().isEmpty()) {
        // Option names come without their dashes: 'x' is quoted as '-x' and 'raww' as '--raww'.
        const QString name = parser.unknownOptionNames().constFirst();
        *error = QStringLiteral("unknown option '%1%2'")
                     .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name);
        return false;
    }
    *error = parser.errorText().simplified();
    // usageError() goes on with '; see ...', which a closing full stop would break.
    if (error->endsWith(QLatin1Char('.')))
        error->chop(1);
    return false;
}

int usageError(const QString &command, const QString &message)
{
    std::fprintf(stderr, "tolka %s: %s; see 'tolka %s --help'\n", qUtf8Printable(command),
                 qUtf8Printable(printableText(message)), qUtf8Printable(command));
    return 2;
}

int printHelp(const QString &command, const char *help)
{
    QString error;
    if (writeStandardOutput(QByteArray(help), &error))
        return 0;
    printError(command, error);
    return 1;
}

void printError(const QString &command, const QString &message)
{
    if (command.isEmpty())
        std::fprintf(stderr, "tolka: %s\n", qUtf8Printable(printableText(message)));
    else
        std::fprintf(stderr, "tolka %s: %s\n", qUtf8Printable(command), qUtf8Printable(printableText(message)));
}

} // namespace tolka::app
