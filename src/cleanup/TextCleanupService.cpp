// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "cleanup/TextCleanupService.h"

#include "cleanup/CleanupLog.h"
#include "core/CharacterClasses.h"
#include "core/PrintableText.h"
#include "cleanup/CleanupTexts.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <iterator>
#include <mutex>

namespace tolka {

namespace {

namespace texts = cleanupTexts;

// The code point that ends just before `position`, or nothing at the start.
std::optional<char32_t> codePointBefore(const QString &text, qsizetype position)
{
    if (position <= 0)
        return std::nullopt;
    // `position` is an exclusive end, so the unit just before it is the neighbour. A low surrogate
    // joins with its partner, and the check for 2 or more keeps the look back inside the text. An
    // unpaired surrogate is returned as it stands.
    const QChar last = text.at(position - 1);
    if (last.isLowSurrogate() && position >= 2 && text.at(position - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(position - 2), last);
    return last.unicode();
}

std::optional<char32_t> codePointAt(const QString &text, qsizetype position)
{
    // A match that ends the text has its end() equal to the size, so there is no neighbour and
    // joinsWord() answers false.
    if (position >= text.size())
        return std::nullopt;
    const QChar first = text.at(position);
    if (first.isHighSurrogate() && position + 1 < text.size() && text.at(position + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(first, text.at(position + 1));
    return first.unicode();
}

// Whether a neighbour of a phrase would make it part of a longer word.
bool joinsWord(std::optional<char32_t> neighbour)
{
    return neighbour && (QChar::isLetter(*neighbour) || QChar::isDigit(*neighbour) || QChar::isMark(*neighbour));
}

// The first match of the phrase at or after `from` that stands as a whole
// word: "new line" in "renew lines" or "as a list" in "has a listing" is
// none.
std::optional<TextRange> findWholeWord(const CaseInsensitiveText &text, QStringView phrase, qsizetype from = 0)
{
    // A rejected match is retried one code unit further on, not at its end, so that overlapping
    // candidates are still seen. In "renew line new line" the match at 2 fails because of the "e"
    // before it, the search resumes at 3, and the match at 11 is returned.
    for (auto match = text.find(phrase, from); match; match = text.find(phrase, match->position + 1)) {
        if (!joinsWord(codePointBefore(text.text(), match->position))
            && !joinsWord(codePointAt(text.text(), match->end())))
            return match;
    }
    return std::nullopt;
}

// `range` is what splitOnSpokenCommands() cuts out of the text, and `replacement` becomes the
// separator of the segment before it.
struct FoundCommand {
    TextRange range;
    QString replacement;
};

// The earlier of the next "new paragraph" and the next "new line" at or
// after `from`. Each phrase's next match is kept between calls, since the
// search only moves forward.
class SpokenCommandFinder {
public:
    explicit SpokenCommandFinder(const QString &text) : m_text(text) { }

    // `from` must not go down from one call to the next: a match that was passed over or found to
    // be absent is not looked for again.
    std::optional<FoundCommand> next(qsizetype from)
    {
        const auto paragraph = nextOf(m_paragraph, texts::newParagraphCommand, from);
        const auto line = nextOf(m_line, texts::newLineCommand, from);
        // The later of the two matches stays cached and is offered again by a following call. In
        // "a new line b new paragraph c" the first call returns the line at 2 and keeps the
        // paragraph at 13 for the call from 10.
        if (paragraph && (!line || paragraph->position < line->position))
            return FoundCommand{*paragraph, QString::fromLatin1(texts::newParagraphCommand.replacement)};
        if (line)
            return FoundCommand{*line, QString::fromLatin1(texts::newLineCommand.replacement)};
        return std::nullopt;
    }

private:
    struct Cached {
        // Tells "not searched yet" from "searched and found nothing". Without it, a phrase that
        // does not occur would be searched for to the end of the text on every call.
        bool searched = false;
        std::optional<TextRange> match;
    };

    std::optional<TextRange> nextOf(Cached &cached, const texts::SpokenCommand &command, qsizetype from)
    {
        // A cached match is stale once it starts before `from`. An empty one stays valid, because
        // a later start cannot find what an earlier one missed.
        if (!cached.searched || (cached.match && cached.match->position < from)) {
            cached.match = findWholeWord(m_text, QString::fromLatin1(command.phrase), from);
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
    // Null means that the tone adds nothing; buildInstructions() then leaves out the rule, the
    // blank line and the examples together. A new tone needs a case here and in
    // appendToneExamples(), as falling out of this switch is undefined behaviour.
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
    // The order of the table decides which phrase is taken, not the order in the text. The search
    // runs on a copy made before the edit, so its positions fit `text` for one removal, after
    // which the function returns.
    for (const char *phrase : texts::bulletTriggerPhrases) {
        const auto match = findWholeWord(searchable, QString::fromLatin1(phrase));
        if (!match)
            continue;
        // Cutting a phrase from the middle leaves the spaces on both sides of it: "milk as a list
        // today" becomes "milk  today", and collapsing gives "milk today". Other runs of spaces in
        // the piece shrink as well.
        text.remove(match->position, match->length);
        text = trimmedWhitespaceAndNewlines(TextCleanupService::collapseSpaceRuns(text));
        return true;
    }
    return false;
}

// What the pieces of one dictation share of the model: one deadline, set
// when the first of them sends its request, and whether the model has
// already failed one of them. Without it a busy one-slot server would cost
// each piece its own reply timeout, one pool thread after another.
class ModelBudget {
public:
    // The deadline for a request about to be sent, or nothing when the
    // pieces should not ask the model any more.
    std::optional<std::chrono::steady_clock::time_point> deadlineForRequest(const LanguageModel &model)
    {
        if (m_spent)
            return std::nullopt;
        // Pieces that arrive together wait here until one of them has stored the deadline, so the
        // reads below need no lock. With a reply timeout of 20 s, a piece that comes 15 s after
        // the first has 5 s left, and one that comes after 21 s gets nothing.
        std::call_once(m_started, [&] { m_deadline = std::chrono::steady_clock::now() + model.replyTimeout(); });
        if (std::chrono::steady_clock::now() >= m_deadline) {
            m_spent = true;
            return std::nullopt;
        }
        return m_deadline;
    }
    // Stops later calls of deadlineForRequest(); a request that is already waiting for its reply
    // goes on until its own deadline.
    void spend() { m_spent = true; }

private:
    // The flag cannot be reset, so each dictation needs a new budget.
    std::once_flag m_started;
    std::chrono::steady_clock::time_point m_deadline;
    std::atomic<bool> m_spent{false};
};

QString rewriteWithModel(LanguageModel *model, ModelBudget &budget, const QString &text, bool bulletMode,
                         const QStringList &dictionaryWords, bool conciseTextEnabled, TextTone textTone)
{
    // Checked before the budget is asked, so a model that is not ready does not start the clock
    // for the other pieces.
    if (!model || model->state() != LanguageModelState::Ready) {
        // A server started after the last check is found for the next
        // dictation without holding up this one.
        if (model)
            model->refreshAvailability();
        return TextCleanupService::formatBasic(text);
    }
    const auto deadline = budget.deadlineForRequest(*model);
    if (!deadline)
        return TextCleanupService::formatBasic(text);
    const QString instructions =
        TextCleanupService::buildInstructions(dictionaryWords, bulletMode, conciseTextEnabled, textTone);
    // The tags mark off the dictated words from the instructions. sanitizeResponse() strips the
    // same pair when the model repeats it around its reply.
    const QString prompt = QLatin1String(texts::transcriptOpenTag) + text + QLatin1String(texts::transcriptCloseTag);
    GenerationOptions options;
    options.maximumResponseTokens = TextCleanupService::maximumResponseTokens(text);
    options.deadline = *deadline;
    QString reply;
    try {
        // The session is a temporary that lives until the end of this statement, so it outlasts
        // the blocking call and is then destroyed. Creating it inside the try block sends a
        // failure there to the same fallback.
        reply = model->makeSession(instructions)->respond(prompt, options);
    } catch (const std::exception &error) {
        // The pieces still waiting for a pool thread go without the model.
        budget.spend();
        qCDebug(cleanupLog) << "model rewrite failed:" << error.what();
        return TextCleanupService::formatBasic(text);
    }
    const QString sanitized = TextCleanupService::sanitizeResponse(reply);
    // A reply with nothing left in it costs this piece its rewrite but does not spend the budget,
    // so the other pieces may still ask the model.
    if (sanitized.isEmpty())
        return TextCleanupService::formatBasic(text);
    return sanitized;
}

QString cleanSegmentNow(LanguageModel *model, ModelBudget &budget, const QString &segment,
                        const QStringList &dictionaryWords, bool aiCleanupEnabled, bool conciseTextEnabled,
                        TextTone textTone)
{
    QString text = trimmedWhitespaceAndNewlines(segment);
    if (text.isEmpty())
        return text;
    // The request is cut out even with AI cleanup off, so that the spoken words are not pasted.
    // The flag itself matters to the model's instructions alone; basic formatting makes no list.
    const bool bulletMode = removeBulletTrigger(text);
    if (!aiCleanupEnabled)
        return TextCleanupService::formatBasic(text);
    return rewriteWithModel(model, budget, text, bulletMode, dictionaryWords, conciseTextEnabled, textTone);
}

// Cleans one piece on the shared pool. The task holds the model itself, so
// it stays valid even if the service goes first.
QFuture<QString> cleanSegmentOnPool(std::shared_ptr<LanguageModel> model, std::shared_ptr<ModelBudget> budget,
                                    QString text, QStringList dictionaryWords, bool aiCleanupEnabled,
                                    bool conciseTextEnabled, TextTone textTone)
{
    // The task owns everything it uses, the shared budget included, because it may still run after
    // the caller's own copies are gone.
    return QtConcurrent::run([model = std::move(model), budget = std::move(budget), text = std::move(text),
                              dictionaryWords = std::move(dictionaryWords), aiCleanupEnabled, conciseTextEnabled,
                              textTone] {
        return cleanSegmentNow(model.get(), *budget, text, dictionaryWords, aiCleanupEnabled, conciseTextEnabled,
                               textTone);
    });
}

} // namespace

TextCleanupService::TextCleanupService(std::shared_ptr<LanguageModel> model) : m_model(std::move(model))
{ }

// The parameters are taken by value because a coroutine copies them into its frame; a reference
// could dangle once the caller goes on during a suspension.
QCoro::Task<QString> TextCleanupService::cleanTranscript(QString rawTranscript, CleanupSettings settings)
{
    // Splitting is one linear pass and stays on the caller's thread; the
    // segments' cleanup, which may wait seconds on the model, goes to the
    // pool.
    const QString text = trimmedWhitespaceAndNewlines(rawTranscript);
    if (text.isEmpty())
        co_return text;
    const QList<TranscriptSegment> segments = splitOnSpokenCommands(text);
    // A transcript made up of commands alone leaves no segments and is returned as spoken: "new
    // line" comes out as those two words, not as an empty text.
    if (segments.isEmpty())
        co_return text;

    QList<QFuture<QString>> pieces;
    pieces.reserve(segments.size());
    const auto budget = std::make_shared<ModelBudget>();
    // Every task is started before the first one is awaited; awaiting inside this loop would clean
    // the pieces one after another.
    for (const TranscriptSegment &segment : segments) {
        pieces.append(cleanSegmentOnPool(m_model, budget, segment.text, settings.dictionaryWords,
                                         settings.aiCleanupEnabled, settings.conciseTextEnabled, settings.textTone));
    }

    QString output;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        // Awaiting by index keeps the spoken order, whichever piece finishes first.
        output += co_await pieces[i];
        // The last segment can carry a separator when the words end with a command. It is left out
        // here, so "hello new line" gives no trailing line break.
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
        // For "hello new line world" the command covers 6 to 14: "hello" is stored with the line
        // break, `rest` becomes 14, and the text after the loop adds "world" with an empty
        // separator.
        segments.append({trimmedWhitespace(text.mid(rest, command->range.position - rest)), command->replacement});
        rest = command->range.end();
    }
    segments.append({trimmedWhitespace(text.mid(rest)), QString()});
    // An empty piece takes its separator along. A command at the very start therefore adds no
    // break, and of several commands in a row the first one's break is the one that remains.
    segments.removeIf([](const TranscriptSegment &segment) { return segment.text.isEmpty(); });
    return segments;
}

QFuture<QString> TextCleanupService::cleanSegment(QString text, QStringList dictionaryWords, bool aiCleanupEnabled,
                                                  bool conciseTextEnabled, TextTone textTone) const
{
    // A fresh budget gives this single piece the whole reply timeout.
    return cleanSegmentOnPool(m_model, std::make_shared<ModelBudget>(), std::move(text), std::move(dictionaryWords),
                              aiCleanupEnabled, conciseTextEnabled, textTone);
}

QString TextCleanupService::formatBasic(const QString &text)
{
    QString result = trimmedWhitespaceAndNewlines(text);
    if (result.isEmpty())
        return result;
    const qsizetype first = firstCharacterLength(result);
    // The whole first character is replaced, not one code unit, since it may span several and its
    // capital form may be longer, as "ß" becomes "SS".
    result.replace(0, first, result.left(first).toUpper());
    // This view points into `result`, so it is compared before the period is appended, which may
    // move the data.
    const QStringView last = QStringView(result).right(lastCharacterLength(result));
    const bool terminated = std::any_of(std::begin(texts::sentenceTerminators), std::end(texts::sentenceTerminators),
                                        [&](const char *terminator) { return last == QLatin1String(terminator); });
    if (!terminated)
        result.append(QLatin1Char('.'));
    return result;
}

std::optional<QString> TextCleanupService::availabilityMessage() const
{
    // The empty file name selects the message that does not say where to configure the model.
    if (!m_model)
        return availabilityMessage(LanguageModelState::NotConfigured, QString(), QString());
    return availabilityMessage(m_model->state(), m_model->displayEndpoint(), m_model->configurationFile());
}

std::optional<QString> TextCleanupService::availabilityMessage(LanguageModelState state, const QString &displayEndpoint,
                                                               const QString &configurationFile)
{
    switch (state) {
    case LanguageModelState::Ready:
        return std::nullopt;
    case LanguageModelState::NotConfigured:
        if (configurationFile.isEmpty())
            return QString::fromLatin1(texts::notConfiguredMessage);
        return QString::fromLatin1(texts::notConfiguredMessage) + QLatin1Char(' ')
            + QString::fromLatin1(texts::configureInMessage).arg(configurationFile);
    case LanguageModelState::Unreachable:
        return QString::fromLatin1(texts::unreachableMessage).arg(displayEndpoint);
    case LanguageModelState::Loading:
        return QString::fromLatin1(texts::loadingMessage).arg(displayEndpoint);
    }
    Q_UNREACHABLE();
}

void TextCleanupService::refreshAvailability() const
{
    // The future is dropped because nobody waits here; a changed state is announced by the model's
    // availabilityChanged().
    if (m_model)
        m_model->refreshAvailability();
}

QString TextCleanupService::buildInstructions(const QStringList &dictionaryWords, bool bulletMode,
                                              bool conciseTextEnabled, TextTone textTone)
{
    QStringList lines;
    appendLines(lines, texts::instructionLead);
    // A concise text or a special tone needs more than minimal edits, so one rule takes the place
    // of the other and the two are never sent together.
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

QString TextCleanupService::sanitizeResponse(const QString &reply)
{
    // Unprintable characters go first, so that they cannot hide a wrapper from the checks below.
    // Those look at the very ends of the text, hence the trimming as well.
    QString text = trimmedWhitespaceAndNewlines(printableText(reply, LineBreaks::KeepLineFeedsAndTabs));

    if (hasCharacterPrefix(text, u"-> "))
        text = trimmedWhitespaceAndNewlines(text.mid(3));

    const qsizetype blankLine = text.indexOf(QLatin1String("\n\n"));
    if (blankLine != -1) {
        // The paragraph is lowercased but the openers are compared as written, so an opener in the
        // table must be in lower case to match.
        const QString firstParagraph = trimmedWhitespaceAndNewlines(text.left(blankLine)).toLower();
        const bool isPreamble =
            std::any_of(std::begin(texts::preambleOpeners), std::end(texts::preambleOpeners), [&](const char *opener) {
                return hasCharacterPrefix(firstParagraph, QString::fromLatin1(opener));
            });
        if (isPreamble)
            text = trimmedWhitespaceAndNewlines(text.mid(blankLine + 2));
    }

    const QString openTag = QString::fromLatin1(texts::transcriptOpenTag);
    const QString closeTag = QString::fromLatin1(texts::transcriptCloseTag);
    // Both tags must be present; a single one is left in the text.
    if (hasCharacterPrefix(text, openTag) && hasCharacterSuffix(text, closeTag))
        text = text.mid(openTag.size(), text.size() - openTag.size() - closeTag.size());

    if (hasCharacterPrefix(text, u"```")) {
        qsizetype begin = 0;
        qsizetype end = text.size();
        // Backticks are stripped from each end whatever their number, and no closing fence is
        // required. The bounds let a reply of backticks alone shrink to nothing, which sends
        // rewriteWithModel() to basic formatting.
        while (begin < end && text.at(begin) == QLatin1Char('`'))
            ++begin;
        while (end > begin && text.at(end - 1) == QLatin1Char('`'))
            --end;
        text = text.mid(begin, end - begin);
    }

    // A lone quotation mark is both prefix and suffix of itself; the count keeps it from being
    // taken for a pair.
    if (hasCharacterPrefix(text, u"\"") && hasCharacterSuffix(text, u"\"") && characterCount(text) >= 2)
        text = text.mid(1, text.size() - 2);

    return trimmedWhitespaceAndNewlines(text);
}

QString TextCleanupService::collapseSpaceRuns(const QString &text)
{
    if (!text.contains(QLatin1String("  ")))
        return text;
    QString collapsed;
    collapsed.reserve(text.size());
    bool afterSpace = false;
    for (const QChar c : text) {
        const bool space = c == QLatin1Char(' ');
        // The first space of a run is kept and the ones right after it are skipped.
        if (!(space && afterSpace))
            collapsed.append(c);
        afterSpace = space;
    }
    return collapsed;
}

int TextCleanupService::maximumResponseTokens(const QString &text)
{
    const qsizetype characters = characterCount(text);
    // Half a token per character, with a floor of 64. 127 characters would give 63 and so get 64,
    // 128 give 64 and 200 give 100.
    return characters > 127 ? int(characters / 2) : 64;
}

} // namespace tolka
