#include "cleanup/TextCleanupService.h"

#include "core/Logging.h"
#include "core/CharacterClasses.h"
#include "cleanup/CleanupTexts.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <iterator>

namespace tolka {

namespace {

namespace texts = cleanupTexts;

struct FoundCommand {
    TextRange range;
    QString replacement;
};

// The earlier of the next "new paragraph" and the next "new line" at or
// after `from`. Each phrase's next match is kept between calls, since the
// search only moves forward.
class SpokenCommandFinder {
public:
    explicit SpokenCommandFinder(const QString &text) : m_text(text) {}

    std::optional<FoundCommand> next(qsizetype from)
    {
        const auto paragraph = nextOf(m_paragraph, texts::newParagraphCommand, from);
        const auto line = nextOf(m_line, texts::newLineCommand, from);
        if (paragraph && (!line || paragraph->position < line->position))
            return FoundCommand{*paragraph, QString::fromLatin1(texts::newParagraphCommand.replacement)};
        if (line)
            return FoundCommand{*line, QString::fromLatin1(texts::newLineCommand.replacement)};
        return std::nullopt;
    }

private:
    struct Cached {
        bool searched = false;
        std::optional<TextRange> match;
    };

    std::optional<TextRange> nextOf(Cached &cached, const texts::SpokenCommand &command, qsizetype from)
    {
        if (!cached.searched || (cached.match && cached.match->position < from)) {
            cached.match = m_text.find(QString::fromLatin1(command.phrase), from);
            cached.searched = true;
        }
        return cached.match;
    }

    CaseInsensitiveText m_text;
    Cached m_paragraph;
    Cached m_line;
};

QString joinedLines(const QStringList &lines)
{
    return lines.join(QLatin1Char('\n'));
}

template <typename Lines>
void appendLines(QStringList &out, const Lines &lines)
{
    for (const char *line : lines)
        out.append(QString::fromLatin1(line));
}

const char *toneRule(TextTone tone)
{
    switch (tone) {
    case TextTone::Standard:
        return nullptr;
    case TextTone::Professional:
        return texts::professionalToneRule;
    case TextTone::Friendly:
        return texts::friendlyToneRule;
    case TextTone::Polite:
        return texts::politeToneRule;
    }
    Q_UNREACHABLE();
}

void appendToneExamples(QStringList &out, TextTone tone)
{
    switch (tone) {
    case TextTone::Standard:
        return;
    case TextTone::Professional:
        return appendLines(out, texts::professionalExamples);
    case TextTone::Friendly:
        return appendLines(out, texts::friendlyExamples);
    case TextTone::Polite:
        return appendLines(out, texts::politeExamples);
    }
}

// Removes the first bullet-list request from the text. Returns whether one
// was there.
bool removeBulletTrigger(QString &text)
{
    const CaseInsensitiveText searchable(text);
    for (const char *phrase : texts::bulletTriggerPhrases) {
        const auto match = searchable.find(QString::fromLatin1(phrase));
        if (!match)
            continue;
        text.remove(match->position, match->length);
        while (text.contains(QLatin1String("  ")))
            text.replace(QLatin1String("  "), QLatin1String(" "));
        text = trimmedWhitespaceAndNewlines(text);
        return true;
    }
    return false;
}

QString rewrite(LanguageModel *model, const QString &text, bool bulletMode, const QStringList &dictionaryWords,
                bool conciseTextEnabled, TextTone textTone)
{
    if (!model || model->availability() != LanguageModelAvailability::Available) {
        // A server started after the last check is found for the next
        // dictation without holding up this one.
        if (model)
            model->refreshAvailability();
        return TextCleanupService::formatBasic(text);
    }
    const QString instructions =
        TextCleanupService::buildInstructions(dictionaryWords, bulletMode, conciseTextEnabled, textTone);
    const QString prompt = QLatin1String(texts::transcriptOpenTag) + text + QLatin1String(texts::transcriptCloseTag);
    GenerationOptions options;
    options.maximumResponseTokens = TextCleanupService::maximumResponseTokens(text);
    QString reply;
    try {
        reply = model->makeSession(instructions)->respond(prompt, options);
    } catch (const std::exception &error) {
        qCDebug(textLog) << "model rewrite failed:" << error.what();
        return TextCleanupService::formatBasic(text);
    }
    const QString sanitized = TextCleanupService::sanitizeResponse(reply);
    if (sanitized.isEmpty())
        return TextCleanupService::formatBasic(text);
    return sanitized;
}

QString cleanSegmentNow(LanguageModel *model, const QString &segment, const QStringList &dictionaryWords,
                        bool aiCleanupEnabled, bool conciseTextEnabled, TextTone textTone)
{
    QString text = trimmedWhitespaceAndNewlines(segment);
    if (text.isEmpty())
        return text;
    const bool bulletMode = removeBulletTrigger(text);
    if (!aiCleanupEnabled)
        return TextCleanupService::formatBasic(text);
    return rewrite(model, text, bulletMode, dictionaryWords, conciseTextEnabled, textTone);
}

} // namespace

TextCleanupService::TextCleanupService(std::shared_ptr<LanguageModel> model) : m_model(std::move(model)) {}

QCoro::Task<QString> TextCleanupService::cleanTranscript(QString rawTranscript, CleanupSettings settings)
{
    // Splitting is one linear pass and stays on the caller's thread; the
    // segments' cleanup, which may wait seconds on the model, goes to the
    // pool.
    const QString text = trimmedWhitespaceAndNewlines(rawTranscript);
    if (text.isEmpty())
        co_return text;
    const QList<TranscriptSegment> segments = splitOnSpokenCommands(text);
    if (segments.isEmpty())
        co_return text;

    QList<QFuture<QString>> pieces;
    pieces.reserve(segments.size());
    for (const TranscriptSegment &segment : segments) {
        pieces.append(cleanSegment(segment.text, settings.dictionaryWords, settings.aiCleanupEnabled,
                                   settings.conciseTextEnabled, settings.textTone));
    }

    QString output;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        output += co_await pieces[i];
        if (i + 1 < segments.size())
            output += segments[i].separator;
    }
    co_return output;
}

QList<TranscriptSegment> TextCleanupService::splitOnSpokenCommands(const QString &text)
{
    QList<TranscriptSegment> segments;
    SpokenCommandFinder finder(text);
    qsizetype rest = 0;
    while (const auto command = finder.next(rest)) {
        segments.append({trimmedWhitespace(text.mid(rest, command->range.position - rest)), command->replacement});
        rest = command->range.end();
    }
    segments.append({trimmedWhitespace(text.mid(rest)), QString()});
    segments.removeIf([](const TranscriptSegment &segment) { return segment.text.isEmpty(); });
    return segments;
}

QFuture<QString> TextCleanupService::cleanSegment(QString text, QStringList dictionaryWords, bool aiCleanupEnabled,
                                                  bool conciseTextEnabled, TextTone textTone) const
{
    // The task holds the model itself, so it stays valid even if this
    // service goes first.
    return QtConcurrent::run([model = m_model, text = std::move(text), dictionaryWords = std::move(dictionaryWords),
                              aiCleanupEnabled, conciseTextEnabled, textTone] {
        return cleanSegmentNow(model.get(), text, dictionaryWords, aiCleanupEnabled, conciseTextEnabled, textTone);
    });
}

QString TextCleanupService::formatBasic(const QString &text)
{
    QString result = trimmedWhitespaceAndNewlines(text);
    if (result.isEmpty())
        return result;
    const qsizetype first = firstCharacterLength(result);
    result.replace(0, first, result.left(first).toUpper());
    const QStringView last = QStringView(result).right(lastCharacterLength(result));
    const bool terminated = std::any_of(std::begin(texts::sentenceTerminators), std::end(texts::sentenceTerminators),
                                        [&](const char *terminator) { return last == QLatin1String(terminator); });
    if (!terminated)
        result.append(QLatin1Char('.'));
    return result;
}

std::optional<QString> TextCleanupService::availabilityMessage() const
{
    if (!m_model)
        return availabilityMessage(LanguageModelAvailability::Other);
    return availabilityMessage(m_model->availability());
}

std::optional<QString> TextCleanupService::availabilityMessage(LanguageModelAvailability availability)
{
    switch (availability) {
    case LanguageModelAvailability::Available:
        return std::nullopt;
    case LanguageModelAvailability::DeviceNotEligible:
        return QString::fromLatin1(texts::deviceNotEligibleMessage);
    case LanguageModelAvailability::AppleIntelligenceNotEnabled:
        return QString::fromLatin1(texts::appleIntelligenceNotEnabledMessage);
    case LanguageModelAvailability::ModelNotReady:
        return QString::fromLatin1(texts::modelNotReadyMessage);
    case LanguageModelAvailability::Other:
        return QString::fromLatin1(texts::modelUnavailableMessage);
    }
    Q_UNREACHABLE();
}

void TextCleanupService::refreshAvailability() const
{
    if (m_model)
        m_model->refreshAvailability();
}

QString TextCleanupService::buildInstructions(const QStringList &dictionaryWords, bool bulletMode,
                                              bool conciseTextEnabled, TextTone textTone)
{
    QStringList lines;
    appendLines(lines, texts::instructionLead);
    const bool asksForMore = conciseTextEnabled || textTone != TextTone::Standard;
    lines.append(QString::fromLatin1(asksForMore ? texts::restrictedEditsRule : texts::minimumEditsRule));
    if (conciseTextEnabled)
        lines.append(QString::fromLatin1(texts::conciseRule));
    if (const char *rule = toneRule(textTone)) {
        lines.append(QString::fromLatin1(rule));
        lines.append(QString());
        appendToneExamples(lines, textTone);
    }
    appendLines(lines, texts::generalExamples);
    if (!dictionaryWords.isEmpty()) {
        lines.append(QLatin1String(texts::dictionaryRulePrefix) + dictionaryWords.join(QLatin1String(", "))
                     + QLatin1Char('.'));
    }
    if (bulletMode) {
        lines.append(QString());
        lines.append(QString::fromLatin1(texts::bulletListRule));
    }
    return joinedLines(lines);
}

QString TextCleanupService::rewriteWithModel(const QString &text, bool bulletMode, const QStringList &dictionaryWords,
                                             bool conciseTextEnabled, TextTone textTone) const
{
    return rewrite(m_model.get(), text, bulletMode, dictionaryWords, conciseTextEnabled, textTone);
}

QString TextCleanupService::sanitizeResponse(const QString &reply)
{
    QString text = trimmedWhitespaceAndNewlines(reply);

    if (hasCharacterPrefix(text, u"-> "))
        text = trimmedWhitespaceAndNewlines(text.mid(3));

    const qsizetype blankLine = text.indexOf(QLatin1String("\n\n"));
    if (blankLine != -1) {
        const QString firstParagraph = trimmedWhitespaceAndNewlines(text.left(blankLine)).toLower();
        const bool isPreamble = std::any_of(std::begin(texts::preambleOpeners), std::end(texts::preambleOpeners),
                                            [&](const char *opener) {
                                                return hasCharacterPrefix(firstParagraph, QString::fromLatin1(opener));
                                            });
        if (isPreamble)
            text = trimmedWhitespaceAndNewlines(text.mid(blankLine + 2));
    }

    const QString openTag = QString::fromLatin1(texts::transcriptOpenTag);
    const QString closeTag = QString::fromLatin1(texts::transcriptCloseTag);
    if (hasCharacterPrefix(text, openTag) && hasCharacterSuffix(text, closeTag))
        text = text.mid(openTag.size(), text.size() - openTag.size() - closeTag.size());

    if (hasCharacterPrefix(text, u"```")) {
        qsizetype begin = 0;
        qsizetype end = text.size();
        while (begin < end && text.at(begin) == QLatin1Char('`'))
            ++begin;
        while (end > begin && text.at(end - 1) == QLatin1Char('`'))
            --end;
        text = text.mid(begin, end - begin);
    }

    if (hasCharacterPrefix(text, u"\"") && hasCharacterSuffix(text, u"\"") && characterCount(text) >= 2)
        text = text.mid(1, text.size() - 2);

    return trimmedWhitespaceAndNewlines(text);
}

int TextCleanupService::maximumResponseTokens(const QString &text)
{
    const qsizetype characters = characterCount(text);
    return characters > 127 ? int(characters / 2) : 64;
}

} // namespace tolka
