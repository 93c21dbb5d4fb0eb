// tolka clean: the dictation cleanup as a text filter. Reads a raw
// transcript from standard input and writes the cleaned text to standard
// output exactly as a dictation would paste it, with nothing added.

#include "app/commands/Commands.h"

#include "settings/TolkaSettings.h"
#include "platform/llm/LocalServerLanguageModel.h"
#include "platform/xdg/JsonFileUserDefaults.h"
#include "cleanup/TextCleanupService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QFile>
#include <QStringDecoder>

#include <cstdio>
#include <optional>

namespace tolka::cli {

namespace {

constexpr char usage[] =
    "Usage: tolka clean [OPTIONS] < TRANSCRIPT\n"
    "\n"
    "Cleans a raw transcript from standard input as a dictation would and writes\n"
    "the result to standard output, with no newline added. The stored settings\n"
    "apply unless an option overrides them.\n"
    "\n"
    "Options:\n"
    "  --ai, --no-ai              rewrite with the local language model, or not\n"
    "  --concise, --no-concise    ask the model for concise wording, or not\n"
    "  --tone TONE                standard, professional, friendly or polite\n"
    "  --word WORD                a dictionary word; repeat for more; replaces the\n"
    "                             stored words\n"
    "  --print-instructions       print the model's instructions and nothing else\n"
    "  --bullets                  with --print-instructions: for a bullet-list request\n"
    "  -h, --help                 show this help\n";

struct UsageError {
    QString message;
};

struct Request {
    CleanupSettings settings;
    bool printInstructions = false;
    bool bullets = false;
    bool help = false;
};

std::optional<bool> pairedFlag(const QCommandLineParser &parser, const QString &on, const QString &off)
{
    if (parser.isSet(on) && parser.isSet(off))
        throw UsageError{QStringLiteral("--%1 and --%2 exclude each other").arg(on, off)};
    if (parser.isSet(on))
        return true;
    if (parser.isSet(off))
        return false;
    return std::nullopt;
}

CleanupSettings storedSettings()
{
    const TolkaSettings stored(std::make_unique<JsonFileUserDefaults>(JsonFileUserDefaults::standardPath()));
    CleanupSettings settings;
    settings.dictionaryWords = stored.dictionaryWords();
    settings.aiCleanupEnabled = stored.aiCleanupEnabled();
    settings.conciseTextEnabled = stored.conciseTextEnabled();
    settings.textTone = stored.textTone();
    return settings;
}

Request parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({
        {QStringLiteral("ai"), QString()},
        {QStringLiteral("no-ai"), QString()},
        {QStringLiteral("concise"), QString()},
        {QStringLiteral("no-concise"), QString()},
        {QStringLiteral("tone"), QString(), QStringLiteral("TONE")},
        {QStringLiteral("word"), QString(), QStringLiteral("WORD")},
        {QStringLiteral("print-instructions"), QString()},
        {QStringLiteral("bullets"), QString()},
        {{QStringLiteral("h"), QStringLiteral("help")}, QString()},
    });
    if (!parser.parse(QStringList{QStringLiteral("tolka clean")} + arguments)) {
        QString message = parser.errorText().simplified();
        if (message.endsWith(QLatin1Char('.')))
            message.chop(1);
        throw UsageError{message};
    }
    if (!parser.positionalArguments().isEmpty())
        throw UsageError{QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst())};

    Request request;
    request.help = parser.isSet(QStringLiteral("help"));
    request.printInstructions = parser.isSet(QStringLiteral("print-instructions"));
    request.bullets = parser.isSet(QStringLiteral("bullets"));
    if (request.bullets && !request.printInstructions)
        throw UsageError{QStringLiteral("--bullets goes with --print-instructions")};
    const auto ai = pairedFlag(parser, QStringLiteral("ai"), QStringLiteral("no-ai"));
    const auto concise = pairedFlag(parser, QStringLiteral("concise"), QStringLiteral("no-concise"));
    std::optional<TextTone> tone;
    if (parser.isSet(QStringLiteral("tone"))) {
        const QStringList tones = parser.values(QStringLiteral("tone"));
        tone = textToneFromRawValue(tones.constLast());
        if (!tone || tones.size() > 1)
            throw UsageError{QStringLiteral("--tone takes one of standard, professional, friendly, polite")};
    }
    if (request.help)
        return request;

    request.settings = storedSettings();
    if (ai)
        request.settings.aiCleanupEnabled = *ai;
    if (concise)
        request.settings.conciseTextEnabled = *concise;
    if (tone)
        request.settings.textTone = *tone;
    if (parser.isSet(QStringLiteral("word")))
        request.settings.dictionaryWords = parser.values(QStringLiteral("word"));
    return request;
}

bool writeOut(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size());
    return std::fflush(stdout) == 0 && written;
}

} // namespace

std::optional<CleanupSettings> cleanupSettingsFromFlags(const QStringList &flags, QString *error)
{
    try {
        const Request request = parse(flags);
        if (request.help || request.printInstructions) {
            *error = QStringLiteral("unknown option '%1'").arg(request.help ? QStringLiteral("--help")
                                                                               : QStringLiteral("--print-instructions"));
            return std::nullopt;
        }
        return request.settings;
    } catch (const UsageError &usageError) {
        *error = usageError.message;
        return std::nullopt;
    }
}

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
        if (const auto why = service.availabilityMessage())
            std::fprintf(stderr, "%s: %s Using basic formatting.\n", qUtf8Printable(command), qUtf8Printable(*why));
    }
    co_return co_await service.cleanTranscript(raw, settings);
}

int runClean(const QStringList &arguments)
{
    Request request;
    try {
        request = parse(arguments);
    } catch (const UsageError &error) {
        std::fprintf(stderr, "tolka clean: %s; see 'tolka clean --help'\n", qUtf8Printable(error.message));
        return 2;
    }
    if (request.help) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (request.printInstructions) {
        const auto &settings = request.settings;
        return writeOut(TextCleanupService::buildInstructions(settings.dictionaryWords, request.bullets,
                                                              settings.conciseTextEnabled, settings.textTone))
            ? 0
            : 1;
    }

    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        std::fputs("tolka clean: cannot read standard input\n", stderr);
        return 1;
    }
    const QByteArray bytes = input.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString raw = decoder(bytes);
    if (decoder.hasError()) {
        std::fputs("tolka clean: standard input is not valid UTF-8\n", stderr);
        return 1;
    }

    int argc = 1;
    char name[] = "tolka";
    char *argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    const QString cleaned = QCoro::waitFor(cleanForCommand(raw, request.settings, QStringLiteral("tolka clean")));
    if (!writeOut(cleaned)) {
        std::fputs("tolka clean: cannot write standard output\n", stderr);
        return 1;
    }
    return 0;
}

} // namespace tolka::cli
