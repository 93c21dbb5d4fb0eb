// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// WhisperTokenizer: the real whisper-tiny files against ids the reference
// tokenizer gave (tokenizer_fixture.json, made once by
// make_tokenizer_fixture.py), decoding across split characters, the control
// tokens, and small vocabularies the test writes to pin the merge order and
// the load errors.

#include "platform/whisper/WhisperTokenizer.h"

#include "WhisperTinyFolder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <optional>

using tolka::whisper::WhisperTokenizer;

// Checks a byte-pair tokenizer from two sides. The encode, decode and lookup tests share one
// tokenizer, m_tiny, which initTestCase loads from the real files before they run. The merge and
// error tests instead build small vocabularies in memory with byteVocabulary and pass them to
// fromData, so their ids can be worked out by hand. Each _data slot fills a table, and the slot of
// the same name fetches one row of it per run. The two declarations below let id lists and
// optional ids travel through those tables, which store values by metatype.
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// An empty result means the load failed, with the reason in error.
std::optional<WhisperTokenizer> tinyTokenizer(QString *error)
{
    const QDir dir(tolka::test::whisperTinyFolder());
    return WhisperTokenizer::load(dir.filePath(QStringLiteral("vocab.json")),
                                  dir.filePath(QStringLiteral("merges.txt")),
                                  dir.filePath(QStringLiteral("added_tokens.json")), error);
}

QJsonArray referenceCases()
{
    // With TOLKA_SOURCE_DIR unset the path starts at /tests, so the open fails and the caller sees
    // no cases.
    QFile file(qEnvironmentVariable("TOLKA_SOURCE_DIR")
               + QStringLiteral("/tests/platform/whisper/tokenizer_fixture.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Broken JSON or a missing "cases" key also ends as an empty array, because each accessor
    // falls back to an empty value. One emptiness check in the caller therefore covers every
    // failure here.
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("cases")).toArray();
}

// Ids are compared as text so that a failing QCOMPARE prints both lists, for example "2425 1002".
QString idsText(const std::vector<int> &ids)
{
    QStringList parts;
    for (int id : ids)
        parts.append(QString::number(id));
    return parts.join(QLatin1Char(' '));
}

// GPT-2's byte characters, written out here rather than taken from the
// tokenizer, for the small vocabularies below.
QString byteCharacter(int b)
{
    // Bytes in these three ranges stand for themselves: "!" is 33 and stays U+0021.
    if ((b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255))
        return QString(QChar(b));
    // Any other byte takes the next free character from U+0100 on, numbered by how many such bytes
    // come before it. For a space (32) all of 0 to 31 count, so n is 32 and the result is 256 + 32
    // = U+0120, the character the expected tokens below use for a blank.
    int n = 0;
    for (int c = 0; c < b; ++c)
        if (!((c >= 33 && c <= 126) || (c >= 161 && c <= 172) || (c >= 174 && c <= 255)))
            ++n;
    return QString(QChar(256 + n));
}

// A vocabulary of the 256 bytes (id = byte) and the given merged tokens
// after them, in order.
QByteArray byteVocabulary(const QStringList &merged)
{
    QJsonObject vocab;
    for (int b = 0; b < 256; ++b)
        vocab.insert(byteCharacter(b), b);
    // The first merged token gets id 256, the next 257. A token listed twice would keep only its
    // later id, since insert replaces the value of an existing key.
    for (int i = 0; i < merged.size(); ++i)
        vocab.insert(merged[i], 256 + i);
    // Compact output puts no blank after the colon; the row with a fractional id relies on this
    // when it searches for "!":33.
    return QJsonDocument(vocab).toJson(QJsonDocument::Compact);
}

// One control token, despite the name. Its id 300 lies above the ids the small vocabularies reach,
// which end at 259 with four merged tokens.
const QByteArray noAddedTokens = "{\"<|startoftranscript|>\": 300}";

} // namespace

class TestWhisperTokenizer : public QObject {
    Q_OBJECT

private:
    // Set once in initTestCase. Qt Test runs no test function after initTestCase fails, so the
    // slots below dereference it without a check.
    std::optional<WhisperTokenizer> m_tiny;

private slots:
    void initTestCase()
    {
        TOLKA_REQUIRE_WHISPER_TINY(folder);
        QString error;
        m_tiny = tinyTokenizer(&error);
        QVERIFY2(m_tiny, qPrintable(error));
    }

    void encodesAsTheReferenceTokenizer_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::vector<int>>("ids");
        const QJsonArray cases = referenceCases();
        // A fixture that could not be read or parsed arrives as an empty list; this check makes
        // that a failure with a hint instead of a table without rows.
        QVERIFY2(!cases.isEmpty(), "tokenizer_fixture.json is missing; is TOLKA_SOURCE_DIR set?");
        for (const QJsonValue &entry : cases) {
            const QJsonObject c = entry.toObject();
            // toInt gives 0 for anything that is not a whole number, so a damaged id shows up as a
            // mismatch in the comparison.
            std::vector<int> ids;
            for (const QJsonValue &id : c.value(QStringLiteral("ids")).toArray())
                ids.push_back(id.toInt());
            QTest::newRow(qPrintable(c.value(QStringLiteral("name")).toString()))
                << c.value(QStringLiteral("text")).toString() << ids;
        }
    }

    void encodesAsTheReferenceTokenizer()
    {
        QFETCH(QString, text);
        QFETCH(std::vector<int>, ids);
        QCOMPARE(idsText(m_tiny->encode(text)), idsText(ids));
        // Reached only when the encoder's ids equal the reference ids, so this also proves that
        // encoding and decoding give back the exact text.
        QCOMPARE(m_tiny->decode(ids), text);
    }

    void decodes_data()
    {
        QTest::addColumn<std::vector<int>>("ids");
        QTest::addColumn<QString>("text");
        // Control tokens leave nothing behind. QString() equals any empty string, so the result
        // may be null or empty.
        QTest::newRow("control tokens only") << std::vector<int>{50258, 50259, 50359, 50363} << QString();
        QTest::newRow("a transcript between its control tokens")
            << std::vector<int>{50258, 50259, 50359, 50363, 2425, 1002, 50257} << QStringLiteral(" Hello world");
        // Token 220 is stored as U+0120; decoding must turn that back into the byte 0x20.
        QTest::newRow("the byte token of a space") << std::vector<int>{220} << QStringLiteral(" ");
        QTest::newRow("the byte token of a newline") << std::vector<int>{198} << QStringLiteral("\n");
        QTest::newRow("timestamps are not text") << std::vector<int>{50364, 2425, 50365} << QStringLiteral(" Hello");
        // The vocabulary has 51865 entries, so 51865 is the first id past its end. Negative and
        // far too large ids must be dropped as well, without losing the valid one between them.
        QTest::newRow("ids outside the vocabulary are skipped")
            << std::vector<int>{-1, 2425, 51865, 999999} << QStringLiteral(" Hello");
        QTest::newRow("a two-byte letter in one token")
            << std::vector<int>{1667, 15487, 303} << QStringLiteral(" naïve");
        QTest::newRow("a three-byte character per token") << std::vector<int>{18413, 31375} << QStringLiteral("東京");
        // " \xf0\x9f\x8e" and "\x99": U+1F399 needs both.
        QTest::newRow("a four-byte character split across two tokens")
            << std::vector<int>{19034, 247} << QStringLiteral(" \U0001F399");
        // The token leaves the bytes f0 9f 8e without their fourth. Each stray byte becomes its
        // own U+FFFD, three in all, rather than one for the whole broken character.
        QTest::newRow("the first half of a split character alone")
            << std::vector<int>{19034} << QStringLiteral(" \uFFFD\uFFFD\uFFFD");
        QTest::newRow("the second half of a split character alone")
            << std::vector<int>{247} << QStringLiteral("\uFFFD");
    }

    void decodes()
    {
        QFETCH(std::vector<int>, ids);
        QFETCH(QString, text);
        QCOMPARE(m_tiny->decode(ids), text);
    }

    void roundTrips_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << QString();
        QTest::newRow("one letter") << QStringLiteral("a");
        QTest::newRow("German") << QStringLiteral("Grüße aus Köln, sagte er.");
        QTest::newRow("Cyrillic") << QStringLiteral("Привет, мир");
        QTest::newRow("Arabic") << QStringLiteral("مرحبا بالعالم");
        QTest::newRow("emoji one after another") << QStringLiteral("🎙️🎙️👍🏽");
        // Must come out as ordinary tokens. If the encoder gave 50257 here, decoding would drop it
        // and the name would be lost.
        QTest::newRow("a control token's name as plain text") << QStringLiteral("<|endoftext|> is only text here");
        // Pins that "\r\n" is not folded into "\n" on the way.
        QTest::newRow("carriage returns and tabs") << QStringLiteral("tab\tand\r\nCRLF");
        QTest::newRow("blanks only") << QStringLiteral("   ");
        QTest::newRow("numbers") << QStringLiteral("100,000.5 and 42nd");
    }

    void roundTrips()
    {
        QFETCH(QString, text);
        const std::vector<int> ids = m_tiny->encode(text);
        // Checked apart from the round trip so that a failure names the control id that plain text
        // produced.
        for (int id : ids)
            QVERIFY2(!m_tiny->isSpecial(id), qPrintable(QString::number(id)));
        QCOMPARE(m_tiny->decode(ids), text);
    }

    void findsControlTokens_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<int>>("id");
        // This id lies just below 50258, where the added tokens tested here start, and it must
        // count as a control token although the base vocabulary holds it.
        QTest::newRow("end of text, from the base vocabulary")
            << QStringLiteral("<|endoftext|>") << std::optional<int>(50257);
        QTest::newRow("start of transcript") << QStringLiteral("<|startoftranscript|>") << std::optional<int>(50258);
        QTest::newRow("the first language") << QStringLiteral("<|en|>") << std::optional<int>(50259);
        QTest::newRow("translate") << QStringLiteral("<|translate|>") << std::optional<int>(50358);
        QTest::newRow("transcribe") << QStringLiteral("<|transcribe|>") << std::optional<int>(50359);
        QTest::newRow("start of LM") << QStringLiteral("<|startoflm|>") << std::optional<int>(50360);
        QTest::newRow("start of previous text") << QStringLiteral("<|startofprev|>") << std::optional<int>(50361);
        QTest::newRow("no speech, under its older name")
            << QStringLiteral("<|nocaptions|>") << std::optional<int>(50362);
        QTest::newRow("no timestamps") << QStringLiteral("<|notimestamps|>") << std::optional<int>(50363);
        QTest::newRow("the first timestamp") << QStringLiteral("<|0.00|>") << std::optional<int>(50364);
        // 51864 - 50364 = 1500 steps cover 30.00 seconds, so each timestamp id stands for 0.02
        // seconds more than the one before.
        QTest::newRow("the last timestamp") << QStringLiteral("<|30.00|>") << std::optional<int>(51864);
        // specialToken answers for control tokens only; an ordinary token's string gives an empty
        // optional, not its id.
        QTest::newRow("an ordinary token") << QStringLiteral("Hello") << std::optional<int>();
        QTest::newRow("no such control token") << QStringLiteral("<|xx|>") << std::optional<int>();
    }

    void findsControlTokens()
    {
        QFETCH(QString, name);
        QFETCH(std::optional<int>, id);
        QCOMPARE(m_tiny->specialToken(name), id);
        // The lookup by name and the test by id must agree; rows that expect no id have nothing to
        // ask.
        if (id)
            QVERIFY(m_tiny->isSpecial(*id));
    }

    void findsLanguageTokens_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<std::optional<int>>("id");
        QTest::newRow("English") << QStringLiteral("en") << std::optional<int>(50259);
        QTest::newRow("Chinese") << QStringLiteral("zh") << std::optional<int>(50260);
        QTest::newRow("German") << QStringLiteral("de") << std::optional<int>(50261);
        QTest::newRow("a three-letter code: Hawaiian") << QStringLiteral("haw") << std::optional<int>(50352);
        // <|transcribe|> exists as a control token with id 50359, so putting the code between the
        // marks and looking it up is not enough: a task name must be refused.
        QTest::newRow("a task is not a language") << QStringLiteral("transcribe") << std::optional<int>();
        // Codes are matched as written; nothing lowers their case.
        QTest::newRow("upper case") << QStringLiteral("EN") << std::optional<int>();
        QTest::newRow("empty") << QString() << std::optional<int>();
        QTest::newRow("no such language") << QStringLiteral("xx") << std::optional<int>();
    }

    void findsLanguageTokens()
    {
        QFETCH(QString, code);
        QFETCH(std::optional<int>, id);
        QCOMPARE(m_tiny->languageToken(code), id);
    }

    void knowsTheVocabulary()
    {
        // One more than the last timestamp's id 51864, as ids count from 0. The lookup of 51865
        // below must therefore find nothing.
        QCOMPARE(m_tiny->size(), 51865);
        // tokenString gives the stored form with byte characters, where decode would give a plain
        // space.
        QCOMPARE(m_tiny->tokenString(220), QStringLiteral("\u0120"));
        QCOMPARE(m_tiny->tokenString(2425), QStringLiteral("\u0120Hello"));
        QCOMPARE(m_tiny->tokenString(50259), QStringLiteral("<|en|>"));
        QVERIFY(!m_tiny->tokenString(51865));
        QVERIFY(!m_tiny->isSpecial(2425));
    }

    // Merges apply lowest rank first, wherever the pair is, and a merged
    // token can merge again.
    void mergesByRank_data()
    {
        QTest::addColumn<QStringList>("merges");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("tokens");
        QTest::newRow("no merges: one token per byte")
            << QStringList{} << QStringLiteral("hel")
            << QStringList{QStringLiteral("h"), QStringLiteral("e"), QStringLiteral("l")};
        // With "h e" first, "hel" becomes "he l" and the second rule no longer finds an "e" of its
        // own. The next row swaps the two lines and gets "h el".
        QTest::newRow("the left pair ranks first")
            << QStringList{QStringLiteral("h e"), QStringLiteral("e l")} << QStringLiteral("hel")
            << QStringList{QStringLiteral("he"), QStringLiteral("l")};
        QTest::newRow("the right pair ranks first")
            << QStringList{QStringLiteral("e l"), QStringLiteral("h e")} << QStringLiteral("hel")
            << QStringList{QStringLiteral("h"), QStringLiteral("el")};
        // Traced by rank: h e l l o, then h e ll o, he ll o, hell o, hello. Each merged token must
        // be in the vocabulary, here with the ids 256 to 259.
        QTest::newRow("a merged token merges again") << QStringList{QStringLiteral("l l"), QStringLiteral("h e"),
                                                                    QStringLiteral("he ll"), QStringLiteral("hell o")}
                                                     << QStringLiteral("hello") << QStringList{QStringLiteral("hello")};
        QTest::newRow("every occurrence of the pair")
            << QStringList{QStringLiteral("a b")} << QStringLiteral("ababa")
            << QStringList{QStringLiteral("ab"), QStringLiteral("ab"), QStringLiteral("a")};
        QTest::newRow("a run of one byte pairs from the left")
            << QStringList{QStringLiteral("a a")} << QStringLiteral("aaa")
            << QStringList{QStringLiteral("aa"), QStringLiteral("a")};
        // The text is split into "go" and " on" before merging, so "o" and the blank never stand
        // in the same word, although a rule joins them.
        QTest::newRow("merges stop at a word's edge")
            << QStringList{QStringLiteral("o \u0120")} << QStringLiteral("go on")
            << QStringList{QStringLiteral("g"), QStringLiteral("o"), QStringLiteral("\u0120"), QStringLiteral("o"),
                           QStringLiteral("n")};
    }

    void mergesByRank()
    {
        QFETCH(QStringList, merges);
        QFETCH(QString, text);
        QFETCH(QStringList, tokens);
        QStringList merged;
        // A merge line becomes its token by losing the blank between its halves, "he ll" to
        // "hell". U+0120 is another character and stays.
        for (const QString &merge : merges)
            merged.append(QString(merge).remove(QLatin1Char(' ')));
        QString error;
        // The order of the merge lines after the header is their rank, so the rows control it just
        // by the order of their lists.
        const std::optional<WhisperTokenizer> tokenizer =
            WhisperTokenizer::fromData(byteVocabulary(merged),
                                       ("#version: 0.2\n" + merges.join(QLatin1Char('\n'))).toUtf8(), noAddedTokens,
                                       &error);
        QVERIFY2(tokenizer, qPrintable(error));
        QStringList actual;
        // An id without a string would show as "?" in the comparison instead of ending the test.
        for (int id : tokenizer->encode(text))
            actual.append(tokenizer->tokenString(id).value_or(QStringLiteral("?")));
        QCOMPARE(actual, tokens);
    }

    void refusesMalformedFiles_data()
    {
        QTest::addColumn<QByteArray>("vocab");
        QTest::addColumn<QByteArray>("merges");
        QTest::addColumn<QByteArray>("added");
        QTest::addColumn<QStringList>("expected");
        const QByteArray vocab = byteVocabulary({QStringLiteral("he")});
        const QByteArray merges = "#version: 0.2\nh e\n";
        QTest::newRow("vocab.json is not JSON")
            << QByteArray("{\"a\": ") << merges << noAddedTokens
            << QStringList{QStringLiteral("vocab.json"), QStringLiteral("not valid JSON")};
        QTest::newRow("vocab.json is a list")
            << QByteArray("[1, 2]") << merges << noAddedTokens
            << QStringList{QStringLiteral("vocab.json"), QStringLiteral("not a JSON object")};
        // "!" is byte 33, so the replacement hits its entry and makes the id 33.5. The error must
        // name the token.
        QTest::newRow("an id that is not a whole number")
            << byteVocabulary({}).replace("\"!\":33", "\"!\":33.5") << QByteArray() << noAddedTokens
            << QStringList{QStringLiteral("vocab.json"), QStringLiteral("token !")};
        // "he" already has 256 as the first merged token. The message must name the file that
        // brings the clash, the id and both tokens.
        QTest::newRow("two tokens with one id")
            << vocab << merges << QByteArray("{\"<|x|>\": 256}")
            << QStringList{QStringLiteral("added_tokens.json"), QStringLiteral("id 256"), QStringLiteral("he"),
                           QStringLiteral("<|x|>")};
        QTest::newRow("a byte without a token")
            << QByteArray("{\"a\": 0}") << QByteArray() << noAddedTokens
            << QStringList{QStringLiteral("vocab.json"), QStringLiteral("no token for the byte")};
        QTest::newRow("a merge line with one token") << vocab << QByteArray("#version: 0.2\nh e\nhe\n") << noAddedTokens
                                                     << QStringList{QStringLiteral("merges.txt line 3")};
        // Both halves are known, but "hey" has no id, so the merge would have no token to give.
        QTest::newRow("a merge into a token the vocabulary lacks")
            << vocab << QByteArray("#version: 0.2\nh e\nhe y\n") << noAddedTokens
            << QStringList{QStringLiteral("merges.txt line 3"), QStringLiteral("hey")};
        QTest::newRow("added_tokens.json is not JSON")
            << vocab << merges << QByteArray("<|en|>")
            << QStringList{QStringLiteral("added_tokens.json"), QStringLiteral("not valid JSON")};
    }

    void refusesMalformedFiles()
    {
        QFETCH(QByteArray, vocab);
        QFETCH(QByteArray, merges);
        QFETCH(QByteArray, added);
        QFETCH(QStringList, expected);
        QString error;
        QVERIFY(!WhisperTokenizer::fromData(vocab, merges, added, &error));
        // Only these pieces are pinned, not the whole wording or their order. Both texts go in
        // through one arg() call, so a "%1" inside the error is not replaced again.
        for (const QString &piece : expected)
            QVERIFY2(error.contains(piece), qPrintable(QStringLiteral("\"%1\" lacks \"%2\"").arg(error, piece)));
    }

    void refusesAMissingFile()
    {
        QString error;
        QVERIFY(!WhisperTokenizer::load(QStringLiteral("/nonexistent/vocab.json"),
                                        QStringLiteral("/nonexistent/merges.txt"),
                                        QStringLiteral("/nonexistent/added_tokens.json"), &error));
        // All three files are missing; the message must be about vocab.json.
        QVERIFY2(error.startsWith(QStringLiteral("vocab.json cannot be read")), qPrintable(error));
    }
};

// Runs on QCoreApplication, so no display is needed. The moc file is included because the Q_OBJECT
// class lives in this source file.
QTEST_GUILESS_MAIN(TestWhisperTokenizer)
#include "test_whisper_tokenizer.moc"
