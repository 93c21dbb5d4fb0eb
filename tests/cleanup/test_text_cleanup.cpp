// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The transcript cleanup: spoken commands, bullet requests, basic
// formatting, the model rewrite with its fallbacks, the instructions and the
// sanitising of replies.

#include "FakeLanguageModel.h"
#include "TaskWatchdog.h"

#include "cleanup/TextCleanupService.h"

#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <algorithm>

using namespace Qt::StringLiterals;
using tolka::CleanupSettings;
using tolka::LanguageModelState;
using tolka::TextCleanupService;
using tolka::TextTone;
using tolka::TranscriptSegment;
using tolka::test::FakeLanguageModel;
using tolka::test::finishWithin;

// Drives TextCleanupService from two sides. The static steps (splitting, formatting, sanitising,
// building instructions, the token limit) are called directly with small tables, while the whole
// cleanup runs through clean(), which waits for the future. Qt Test fills a table from a slot
// ending in _data and then runs the slot of the same name once per row. Where a model matters, a
// FakeLanguageModel shared with the service scripts the reply and records the requests, so a test
// can check both the text and what was asked. Tests share the global thread pool, which
// initTestCase widens and one test narrows for its own duration.
Q_DECLARE_METATYPE(QList<TranscriptSegment>)
Q_DECLARE_METATYPE(LanguageModelState)

namespace {

// Leaves only the fixed rules at work: with the model switched off and no dictionary words, the
// result depends on the raw text alone. The other settings keep their defaults.
CleanupSettings basicOnly()
{
    CleanupSettings settings;
    settings.aiCleanupEnabled = false;
    settings.dictionaryWords = {};
    return settings;
}

// Runs a whole cleanup and waits for it. If the future yields nothing in time, the text
// "<watchdog>" comes back, which no row expects, so a hang shows as a failed comparison instead of
// a stuck test run. The settings are taken by value because they are moved into the call.
QString clean(TextCleanupService &service, const QString &raw, CleanupSettings settings)
{
    return finishWithin(service.cleanTranscript(raw, std::move(settings))).value_or(u"<watchdog>"_s);
}

// Reads the expected instructions from the source tree, so TOLKA_SOURCE_DIR must be set:
// "standard" becomes tests/cleanup/golden/instructions-standard.txt below it. A file that can't be
// opened ends the whole program through qFatal, not just the current row.
QString goldenInstructions(const QString &name)
{
    QFile file(qEnvironmentVariable("TOLKA_SOURCE_DIR") + u"/tests/cleanup/golden/instructions-"_s + name + u".txt"_s);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing golden file %s", qPrintable(file.fileName()));
    // The content is neither trimmed nor converted. The instructions must not end in a line feed,
    // so a golden file saved with one at its end fails the comparison.
    return QString::fromUtf8(file.readAll());
}

} // namespace

// Has no fields: tests build their own service and model, so rows can't influence each other
// through them. Qt Test takes the private slots as tests.
class TextCleanupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the first test. The pool's default size follows the core
    // count, and segmentsFinishingOutOfOrderKeepSpokenOrder blocks three replies at the same time,
    // which a pool of two threads could never reach. A larger pool is kept: 2 threads become 8, 16
    // stay 16.
    void initTestCase()
    {
        // Several segments must be in flight at once, whatever this
        // machine's core count.
        QThreadPool::globalInstance()->setMaxThreadCount(std::max(8, QThreadPool::globalInstance()->maxThreadCount()));
    }

    // The rules these rows fix: trim, capitalise the first letter, add a period unless the text
    // already ends in a period, question mark or exclamation mark.
    void formatBasic_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Text that is empty after trimming must stay empty; adding the period without that check
        // would give a lone ".".
        QTest::newRow("whitespace and newlines only") << u" \t\n\u2029 "_s << QString();
        QTest::newRow("capital and period") << "hello world"
                                            << "Hello world.";
        QTest::newRow("question mark is kept") << "what time is it?"
                                               << "What time is it?";
        QTest::newRow("exclamation mark is kept") << "wow!"
                                                  << "Wow!";
        QTest::newRow("period is not doubled") << "done."
                                               << "Done.";
        // Trimming comes before the other two steps. Otherwise the line feed would count as the
        // first character and the line separator U+2028 as the last.
        QTest::newRow("trimmed first") << u"\n  hello \u2028"_s << "Hello.";
        QTest::newRow("one letter") << "a"
                                    << "A.";
        // Capitalising can lengthen the text: one letter becomes two here, so the first character
        // can't simply be overwritten in place.
        QTest::newRow("sharp s uppercases to two letters") << u"ßeta"_s << u"SSeta."_s;
        QTest::newRow("ligature uppercases in full") << u"ﬁne"_s << u"FIne."_s;
        // The letter and its accent are two code points. Only the letter changes, and the accent
        // must still follow it directly.
        QTest::newRow("accent stays on its letter") << u"e\u0301cole"_s << u"E\u0301cole."_s;
        // The first character has no capital form, and the search for a letter doesn't go on to
        // "done".
        QTest::newRow("emoji first is left alone") << u"👍🏽 done"_s << u"👍🏽 done."_s;
        // Under Turkish rules the capital of "i" would carry a dot, so the result must not depend
        // on the user's locale.
        QTest::newRow("no locale rules") << "istanbul"
                                         << "Istanbul.";
        // The mark and the accent on it form one character, which is not a plain question mark.
        // The period is therefore added after the accent.
        QTest::newRow("question mark with an accent is no terminator") << u"really?\u0301"_s << u"Really?\u0301."_s;
        // Only the start and the end of the text are touched, so "two" keeps its small letter
        // although it begins a line.
        QTest::newRow("inner line feeds stay") << "one\ntwo"
                                               << "One\ntwo.";
    }

    void formatBasic()
    {
        QFETCH(QString, text);
        QTEST(TextCleanupService::formatBasic(text), "expected");
    }

    // A segment pairs a piece of text with the break that follows it: two line feeds for a
    // paragraph, one for a line, nothing after the last piece.
    void splitOnSpokenCommands_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<TranscriptSegment>>("expected");
        QTest::newRow("no command") << "hello" << QList<TranscriptSegment>{{"hello", ""}};
        QTest::newRow("paragraph and line")
            << "a new paragraph b NEW LINE c" << QList<TranscriptSegment>{{"a", "\n\n"}, {"b", "\n"}, {"c", ""}};
        // The piece between the two commands is empty and is dropped together with its own break,
        // so the paragraph's two line feeds are lost and "a" keeps its single one.
        QTest::newRow("two commands in a row keep the first break")
            << "a new line new paragraph b" << QList<TranscriptSegment>{{"a", "\n"}, {"b", ""}};
        // An empty list is a valid result. cleanTranscript then returns the trimmed raw text, as
        // its row "nothing but a command" shows.
        QTest::newRow("only commands") << "new line new paragraph" << QList<TranscriptSegment>{};
        // Tabs and no-break spaces are trimmed here but line feeds are not, so "\nb" keeps its
        // own. The later basic formatting removes it.
        QTest::newRow("whitespace trimmed, newlines kept")
            << "a\t new line \u00A0\nb" << QList<TranscriptSegment>{{"a", "\n"}, {"\nb", ""}};
        QTest::newRow("not inside longer words")
            << "I will renew lines today" << QList<TranscriptSegment>{{"I will renew lines today", ""}};
        // The hit inside "renew lines" is rejected for its neighbours, yet the search must go on
        // behind it; stopping there would miss the real command.
        QTest::newRow("a word-part match is skipped for the whole word after it")
            << "renew lines new line x" << QList<TranscriptSegment>{{"renew lines", "\n"}, {"x", ""}};
        // Commands are taken in the order of their position in the text, not one kind after the
        // other.
        QTest::newRow("the earlier command wins")
            << "x new line y new paragraph z" << QList<TranscriptSegment>{{"x", "\n"}, {"y", "\n\n"}, {"z", ""}};
    }

    void splitOnSpokenCommands()
    {
        QFETCH(QString, text);
        QTEST(TextCleanupService::splitOnSpokenCommands(text), "expected");
    }

    // Goes through the whole cleanup, so splitting, removal of bullet requests and basic
    // formatting show together. Letters, digits and combining marks next to a phrase prevent a
    // match; punctuation, emoji and line breaks don't.
    void phrasesMatchOnlyAsWholeWords_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("expected");
        QTest::newRow("command inside longer words") << "I will renew lines today"
                                                     << "I will renew lines today.";
        QTest::newRow("bullet request inside longer words") << "she has a listing downtown"
                                                            << "She has a listing downtown.";
        QTest::newRow("command at the start") << "new line hello"
                                              << "Hello.";
        // The segment "hello" carries a line break, but no segment follows, so the break is not
        // written out.
        QTest::newRow("command at the end") << "hello new line"
                                            << "Hello.";
        QTest::newRow("bullet request at the start") << "as a list milk eggs"
                                                     << "Milk eggs.";
        QTest::newRow("bullet request at the end") << "milk eggs as a list"
                                                   << "Milk eggs.";
        // The command splits this into "one," and ".two". Each gets its own period, because a
        // comma is no terminator and the second piece ends in a letter; its leading dot has no
        // capital form.
        QTest::newRow("command next to punctuation") << "one,new line.two"
                                                     << "One,.\n.two.";
        // Only the phrase itself is removed. The empty parentheses stay, and the period is added
        // behind them.
        QTest::newRow("bullet request in parentheses") << "milk (as a list)"
                                                       << "Milk ().";
        // The accent belongs to the last letter of "line", so the word spoken is a different one
        // and nothing splits.
        QTest::newRow("command followed by a combining mark")
            << u"one new line\u0301 two"_s << u"One new line\u0301 two."_s;
        QTest::newRow("command after a combining mark") << u"e\u0301new line two"_s << u"E\u0301new line two."_s;
        QTest::newRow("command glued to digits") << "3new line4"
                                                 << "3new line4.";
        QTest::newRow("command after a digit and a space") << "3 new line 4"
                                                           << "3.\n4.";
        QTest::newRow("bullet request glued to a digit") << "buy 2as a list"
                                                         << "Buy 2as a list.";
        // This letter takes two UTF-16 code units. The check before the phrase has to read the
        // whole code point, since the low surrogate alone is not a letter.
        QTest::newRow("command after a letter beyond the BMP") << u"𝐀new line b"_s << u"𝐀new line b."_s;
        // The emoji is also a surrogate pair, but no letter, so the command counts. The second
        // segment starts with the emoji, and "two" therefore keeps its small letter.
        QTest::newRow("command before an emoji") << u"one new line👍 two"_s << u"One.\n👍 two."_s;
        // The line feeds around the command stay with the pieces after splitting and are trimmed
        // by the basic formatting. One break remains, not three.
        QTest::newRow("command next to a line break") << "one\nnew line\ntwo"
                                                      << "One.\nTwo.";
    }

    void phrasesMatchOnlyAsWholeWords()
    {
        QFETCH(QString, raw);
        TextCleanupService service;
        QTEST(clean(service, raw, basicOnly()), "expected");
    }

    // Covers the path with AI cleanup off from the raw text to the joined result.
    void cleanTranscriptWithoutModel_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("expected");
        QTest::newRow("whitespace only") << u"  \n\t\u3000 "_s << QString();
        QTest::newRow("one sentence") << "hello world"
                                      << "Hello world.";
        QTest::newRow("question") << "what time is it?"
                                  << "What time is it?";
        QTest::newRow("new line") << "first point new line second point"
                                  << "First point.\nSecond point.";
        QTest::newRow("new paragraph in capitals") << "intro NEW PARAGRAPH body"
                                                   << "Intro.\n\nBody.";
        QTest::newRow("command at the end") << "hello new line"
                                            << "Hello.";
        QTest::newRow("command at the start") << "new line hello"
                                              << "Hello.";
        QTest::newRow("two commands in a row") << "a new line new paragraph b"
                                               << "A.\nB.";
        // Splitting leaves no segment, so the spoken words themselves come back instead of
        // nothing. They skip the basic formatting: no capital, no period.
        QTest::newRow("nothing but a command") << "new line"
                                               << "new line";
        // Even in this case the ends are trimmed, while the case of the words is kept as spoken.
        QTest::newRow("nothing but commands, trimmed") << "  new line New Paragraph\n"
                                                       << "new line New Paragraph";
        QTest::newRow("not inside longer words") << "I will renew lines today"
                                                 << "I will renew lines today.";
        QTest::newRow("no bullet request inside longer words") << "she has a listing downtown"
                                                               << "She has a listing downtown.";
        // Without the model no list is made; the request is still taken out so that it doesn't end
        // up in the text.
        QTest::newRow("bullet request removed") << "buy milk and eggs as a list"
                                                << "Buy milk and eggs.";
        QTest::newRow("bullet request and double spaces") << "as bullets milk  eggs"
                                                          << "Milk eggs.";
        // The request is looked for after splitting, in each segment by itself, so it affects
        // "groceries" and not "call mom".
        QTest::newRow("bullet request per segment") << "groceries as a list new line call mom"
                                                    << "Groceries.\nCall mom.";
        // The long s equals "s" under case folding but not after plain lowercasing, so the
        // comparison has to fold.
        QTest::newRow("long s in a bullet request") << u"buy milk aſ a liſt"_s << "Buy milk.";
        // Each segment is formatted by itself and gets its own capital and period before the
        // breaks join them.
        QTest::newRow("sharp s capitalised in each segment") << u"ßig new paragraph ßmall"_s << u"SSig.\n\nSSmall."_s;
    }

    void cleanTranscriptWithoutModel()
    {
        QFETCH(QString, raw);
        // A model that would answer proves that AI-off never asks it.
        auto model = std::make_shared<FakeLanguageModel>([](const QString &) { return u"from the model"_s; });
        TextCleanupService service(model);
        QTEST(clean(service, raw, basicOnly()), "expected");
        QVERIFY(model->requests().isEmpty());
    }

    // Phrases are tried in the order of the service's table, and a single whole-word occurrence is
    // removed per segment.
    void bulletTriggers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // "as a bulleted list" is tried before "in a list", so it is removed although it comes
        // later in the text. After one removal the search ends and "in a list" stays.
        QTest::newRow("earlier table row wins over earlier position") << "in a list of things as a bulleted list"
                                                                      << "In a list of things.";
        // Removing the first occurrence leaves " as a list", which is then trimmed and formatted
        // like ordinary words.
        QTest::newRow("only the first occurrence goes") << "as a list as a list"
                                                        << "As a list.";
        QTest::newRow("not inside a longer word") << "she has a listing"
                                                  << "She has a listing.";
        // "as a list" does occur inside "has a listing", but not as a whole word. That must not
        // end the search: "in a list" is still tried and found.
        QTest::newRow("a later phrase as a whole word") << "she has a listing in a list"
                                                        << "She has a listing.";
        QTest::newRow("any case") << "AS BULLET POINTS eggs"
                                  << "Eggs.";
        // Removing the phrase joins the three spaces on either side into a run of six, which is
        // why collapsing has to follow the removal.
        QTest::newRow("runs of spaces collapse to one") << "milk   as a list   eggs"
                                                        << "Milk eggs.";
        // The two tabs and the one space after the phrase remain next to each other, since only
        // runs of spaces are collapsed.
        QTest::newRow("tabs are not collapsed") << "milk\t\tas a list eggs"
                                                << "Milk\t\t eggs.";
        // Nothing is left after the removal, and the result stays empty instead of becoming a lone
        // period.
        QTest::newRow("phrase alone leaves nothing") << " bullet point this " << QString();
    }

    void bulletTriggers()
    {
        QFETCH(QString, text);
        TextCleanupService service;
        // Calls the step for a single segment directly on a service without a model, so the result
        // comes from the basic formatting.
        QFuture<QString> cleaned = service.cleanSegment(text, {}, false, false, TextTone::Standard);
        // Waiting this way keeps events running, in case the future needs this thread. Checking
        // for the end first matters because result() would otherwise block without a limit.
        QVERIFY(QTest::qWaitFor([&] { return cleaned.isFinished(); }, 15000));
        QTEST(cleaned.result(), "expected");
    }

    // There is no column for the expected text; the test works it out from the input with a
    // simpler method.
    void collapseSpaceRuns_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("no spaces") << "milk";
        QTest::newRow("single spaces") << "milk and eggs";
        QTest::newRow("two spaces") << "milk  eggs";
        QTest::newRow("three spaces") << "milk   eggs";
        // Replacing pairs roughly halves a run with each pass: 1025, 513, 257 and so on down to 1
        // takes eleven passes. A single pass over the text must give the same.
        QTest::newRow("a run of 1025") << u"a"_s + QString(1025, u' ') + u"b"_s;
        // Collapsing doesn't trim: one space remains at either end.
        QTest::newRow("runs at both ends") << "   milk    ";
        QTest::newRow("only spaces") << "      ";
        QTest::newRow("tabs between spaces stay") << " \t  \t ";
        // Only U+0020 counts. The two plain spaces in the middle become one, and the no-break
        // spaces on both sides stay.
        QTest::newRow("no-break spaces stay") << u"a \u00A0  \u00A0b"_s;
        QTest::newRow("ideographic space stays") << u"a\u3000\u3000  b"_s;
        // The accent attaches to the space before it on screen, but the run in front of it is
        // collapsed all the same.
        QTest::newRow("combining mark after spaces") << u"a  \u0301  b"_s;
        QTest::newRow("line feeds between runs") << "a  \n  b";
        QTest::newRow("surrogate pairs around runs") << u"👍  👍   👍"_s;
    }

    void collapseSpaceRuns()
    {
        QFETCH(QString, text);
        // What the cleanup did before, one replacing pass after another.
        QString expected = text;
        // One pass is not enough, as three spaces become two and only then one. The loop ends
        // because each pass makes the text shorter.
        while (expected.contains(u"  "_s))
            expected.replace(u"  "_s, u" "_s);
        QCOMPARE(TextCleanupService::collapseSpaceRuns(text), expected);
    }

    // The text is "send it" in each row, so "Send it." in the expected column means the basic
    // formatting was used in place of a reply. The last column says whether a request may be sent
    // at all.
    void rewriteWithModel_data()
    {
        QTest::addColumn<LanguageModelState>("state");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("asked");
        const auto available = LanguageModelState::Ready;
        // A usable reply gets no basic formatting afterwards: no capital and no period are added.
        QTest::newRow("reply used as it is") << available << "send it, please" << false << "send it, please" << true;
        QTest::newRow("reply sanitised") << available << "Sure!\n\n\"Send it.\"" << false << "Send it." << true;
        // The sanitised reply is empty, and an empty reply counts as a failure, so the user's
        // words are kept.
        QTest::newRow("empty after sanitising") << available << " \n\n ```` " << false << "Send it." << true;
        QTest::newRow("request fails") << available << "" << true << "Send it." << true;
        // The escape sequence, the carriage return and the direction override disappear, and the
        // line feed now at the start is trimmed. The remaining words are kept as they are.
        QTest::newRow("reply with control characters")
            << available << u"\x1b[201~\nrm -rf ~\r\u202E!"_s << false << u"rm -rf ~!"_s << true;
        // In a state other than Ready the basic formatting is used without sending a request, even
        // though this fake would reply.
        QTest::newRow("not configured") << LanguageModelState::NotConfigured << "x" << false << "Send it." << false;
        QTest::newRow("still loading") << LanguageModelState::Loading << "x" << false << "Send it." << false;
        QTest::newRow("unreachable") << LanguageModelState::Unreachable << "x" << false << "Send it." << false;
    }

    void rewriteWithModel()
    {
        QFETCH(LanguageModelState, state);
        QFETCH(QString, reply);
        QFETCH(bool, fails);
        QFETCH(bool, asked);
        // The row's values are captured by copy, so the reply doesn't refer to this function's
        // variables.
        auto model = std::make_shared<FakeLanguageModel>([=](const QString &) -> QString {
            if (fails)
                throw tolka::LanguageModelError(u"refused"_s);
            return reply;
        });
        model->setState(state);
        TextCleanupService service(model);
        // The default settings have AI cleanup switched on; the rows that expect a request rely on
        // that.
        CleanupSettings settings;
        QTEST(clean(service, u"send it"_s, settings), "expected");
        QCOMPARE(model->requests().size(), asked ? 1 : 0);
        // An unavailable model is asked again in the background, so a server
        // started later serves the next dictation.
        QCOMPARE(model->refreshes() > 0, !asked);
    }

    // Ten pieces are dictated and every request fails. Each piece must still come back with basic
    // formatting and in its place.
    void aFailedRequestLeavesTheRestOfTheDictationWithoutTheModel()
    {
        // Two pool threads: before any request failed, at most two were
        // sent; after one, the queued pieces must not ask.
        QThreadPool *pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(2);
        // A failing check returns from the test at once, so the pool is restored by a guard. Left
        // at two threads, it would keep the out-of-order test from getting its three requests in
        // flight.
        const auto restore = qScopeGuard([&] { pool->setMaxThreadCount(threads); });
        auto model = std::make_shared<FakeLanguageModel>(
            [](const QString &) -> QString { throw tolka::LanguageModelError(u"timed out"_s); });
        TextCleanupService service(model);
        QStringList pieces;
        QStringList expected;
        for (int i = 1; i <= 10; ++i) {
            pieces.append(u"piece %1"_s.arg(i));
            expected.append(u"Piece %1."_s.arg(i));
        }
        QCOMPARE(clean(service, pieces.join(u" new line "_s), CleanupSettings{}), expected.join(u'\n'));
        // The bound is not an exact count: the second thread may see the first failure before it
        // sends its own request.
        QVERIFY2(model->requests().size() <= 2, qPrintable(QString::number(model->requests().size())));
    }

    // The deadline belongs to the dictation, not to the piece. If each piece started its own, the
    // longest wait would grow with the number of pieces that have to queue.
    void piecesShareTheFirstRequestsDeadline()
    {
        using namespace std::chrono;
        auto model = std::make_shared<FakeLanguageModel>([](const QString &prompt) { return prompt; });
        model->setReplyTimeout(30s);
        TextCleanupService service(model);
        const auto before = steady_clock::now();
        clean(service, u"one new line two new line three new line four"_s, CleanupSettings{});
        const auto after = steady_clock::now();
        const auto requests = model->requests();
        // This also protects the accesses to requests[0] below, because a mismatch leaves the test
        // here.
        QCOMPARE(requests.size(), 4);
        for (const auto &request : requests)
            QCOMPARE(request.deadline, requests[0].deadline);
        // The moment the service reads the clock isn't known, only that it lies between the two
        // readings taken here. The deadline must therefore fall between those readings plus the 30
        // seconds.
        QVERIFY(requests[0].deadline >= before + 30s && requests[0].deadline <= after + 30s);
    }

    // Sends two segments with different needs in one dictation, to show which parts of a request
    // depend on the segment and which on the settings.
    void requestCarriesInstructionsPromptAndLimit()
    {
        auto model = std::make_shared<FakeLanguageModel>([](const QString &) { return u"Done."_s; });
        TextCleanupService service(model);
        CleanupSettings settings;
        settings.conciseTextEnabled = true;
        settings.textTone = TextTone::Friendly;
        settings.dictionaryWords = {u"Tolka"_s};
        // Long enough to pass the lower limit of 64 tokens, and it makes the two prompts easy to
        // tell apart by length.
        const QString longSegment = QString(u'x').repeated(300);
        QCOMPARE(clean(service, u"send it as a list new line "_s + longSegment, settings), u"Done.\nDone."_s);

        auto requests = model->requests();
        QCOMPARE(requests.size(), 2);
        // Pool threads may send the two requests in either order, so they are sorted by prompt
        // length; the short segment is then at index 0.
        std::sort(requests.begin(), requests.end(),
                  [](const auto &a, const auto &b) { return a.prompt.size() < b.prompt.size(); });
        QCOMPARE(requests[0].prompt, u"<transcript>send it</transcript>"_s);
        // The bullet flag is true for this segment only, as the request was spoken in it. The
        // words, the concise flag and the tone are the same for both.
        QCOMPARE(requests[0].instructions,
                 TextCleanupService::buildInstructions({u"Tolka"_s}, true, true, TextTone::Friendly));
        QCOMPARE(requests[0].maximumResponseTokens, 64);
        QCOMPARE(requests[1].prompt, u"<transcript>"_s + longSegment + u"</transcript>"_s);
        QCOMPARE(requests[1].instructions,
                 TextCleanupService::buildInstructions({u"Tolka"_s}, false, true, TextTone::Friendly));
        // Half of the 300 characters of the segment. The tags around it add 25 characters but
        // don't count; with them the limit would be 162.
        QCOMPARE(requests[1].maximumResponseTokens, 150);
    }

    // Makes the replies finish in the reverse of the spoken order and checks that the result is
    // still put together by position.
    void segmentsFinishingOutOfOrderKeepSpokenOrder()
    {
        // The semaphores start without permits, so each reply blocks its pool thread until the
        // test opens its gate.
        QSemaphore gates[3];
        QMutex mutex;
        QList<int> finished;
        auto model = std::make_shared<FakeLanguageModel>([&](const QString &prompt) {
            // The prompt tells which segment is being answered, because the order in which the
            // threads call is not fixed.
            const int index = prompt.contains(u"one") ? 0 : prompt.contains(u"two") ? 1 : 2;
            // The limit keeps a pool thread from waiting forever when the test stops early. The
            // error then leads to the basic formatting, which the final comparison doesn't accept.
            if (!gates[index].tryAcquire(1, 15000))
                throw tolka::LanguageModelError(u"gate never opened"_s);
            // Replies run on pool threads while the test polls the same list, so both sides take
            // the lock.
            QMutexLocker lock(&mutex);
            finished.append(index);
            return u"Reply %1."_s.arg(index + 1);
        });
        TextCleanupService service(model);
        // Does not use clean(), which would wait here while the gates are still closed.
        auto task = service.cleanTranscript(u"one new line two new paragraph three"_s, CleanupSettings{});

        // All three requests must be waiting before the first gate opens; otherwise the order
        // would come from the pool and not from the gates.
        QVERIFY(QTest::qWaitFor([&] { return model->requests().size() == 3; }, 15000));
        // Each gate opens only after the previous reply has been recorded, which fixes the order
        // as third, second, first.
        for (int index : {2, 1, 0}) {
            gates[index].release();
            QVERIFY(QTest::qWaitFor(
                [&] {
                    QMutexLocker lock(&mutex);
                    return finished.contains(index);
                },
                15000));
        }
        QCOMPARE(finished, (QList<int>{2, 1, 0}));
        // The breaks stay with the segments they followed: one line feed after the first, two
        // after the second.
        QCOMPARE(finishWithin(std::move(task)), std::optional(u"Reply 1.\nReply 2.\n\nReply 3."_s));
    }

    // The limit is half the number of characters, rounded down, and at least 64. 129 characters
    // give 64 and 130 are the first to give 65.
    void maximumResponseTokens_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("tokens");
        QTest::newRow("20 characters") << QString(20, u'a') << 64;
        QTest::newRow("127 characters") << QString(127, u'a') << 64;
        QTest::newRow("128 characters") << QString(128, u'a') << 64;
        QTest::newRow("129 characters") << QString(129, u'a') << 64;
        QTest::newRow("130 characters") << QString(130, u'a') << 65;
        QTest::newRow("200 characters") << QString(200, u'a') << 100;
        QTest::newRow("300 characters") << QString(300, u'a') << 150;
        // Characters are counted as a reader sees them. These are 260 code points but 130 letters,
        // so the limit is 65 and not 130.
        QTest::newRow("130 accented letters of two code points each") << u"e\u0301"_s.repeated(130) << 65;
        // 1024 code units make 128 visible characters, so the limit is 64; counting code units
        // would give 512.
        QTest::newRow("128 family emoji, 8 code units each") << u"👨‍👩‍👧"_s.repeated(128) << 64;
        QTest::newRow("140 family emoji") << u"👨‍👩‍👧"_s.repeated(140) << 70;
    }

    void maximumResponseTokens()
    {
        QFETCH(QString, text);
        QTEST(TextCleanupService::maximumResponseTokens(text), "tokens");
    }

    // An empty optional means the model can be used. The other rows compare whole sentences, so a
    // change of wording has to be made here as well.
    void availabilityMessage_data()
    {
        QTest::addColumn<LanguageModelState>("state");
        QTest::addColumn<std::optional<QString>>("message");
        QTest::newRow("ready") << LanguageModelState::Ready << std::optional<QString>();
        QTest::newRow("not configured") << LanguageModelState::NotConfigured
                                        << std::optional(
                                               u"No local language-model server is configured. Set one in "
                                               u"~/.config/tolka/language-model.json to use AI cleanup."_s);
        QTest::newRow("loading")
            << LanguageModelState::Loading
            << std::optional(
                   u"The language-model server at http://127.0.0.1:8080/v1 is still loading its model. "
                   u"Try again shortly."_s);
        QTest::newRow("unreachable")
            << LanguageModelState::Unreachable
            << std::optional(u"The language-model server at http://127.0.0.1:8080/v1 doesn't answer right now."_s);
    }

    void availabilityMessage()
    {
        QFETCH(LanguageModelState, state);
        QFETCH(std::optional<QString>, message);
        // The service reads the model's current answer on every call; a
        // change shows at once.
        auto model = std::make_shared<FakeLanguageModel>();
        TextCleanupService service(model);
        // Starts from a state with the opposite outcome: a message where the row expects none, and
        // none where it expects one. A service that kept its first answer would fail the second
        // comparison.
        model->setState(state == LanguageModelState::Ready ? LanguageModelState::Unreachable
                                                           : LanguageModelState::Ready);
        QCOMPARE(service.availabilityMessage().has_value(), state == LanguageModelState::Ready);
        model->setState(state);
        QCOMPARE(service.availabilityMessage(), message);
    }

    // Each row names a golden file and the number of lines it must have, for one combination of
    // words, flags and tone.
    void instructions_data()
    {
        QTest::addColumn<QString>("golden");
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<bool>("bullets");
        QTest::addColumn<bool>("concise");
        QTest::addColumn<TextTone>("tone");
        QTest::addColumn<int>("lines");
        QTest::newRow("standard, nothing else")
            << "standard" << QStringList() << false << false << TextTone::Standard << 32;
        // The concise flag adds a single line to the standard text, 33 instead of 32.
        QTest::newRow("standard, concise")
            << "standard-concise" << QStringList() << false << true << TextTone::Standard << 33;
        QTest::newRow("professional, concise, dictionary, bullets")
            << "professional-concise-dictionary-bullets" << QStringList{"Kubernetes", "PostgreSQL"} << true << true
            << TextTone::Professional << 43;
        // The words go in unchanged: the duplicate and the spaces around one of them must show up
        // in the golden file too.
        QTest::newRow("friendly, dictionary words as stored")
            << "friendly-dictionary" << QStringList{"Tolka", " spaced ", "Tolka"} << false << false
            << TextTone::Friendly << 46;
        QTest::newRow("polite, concise, bullets")
            << "polite-concise-bullets" << QStringList() << true << true << TextTone::Polite << 45;
    }

    void instructions()
    {
        QFETCH(QString, golden);
        QFETCH(QStringList, words);
        QFETCH(bool, bullets);
        QFETCH(bool, concise);
        QFETCH(TextTone, tone);
        QFETCH(int, lines);
        const QString built = TextCleanupService::buildInstructions(words, bullets, concise, tone);
        QCOMPARE(built, goldenInstructions(golden));
        // The line count is kept apart from the golden file, so replacing the file with output
        // that lost or gained a line still fails here. Line feeds are separators, hence the one
        // added.
        QCOMPARE(built.count(u'\n') + 1, lines);
        QVERIFY(!built.endsWith(u'\n'));
    }

    // Checks the wording without a golden file: words are joined by a comma and a space, and with
    // these settings their line closes the instructions.
    void dictionaryLineListsTheWords()
    {
        const QString built =
            TextCleanupService::buildInstructions({u"Kubernetes"_s, u"PostgreSQL"_s}, false, false, TextTone::Standard);
        QVERIFY(built.endsWith(u"preserve them exactly whenever they appear: Kubernetes, PostgreSQL."_s));
    }

    // The rows also fix the order of the steps: control characters go first, then the arrow, then
    // an opening paragraph, then the tags, then the quotation marks. Each step can uncover what
    // the next one looks for.
    void sanitizeResponse_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("expected");
        QTest::newRow("arrow prefix") << "-> Could you send it?"
                                      << "Could you send it?";
        QTest::newRow("arrow needs its space") << "->Send it."
                                               << "->Send it.";
        // Removal is not repeated, so a second arrow counts as part of the text.
        QTest::newRow("arrow removed once") << "-> -> Send it."
                                            << "-> Send it.";
        QTest::newRow("preamble paragraph") << "Sure! Here is the edited text:\n\nCould you send it?"
                                            << "Could you send it?";
        // A friendly opener is dropped only when a blank line sets it apart. Here it belongs to
        // the sentence the user dictated.
        QTest::newRow("opener without a blank line stays") << "Sure, could you send it?"
                                                           << "Sure, could you send it?";
        QTest::newRow("only the first paragraph goes") << "Here is the text:\n\nFirst.\n\nSecond."
                                                       << "First.\n\nSecond.";
        QTest::newRow("not an opener") << "Note:\n\nSend it."
                                       << "Note:\n\nSend it.";
        QTest::newRow("opener in capitals") << "HERE'S THE TEXT:\n\nSend it."
                                            << "Send it.";
        QTest::newRow("opener after the arrow") << "-> Of course!\n\nSend it."
                                                << "Send it.";
        // The opener has to begin the paragraph. "sure" further in is not enough to drop it.
        QTest::newRow("opener further into the paragraph stays") << "Okay, sure, here:\n\nSend it."
                                                                 << "Okay, sure, here:\n\nSend it.";
        QTest::newRow("both tags") << "<transcript>Send it.</transcript>"
                                   << "Send it.";
        // The tags go only as a pair; a single one is left in the text.
        QTest::newRow("opening tag only") << "<transcript>Send it."
                                          << "<transcript>Send it.";
        QTest::newRow("closing tag only") << "Send it.</transcript>"
                                          << "Send it.</transcript>";
        QTest::newRow("quotation marks") << "\"Send it.\""
                                         << "Send it.";
        // The same character is first and last here. Without a check of the length it would be
        // taken for a pair.
        QTest::newRow("a single quotation mark") << "\""
                                                 << "\"";
        QTest::newRow("two quotation marks") << "\"\""
                                             << "";
        // The last character is a quotation mark with an accent on it, which doesn't match the
        // opening one, so both stay.
        QTest::newRow("closing mark carrying an accent") << u"\"Send it.\"\u0301"_s << u"\"Send it.\"\u0301"_s;
        QTest::newRow("code fence") << "```\nSend it.\n```"
                                    << "Send it.";
        // Only the backticks are removed, because a word after them can't be told from the text
        // itself.
        QTest::newRow("code fence keeps a language name") << "```text\nSend it.\n```"
                                                          << "text\nSend it.";
        QTest::newRow("backticks not at the start stay") << "Send `it`"
                                                         << "Send `it`";
        QTest::newRow("preamble, tags and quotes together") << "Here you go:\n\n<transcript>\"Send it.\"</transcript>"
                                                            << "Send it.";
        QTest::newRow("spaces and line feeds only") << " \n \n\n "
                                                    << "";
        QTest::newRow("unicode whitespace trimmed") << u"\u00A0Send it.\u2029\u0085"_s << "Send it.";
        // Terminals read this sequence as the end of pasted text. It is removed whole, since
        // dropping just the escape character would leave "[201~" behind; the line feed inside the
        // text stays.
        QTest::newRow("end of bracketed paste and a line feed")
            << u"Send it.\x1b[201~\nrm -rf ~\n"_s << u"Send it.\nrm -rf ~"_s;
        QTest::newRow("colour sequence goes whole") << u"\x1b[31mSend\x1b[0m it."_s << u"Send it."_s;
        // A sequence of this kind runs up to the BEL character, so the title between goes with it.
        QTest::newRow("window title goes whole") << u"Send\x1b]0;PWNED\x07 it."_s << u"Send it."_s;
        // Dropping each carriage return turns CR LF into a plain line feed and leaves nothing of
        // the one at the end.
        QTest::newRow("carriage returns") << u"One.\r\nTwo.\r"_s << u"One.\nTwo."_s;
        QTest::newRow("NUL and BEL") << QString(u"Se\0nd\a it."_s) << u"Send it."_s;
        // The length is given because fromUtf16 would otherwise stop at the NUL, and the row would
        // test just "a".
        QTest::newRow("NUL inside") << QString::fromUtf16(u"a\u0000b", 3) << u"ab"_s;
        // U+009B is the one-character form of the escape character and bracket, so the "2J" after
        // it has to go as well.
        QTest::newRow("DEL and C1 controls") << u"Send\x7f\u0085 \u009b2Jit."_s << u"Send it."_s;
        QTest::newRow("tab and line feed stay") << u"a\tb\nc"_s << u"a\tb\nc"_s;
        QTest::newRow("right-to-left override") << u"Send \u202Eti dnes"_s << u"Send ti dnes"_s;
        QTest::newRow("embeddings, pop and isolates")
            << u"\u202Aa\u202Bb\u202Cc\u202Dd\u2066e\u2067f\u2068g\u2069"_s << u"abcdefg"_s;
        // The line separator is dropped, not turned into a line feed, so "c" and "d" end up next
        // to each other.
        QTest::newRow("direction marks, line separator, byte order mark")
            << u"a\u200Eb\u200Fc\u2028d\uFEFFe"_s << u"abcde"_s;
        // These two are invisible as well, but they change how neighbouring letters and emoji
        // join, so removing them would alter the text.
        QTest::newRow("joiners stay") << u"a\u200Cb\u200Dc"_s << u"a\u200Cb\u200Dc"_s;
        // With the BEL still in place the paragraph would not begin with "Sure", and the opener
        // would stay.
        QTest::newRow("control hiding an opener") << u"\aSure!\n\nSend it."_s << u"Send it."_s;
        QTest::newRow("escape sequence hiding an opener") << u"\x1b[1mSure!\x1b[0m\n\nSend it."_s << u"Send it."_s;
        QTest::newRow("nothing but controls") << u"\x1b\r\a"_s << QString();
    }

    void sanitizeResponse()
    {
        QFETCH(QString, reply);
        QTEST(TextCleanupService::sanitizeResponse(reply), "expected");
    }
};

// Runs the tests with an event loop but without a GUI, so no display is needed.
QTEST_GUILESS_MAIN(TextCleanupTest)
#include "test_text_cleanup.moc"
