// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The dictionary cut down to the language model's words and the user's:
// which lines stay, the cached copy and when it is made again, and the same
// transcript as with the whole dictionary.

#include "LibriVox.h"

#include "platform/pocketsphinx/LimitedDictionary.h"
#include "platform/pocketsphinx/PocketSphinxEngine.h"
#include "speech/AnalyzerInputStream.h"
#include "platform/xdg/XdgPaths.h"

#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

using namespace tolka;
using namespace tolka::test;

namespace {

// Tests the shortened dictionary at three levels: limitDictionary on bytes in memory,
// limitedDictionaryFile with its cache on disk, and the decoder that picks a dictionary to load.
// The first two work on the small model and dictionary defined here, written to temporary
// directories where a file is needed. The last needs the installed English model and recordings,
// and runs the same audio through transcribe with both kinds of options.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that cannot be opened reads as empty. The callers compare with text that is not empty, so
// a missing copy still fails their checks.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A language model of three words, in the ARPA text format.
const QByteArray threeWordModel =
    "\\data\\\nngram 1=5\n\n\\1-grams:\n-1.0 <s> -0.3\n-1.0 </s> -0.3\n"
    "-0.5 hello -0.3\n-0.5 world -0.3\n-0.5 read -0.3\n\n\\end\\\n";

// The words kubernetes, new, york and other are not in threeWordModel, so they stay only when a
// user word asks for them. The alternates "hello(2)" and "read(2)" have to share the fate of their
// base word.
const QByteArray dictionary =
    "hello HH AH L OW\nhello(2) HH EH L OW\nworld W ER L D\nread R IY D\n"
    "read(2) R EH D\nkubernetes K UW B ER N EH T IY Z\nnew N UW\nyork Y AO R K\n"
    "other AH DH ER\n";

// Queues the whole recording and finishes the input before analyze starts, so no second thread has
// to feed it. Each snapshot overwrites the last, which leaves the committed text of the final one
// as the result.
QString transcribe(const DecoderOptions &options, const QString &path)
{
    auto engine = PocketSphinxEngine::makeDefault(options);
    auto analyzer = engine->makeAnalyzer(QStringLiteral("en-US"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read ") + path;
    QByteArray bytes = file.readAll();
    // Samples start after the WAV chunk's four-byte "data" tag and its four-byte length. In a
    // plain 44-byte header the tag is at 36, and 36 + 8 = 44.
    bytes = bytes.mid(bytes.indexOf("data") + 8);
    AnalyzerInputStream input;
    // The offset counts 16-bit samples, not bytes, hence the halved size here and the doubled
    // offset in the copy. A recording of 5000 samples goes out as 2048, 2048 and 904.
    for (qsizetype offset = 0; offset < bytes.size() / 2; offset += 2048) {
        const int frames = int(std::min<qsizetype>(2048, bytes.size() / 2 - offset));
        PcmBuffer buffer(PocketSphinxEngine::analyzerFormat(), frames);
        buffer.setFrameLength(frames);
        std::memcpy(buffer.samples<qint16>(), bytes.constData() + offset * 2, size_t(frames) * 2);
        input.yield(std::move(buffer));
    }
    input.finish();
    QString finals;
    analyzer->analyze(input, [&](TranscriptSnapshot snapshot) { finals = snapshot.committed; });
    return finals;
}

} // namespace

// The slots go from the pure line filter to the file cache to real decoding, so the first one that
// fails tells at which level the fault lies.
class LimitedDictionaryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void linesKept_data()
    {
        // QFETCH looks columns up by name, so these names and types must match the variables in
        // linesKept.
        QTest::addColumn<QByteArray>("dictionary");
        QTest::addColumn<QStringList>("userWords");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("words the model knows, with their alternates")
            << dictionary << QStringList() << QByteArray("hello HH AH L OW\nhello(2) HH EH L OW\nworld W ER L D\n");
        // The user's capital K has to match the lower-case line in the dictionary, and the line is
        // kept in the dictionary's own spelling.
        QTest::newRow("a user word the model does not know, in any case")
            << dictionary << QStringList{QStringLiteral("Kubernetes")}
            << QByteArray(
                   "hello HH AH L OW\nhello(2) HH EH L OW\nworld W ER L D\n"
                   "kubernetes K UW B ER N EH T IY Z\n");
        // The extra spaces at both ends and in the middle must not produce empty words.
        QTest::newRow("a user entry of several words keeps each")
            << dictionary << QStringList{QStringLiteral(" New  York ")}
            << QByteArray("hello HH AH L OW\nhello(2) HH EH L OW\nworld W ER L D\nnew N UW\nyork Y AO R K\n");
        QTest::newRow("a user word the dictionary lacks adds nothing")
            << dictionary << QStringList{QStringLiteral("zyzzyva")}
            << QByteArray("hello HH AH L OW\nhello(2) HH EH L OW\nworld W ER L D\n");
        // The tab after the word is kept, the carriage return is dropped, and the last line gains
        // the newline it lacked. The word "hello" inside the two comment lines does not save them.
        QTest::newRow("comments, blank lines, tabs and CRLF")
            << QByteArray("## comment hello\n;; hello\n\n  \nhello\tHH AH L OW\r\nworld W ER L D") << QStringList()
            << QByteArray("hello\tHH AH L OW\nworld W ER L D\n");
        // As the library reads it: whatever ends in parentheses after the
        // first character is an alternate.
        QTest::newRow("parentheses") << QByteArray("(hello) HH AH L OW\nhello() HH\nworld(x) W\n") << QStringList()
                                     << QByteArray("hello() HH\nworld(x) W\n");
        QTest::newRow("no words at all") << QByteArray() << QStringList() << QByteArray();
    }

    void linesKept()
    {
        QFETCH(QByteArray, dictionary);
        QFETCH(QStringList, userWords);
        QFETCH(QByteArray, expected);
        // "read" is left out here although the dictionary has it, so both of its lines must go.
        // The sentence markers have no dictionary line and add nothing.
        const QSet<QByteArray> vocabulary{"<s>", "</s>", "hello", "world"};
        QCOMPARE(limitDictionary(dictionary, vocabulary, userWords), expected);
    }

    void vocabularyFromTheLanguageModel()
    {
        QTemporaryDir directory;
        const QString model = directory.filePath(QStringLiteral("three.lm"));
        writeFile(model, threeWordModel);
        // The sentence markers are unigrams of the model too, so the set has five members for
        // three real words.
        QCOMPARE(languageModelVocabulary(model), (QSet<QByteArray>{"<s>", "</s>", "hello", "world", "read"}));
        QVERIFY(!languageModelVocabulary(directory.filePath(QStringLiteral("missing.lm"))));
        const QString damaged = directory.filePath(QStringLiteral("damaged.lm"));
        writeFile(damaged, "not a language model\n");
        QVERIFY(!languageModelVocabulary(damaged));
    }

    void cachedCopyFollowsItsSources()
    {
        QTemporaryDir directory;
        const QString model = directory.filePath(QStringLiteral("three.lm"));
        const QString dict = directory.filePath(QStringLiteral("words.dict"));
        // Neither level of this path exists yet; the first call has to create both.
        const QString cache = directory.filePath(QStringLiteral("cache/dictionaries"));
        writeFile(model, threeWordModel);
        writeFile(dict, dictionary);

        QString error;
        const auto first = limitedDictionaryFile(dict, model, {}, cache, &error);
        QVERIFY2(first, qPrintable(error));
        QCOMPARE(readFile(*first),
                 QByteArray("hello HH AH L OW\nhello(2) HH EH L OW\nworld W ER L D\nread R IY D\n"
                            "read(2) R EH D\n"));
        // Unchanged sources: the same file, not written again.
        const QDateTime written = QFileInfo(*first).lastModified();
        // Without the pause, a second write could get the same modification time as the first and
        // pass the check below unnoticed.
        QTest::qWait(20);
        QCOMPARE(limitedDictionaryFile(dict, model, {}, cache), first);
        QCOMPARE(QFileInfo(*first).lastModified(), written);

        // Other user words: another copy, and the old one goes.
        const auto withUserWord = limitedDictionaryFile(dict, model, {QStringLiteral("Other")}, cache);
        // The path itself changes with the user words, so a copy made for other words cannot be
        // mistaken for this one.
        QVERIFY(withUserWord && *withUserWord != *first);
        QVERIFY(readFile(*withUserWord).endsWith("other AH DH ER\n"));
        // The copy reveals the user's own words, and the exact comparison fails if group or others
        // get any access.
        QCOMPARE(std::filesystem::status(withUserWord->toStdString()).permissions(),
                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        QVERIFY(!QFileInfo::exists(*first));

        // A changed dictionary is read again.
        QTest::qWait(20);
        // The new text has no line for hello, read or other, so one line is all that can remain.
        // The model and the user words stay as they were, which leaves the dictionary as the sole
        // reason for a new copy.
        writeFile(dict, "world W ER L D\n");
        const auto changed = limitedDictionaryFile(dict, model, {QStringLiteral("Other")}, cache);
        QVERIFY(changed && *changed != *withUserWord);
        QCOMPARE(readFile(*changed), QByteArray("world W ER L D\n"));
        // Hidden files count as well, so a temporary file left behind would fail this just as an
        // old copy would.
        QCOMPARE(QDir(cache).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    void unusableSourcesGiveNoCopy()
    {
        QTemporaryDir directory;
        const QString model = directory.filePath(QStringLiteral("three.lm"));
        const QString dict = directory.filePath(QStringLiteral("words.dict"));
        writeFile(model, threeWordModel);
        writeFile(dict, dictionary);
        QString error;
        // The model path is the one that does not exist here; in the next call it is the
        // dictionary. The error argument is optional, and the later calls do without it.
        QVERIFY(!limitedDictionaryFile(dict, directory.filePath(QStringLiteral("none.lm")), {},
                                       directory.filePath(QStringLiteral("cache")), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!limitedDictionaryFile(directory.filePath(QStringLiteral("none.dict")), model, {},
                                       directory.filePath(QStringLiteral("cache"))));
        // A cache that cannot be created.
        QVERIFY(!limitedDictionaryFile(dict, model, {}, dict + QStringLiteral("/cache")));
    }

    void sameTranscriptAsTheWholeDictionary()
    {
        // A missing package fails the test instead of skipping it, so a run without the data
        // cannot look like a pass.
        QVERIFY2(QDir(englishModelDirectory).exists(), "the English model is missing: install pocketsphinx-en-us");
        const auto recordings = libriVoxRecordings();
        QVERIFY2(recordings.size() == 5, "the LibriVox recordings are missing: install pocketsphinx-testdata");
        DecoderOptions whole;
        whole.limitDictionary = false;
        DecoderOptions limited;
        // limitDictionary keeps its default here. The cache path check below is what shows that
        // the default is on.
        limited.userWords = {QStringLiteral("Kubernetes")};
        const auto files = PocketSphinxModelFiles::find(englishModelDirectory);
        QVERIFY(files);
        // The comparison means something only if the copy is used.
        QVERIFY(PocketSphinxDecoder(*files, limited).dictionary().startsWith(xdgCacheHome() + QLatin1Char('/')));
        QCOMPARE(PocketSphinxDecoder(*files, whole).dictionary(), files->dictionary);
        // The check for exactly five recordings above keeps index 4 within the list.
        for (const int index : {1, 4}) {
            const QString expected = transcribe(whole, recordings[index].path);
            // Two empty transcripts would be equal and prove nothing.
            QVERIFY(!expected.isEmpty());
            QCOMPARE(transcribe(limited, recordings[index].path), expected);
        }
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(LimitedDictionaryTest)
#include "test_limited_dictionary.moc"
