// The transcript cleanup: spoken commands, bullet requests, basic
// formatting, the model rewrite with its fallbacks, the instructions and the
// sanitising of replies.

#include "FakeLanguageModel.h"
#include "TaskWatchdog.h"

#include "cleanup/TextCleanupService.h"

#include <QFile>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <algorithm>

using namespace Qt::StringLiterals;
using tolka::CleanupSettings;
using tolka::LanguageModelAvailability;
using tolka::TextCleanupService;
using tolka::TextTone;
using tolka::TranscriptSegment;
using tolka::test::FakeLanguageModel;
using tolka::test::finishWithin;

Q_DECLARE_METATYPE(QList<TranscriptSegment>)
Q_DECLARE_METATYPE(LanguageModelAvailability)

namespace {

CleanupSettings basicOnly()
{
    CleanupSettings settings;
    settings.aiCleanupEnabled = false;
    settings.dictionaryWords = {};
    return settings;
}

QString clean(TextCleanupService &service, const QString &raw, CleanupSettings settings)
{
    return finishWithin(service.cleanTranscript(raw, std::move(settings))).value_or(u"<watchdog>"_s);
}

QString goldenInstructions(const QString &name)
{
    QFile file(qEnvironmentVariable("TOLKA_SOURCE_DIR") + u"/tests/cleanup/golden/instructions-"_s + name + u".txt"_s);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing golden file %s", qPrintable(file.fileName()));
    return QString::fromUtf8(file.readAll());
}

} // namespace

class TextCleanupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Several segments must be in flight at once, whatever this
        // machine's core count.
        QThreadPool::globalInstance()->setMaxThreadCount(std::max(8, QThreadPool::globalInstance()->maxThreadCount()));
    }

    void formatBasic_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("whitespace and newlines only") << u" \t\n\u2029 "_s << QString();
        QTest::newRow("capital and period") << "hello world" << "Hello world.";
        QTest::newRow("question mark is kept") << "what time is it?" << "What time is it?";
        QTest::newRow("exclamation mark is kept") << "wow!" << "Wow!";
        QTest::newRow("period is not doubled") << "done." << "Done.";
        QTest::newRow("trimmed first") << u"\n  hello \u2028"_s << "Hello.";
        QTest::newRow("one letter") << "a" << "A.";
        QTest::newRow("sharp s uppercases to two letters") << u"ßeta"_s << u"SSeta."_s;
        QTest::newRow("ligature uppercases in full") << u"ﬁne"_s << u"FIne."_s;
        QTest::newRow("accent stays on its letter") << u"e\u0301cole"_s << u"E\u0301cole."_s;
        QTest::newRow("emoji first is left alone") << u"👍🏽 done"_s << u"👍🏽 done."_s;
        QTest::newRow("no locale rules") << "istanbul" << "Istanbul.";
        QTest::newRow("question mark with an accent is no terminator") << u"really?\u0301"_s << u"Really?\u0301."_s;
        QTest::newRow("inner line feeds stay") << "one\ntwo" << "One\ntwo.";
    }

    void formatBasic()
    {
        QFETCH(QString, text);
        QTEST(TextCleanupService::formatBasic(text), "expected");
    }

    void splitOnSpokenCommands_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<TranscriptSegment>>("expected");
        QTest::newRow("no command") << "hello" << QList<TranscriptSegment>{{"hello", ""}};
        QTest::newRow("paragraph and line")
            << "a new paragraph b NEW LINE c" << QList<TranscriptSegment>{{"a", "\n\n"}, {"b", "\n"}, {"c", ""}};
        QTest::newRow("two commands in a row keep the first break")
            << "a new line new paragraph b" << QList<TranscriptSegment>{{"a", "\n"}, {"b", ""}};
        QTest::newRow("only commands") << "new line new paragraph" << QList<TranscriptSegment>{};
        QTest::newRow("whitespace trimmed, newlines kept")
            << "a\t new line \u00A0\nb" << QList<TranscriptSegment>{{"a", "\n"}, {"\nb", ""}};
        QTest::newRow("found inside longer words")
            << "I will renew lines today" << QList<TranscriptSegment>{{"I will re", "\n"}, {"s today", ""}};
        QTest::newRow("the earlier command wins")
            << "x new line y new paragraph z" << QList<TranscriptSegment>{{"x", "\n"}, {"y", "\n\n"}, {"z", ""}};
    }

    void splitOnSpokenCommands()
    {
        QFETCH(QString, text);
        QTEST(TextCleanupService::splitOnSpokenCommands(text), "expected");
    }

    void cleanTranscriptWithoutModel_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("expected");
        QTest::newRow("whitespace only") << u"  \n\t\u3000 "_s << QString();
        QTest::newRow("one sentence") << "hello world" << "Hello world.";
        QTest::newRow("question") << "what time is it?" << "What time is it?";
        QTest::newRow("new line") << "first point new line second point" << "First point.\nSecond point.";
        QTest::newRow("new paragraph in capitals") << "intro NEW PARAGRAPH body" << "Intro.\n\nBody.";
        QTest::newRow("command at the end") << "hello new line" << "Hello.";
        QTest::newRow("command at the start") << "new line hello" << "Hello.";
        QTest::newRow("two commands in a row") << "a new line new paragraph b" << "A.\nB.";
        QTest::newRow("nothing but a command") << "new line" << "new line";
        QTest::newRow("nothing but commands, trimmed") << "  new line New Paragraph\n" << "new line New Paragraph";
        QTest::newRow("inside longer words") << "I will renew lines today" << "I will re.\nS today.";
        QTest::newRow("bullet request removed") << "buy milk and eggs as a list" << "Buy milk and eggs.";
        QTest::newRow("bullet request and double spaces") << "as bullets milk  eggs" << "Milk eggs.";
        QTest::newRow("bullet request per segment")
            << "groceries as a list new line call mom" << "Groceries.\nCall mom.";
        QTest::newRow("long s in a bullet request") << u"buy milk aſ a liſt"_s << "Buy milk.";
        QTest::newRow("sharp s capitalised in each segment")
            << u"ßig new paragraph ßmall"_s << u"SSig.\n\nSSmall."_s;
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

    void bulletTriggers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("earlier table row wins over earlier position")
            << "in a list of things as a bulleted list" << "In a list of things.";
        QTest::newRow("only the first occurrence goes") << "as a list as a list" << "As a list.";
        QTest::newRow("inside a longer word") << "she has a listing" << "She hing.";
        QTest::newRow("any case") << "AS BULLET POINTS eggs" << "Eggs.";
        QTest::newRow("runs of spaces collapse to one") << "milk   as a list   eggs" << "Milk eggs.";
        QTest::newRow("tabs are not collapsed") << "milk\t\tas a list eggs" << "Milk\t\t eggs.";
        QTest::newRow("phrase alone leaves nothing") << " bullet point this " << QString();
    }

    void bulletTriggers()
    {
        QFETCH(QString, text);
        TextCleanupService service;
        QFuture<QString> cleaned = service.cleanSegment(text, {}, false, false, TextTone::Standard);
        QVERIFY(QTest::qWaitFor([&] { return cleaned.isFinished(); }, 15000));
        QTEST(cleaned.result(), "expected");
    }

    void rewriteWithModel_data()
    {
        QTest::addColumn<LanguageModelAvailability>("availability");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("asked");
        const auto available = LanguageModelAvailability::Available;
        QTest::newRow("reply used as it is") << available << "send it, please" << false << "send it, please" << true;
        QTest::newRow("reply sanitised") << available << "Sure!\n\n\"Send it.\"" << false << "Send it." << true;
        QTest::newRow("empty after sanitising") << available << " \n\n ```` " << false << "Send it." << true;
        QTest::newRow("request fails") << available << "" << true << "Send it." << true;
        QTest::newRow("device not eligible")
            << LanguageModelAvailability::DeviceNotEligible << "x" << false << "Send it." << false;
        QTest::newRow("not turned on")
            << LanguageModelAvailability::AppleIntelligenceNotEnabled << "x" << false << "Send it." << false;
        QTest::newRow("still preparing") << LanguageModelAvailability::ModelNotReady << "x" << false << "Send it."
                                         << false;
        QTest::newRow("other reason") << LanguageModelAvailability::Other << "x" << false << "Send it." << false;
    }

    void rewriteWithModel()
    {
        QFETCH(LanguageModelAvailability, availability);
        QFETCH(QString, reply);
        QFETCH(bool, fails);
        QFETCH(bool, asked);
        auto model = std::make_shared<FakeLanguageModel>([=](const QString &) -> QString {
            if (fails)
                throw tolka::LanguageModelError(u"refused"_s);
            return reply;
        });
        model->setAvailability(availability);
        TextCleanupService service(model);
        CleanupSettings settings;
        QTEST(clean(service, u"send it"_s, settings), "expected");
        QCOMPARE(model->requests().size(), asked ? 1 : 0);
        // An unavailable model is asked again in the background, so a server
        // started later serves the next dictation.
        QCOMPARE(model->refreshes() > 0, !asked);
    }

    void requestCarriesInstructionsPromptAndLimit()
    {
        auto model = std::make_shared<FakeLanguageModel>([](const QString &) { return u"Done."_s; });
        TextCleanupService service(model);
        CleanupSettings settings;
        settings.conciseTextEnabled = true;
        settings.textTone = TextTone::Friendly;
        settings.dictionaryWords = {u"Tolka"_s};
        const QString longSegment = QString(u'x').repeated(300);
        QCOMPARE(clean(service, u"send it as a list new line "_s + longSegment, settings), u"Done.\nDone."_s);

        auto requests = model->requests();
        QCOMPARE(requests.size(), 2);
        std::sort(requests.begin(), requests.end(),
                  [](const auto &a, const auto &b) { return a.prompt.size() < b.prompt.size(); });
        QCOMPARE(requests[0].prompt, u"<transcript>send it</transcript>"_s);
        QCOMPARE(requests[0].instructions,
                 TextCleanupService::buildInstructions({u"Tolka"_s}, true, true, TextTone::Friendly));
        QCOMPARE(requests[0].maximumResponseTokens, 64);
        QCOMPARE(requests[1].prompt, u"<transcript>"_s + longSegment + u"</transcript>"_s);
        QCOMPARE(requests[1].instructions,
                 TextCleanupService::buildInstructions({u"Tolka"_s}, false, true, TextTone::Friendly));
        QCOMPARE(requests[1].maximumResponseTokens, 150);
    }

    void segmentsFinishingOutOfOrderKeepSpokenOrder()
    {
        QSemaphore gates[3];
        QMutex mutex;
        QList<int> finished;
        auto model = std::make_shared<FakeLanguageModel>([&](const QString &prompt) {
            const int index = prompt.contains(u"one") ? 0 : prompt.contains(u"two") ? 1 : 2;
            if (!gates[index].tryAcquire(1, 15000))
                throw tolka::LanguageModelError(u"gate never opened"_s);
            QMutexLocker lock(&mutex);
            finished.append(index);
            return u"Reply %1."_s.arg(index + 1);
        });
        TextCleanupService service(model);
        auto task = service.cleanTranscript(u"one new line two new paragraph three"_s, CleanupSettings{});

        QVERIFY(QTest::qWaitFor([&] { return model->requests().size() == 3; }, 15000));
        for (int index : {2, 1, 0}) {
            gates[index].release();
            QVERIFY(QTest::qWaitFor([&] { QMutexLocker lock(&mutex); return finished.contains(index); }, 15000));
        }
        QCOMPARE(finished, (QList<int>{2, 1, 0}));
        QCOMPARE(finishWithin(std::move(task)), std::optional(u"Reply 1.\nReply 2.\n\nReply 3."_s));
    }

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
        QTest::newRow("130 accented letters of two code points each") << u"e\u0301"_s.repeated(130) << 65;
        QTest::newRow("128 family emoji, 8 code units each") << u"👨‍👩‍👧"_s.repeated(128) << 64;
        QTest::newRow("140 family emoji") << u"👨‍👩‍👧"_s.repeated(140) << 70;
    }

    void maximumResponseTokens()
    {
        QFETCH(QString, text);
        QTEST(TextCleanupService::maximumResponseTokens(text), "tokens");
    }

    void availabilityMessage_data()
    {
        QTest::addColumn<LanguageModelAvailability>("availability");
        QTest::addColumn<std::optional<QString>>("message");
        QTest::newRow("available") << LanguageModelAvailability::Available << std::optional<QString>();
        QTest::newRow("device not eligible") << LanguageModelAvailability::DeviceNotEligible
                                             << std::optional(u"This Mac doesn't support Apple Intelligence."_s);
        QTest::newRow("not turned on")
            << LanguageModelAvailability::AppleIntelligenceNotEnabled
            << std::optional(u"Apple Intelligence isn't turned on. Enable it in System Settings > Apple Intelligence & "
                             u"Siri to use AI cleanup."_s);
        QTest::newRow("still preparing")
            << LanguageModelAvailability::ModelNotReady
            << std::optional(u"The on-device language model is still preparing. Try again shortly."_s);
        QTest::newRow("other reason") << LanguageModelAvailability::Other
                                      << std::optional(u"The on-device language model isn't available right now."_s);
    }

    void availabilityMessage()
    {
        QFETCH(LanguageModelAvailability, availability);
        QFETCH(std::optional<QString>, message);
        // The service reads the model's current answer on every call; a
        // change shows at once.
        auto model = std::make_shared<FakeLanguageModel>();
        TextCleanupService service(model);
        model->setAvailability(availability == LanguageModelAvailability::Available ? LanguageModelAvailability::Other
                                                                                   : LanguageModelAvailability::Available);
        QCOMPARE(service.availabilityMessage().has_value(), availability == LanguageModelAvailability::Available);
        model->setAvailability(availability);
        QCOMPARE(service.availabilityMessage(), message);
    }

    void instructions_data()
    {
        QTest::addColumn<QString>("golden");
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<bool>("bullets");
        QTest::addColumn<bool>("concise");
        QTest::addColumn<TextTone>("tone");
        QTest::addColumn<int>("lines");
        QTest::newRow("standard, nothing else") << "standard" << QStringList() << false << false << TextTone::Standard
                                                << 32;
        QTest::newRow("standard, concise") << "standard-concise" << QStringList() << false << true
                                           << TextTone::Standard << 33;
        QTest::newRow("professional, concise, dictionary, bullets")
            << "professional-concise-dictionary-bullets" << QStringList{"Kubernetes", "PostgreSQL"} << true << true
            << TextTone::Professional << 43;
        QTest::newRow("friendly, dictionary words as stored")
            << "friendly-dictionary" << QStringList{"Tolka", " spaced ", "Tolka"} << false << false
            << TextTone::Friendly << 46;
        QTest::newRow("polite, concise, bullets") << "polite-concise-bullets" << QStringList() << true << true
                                                  << TextTone::Polite << 45;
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
        QCOMPARE(built.count(u'\n') + 1, lines);
        QVERIFY(!built.endsWith(u'\n'));
    }

    void dictionaryLineListsTheWords()
    {
        const QString built = TextCleanupService::buildInstructions({u"Kubernetes"_s, u"PostgreSQL"_s}, false, false,
                                                                    TextTone::Standard);
        QVERIFY(built.endsWith(u"preserve them exactly whenever they appear: Kubernetes, PostgreSQL."_s));
    }

    void sanitizeResponse_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("expected");
        QTest::newRow("arrow prefix") << "-> Could you send it?" << "Could you send it?";
        QTest::newRow("arrow needs its space") << "->Send it." << "->Send it.";
        QTest::newRow("arrow removed once") << "-> -> Send it." << "-> Send it.";
        QTest::newRow("preamble paragraph") << "Sure! Here is the edited text:\n\nCould you send it?"
                                            << "Could you send it?";
        QTest::newRow("opener without a blank line stays") << "Sure, could you send it?" << "Sure, could you send it?";
        QTest::newRow("only the first paragraph goes") << "Here is the text:\n\nFirst.\n\nSecond."
                                                       << "First.\n\nSecond.";
        QTest::newRow("not an opener") << "Note:\n\nSend it." << "Note:\n\nSend it.";
        QTest::newRow("opener in capitals") << "HERE'S THE TEXT:\n\nSend it." << "Send it.";
        QTest::newRow("opener after the arrow") << "-> Of course!\n\nSend it." << "Send it.";
        QTest::newRow("opener further into the paragraph stays") << "Okay, sure, here:\n\nSend it."
                                                                 << "Okay, sure, here:\n\nSend it.";
        QTest::newRow("both tags") << "<transcript>Send it.</transcript>" << "Send it.";
        QTest::newRow("opening tag only") << "<transcript>Send it." << "<transcript>Send it.";
        QTest::newRow("closing tag only") << "Send it.</transcript>" << "Send it.</transcript>";
        QTest::newRow("quotation marks") << "\"Send it.\"" << "Send it.";
        QTest::newRow("a single quotation mark") << "\"" << "\"";
        QTest::newRow("two quotation marks") << "\"\"" << "";
        QTest::newRow("closing mark carrying an accent") << u"\"Send it.\"\u0301"_s << u"\"Send it.\"\u0301"_s;
        QTest::newRow("code fence") << "```\nSend it.\n```" << "Send it.";
        QTest::newRow("code fence keeps a language name") << "```text\nSend it.\n```" << "text\nSend it.";
        QTest::newRow("backticks not at the start stay") << "Send `it`" << "Send `it`";
        QTest::newRow("preamble, tags and quotes together")
            << "Here you go:\n\n<transcript>\"Send it.\"</transcript>" << "Send it.";
        QTest::newRow("spaces and line feeds only") << " \n \n\n " << "";
        QTest::newRow("unicode whitespace trimmed") << u"\u00A0Send it.\u2029\u0085"_s << "Send it.";
    }

    void sanitizeResponse()
    {
        QFETCH(QString, reply);
        QTEST(TextCleanupService::sanitizeResponse(reply), "expected");
    }
};

QTEST_GUILESS_MAIN(TextCleanupTest)
#include "test_text_cleanup.moc"
