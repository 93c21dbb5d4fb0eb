// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The decoder's cepstral mean kept across restarts: the file's format and
// what is refused, its mode, and a new engine's decoder starting from what
// the last transcription saved.

#include "LibriVox.h"
#include "OddFiles.h"

#include "platform/pocketsphinx/CepstralMean.h"
#include "platform/pocketsphinx/PocketSphinxEngine.h"
#include "speech/AnalyzerInputStream.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <filesystem>
#include <limits>

using namespace tolka;
using namespace tolka::test;

namespace {

namespace fs = std::filesystem;

// Symbolic links are followed, so a link reports its target's permissions. A missing file gives
// fs::perms::unknown, which equals none of the modes the tests expect.
fs::perms mode(const QString &path)
{
    return fs::status(QFile::encodeName(path).toStdString()).permissions();
}

// A failed check in here returns from this helper alone: Qt Test records the failure, but the
// calling test runs on to its next check.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A WAV's samples (16 kHz mono 16-bit) as one analyzer's input.
void feedRecording(AnalyzerInputStream &input, const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    // The 8 bytes skipped are the "data" tag and the 32-bit chunk size after it. Everything from
    // there to the end of the file is taken as samples.
    bytes = bytes.mid(bytes.indexOf("data") + 8);
    constexpr int blockFrames = 2048;
    // Offsets and sizes count frames, and a mono 16-bit frame is 2 bytes, hence the halving here
    // and the doubling in the copy. 5000 frames, for example, go out as blocks of 2048, 2048 and
    // 904.
    for (qsizetype offset = 0; offset < bytes.size() / 2; offset += blockFrames) {
        const int frames = int(std::min<qsizetype>(blockFrames, bytes.size() / 2 - offset));
        PcmBuffer buffer(PocketSphinxEngine::analyzerFormat(), frames);
        buffer.setFrameLength(frames);
        std::memcpy(buffer.samples<qint16>(), bytes.constData() + offset * 2, size_t(frames) * 2);
        input.yield(std::move(buffer));
    }
    // Marks the end of the audio, so that analyze() can return once it has read the queued blocks.
    // nextDecoderStartsFromTheSavedMean() queues the whole recording before it calls analyze() on
    // the same thread, so yield() must not wait for a reader.
    input.finish();
}

// Two engines made with the same directory share the saved mean; the other decoder options keep
// their defaults.
std::unique_ptr<PocketSphinxEngine> makeEngine(const QString &adaptationDirectory)
{
    DecoderOptions options;
    options.adaptationDirectory = adaptationDirectory;
    return PocketSphinxEngine::makeDefault(options);
}

} // namespace

// The early tests call the read, write and naming functions alone on scratch paths. The last one
// goes the whole way: engine, saved file, new decoder. Qt Test runs each function ending in _data
// first and then the test of that name once per row.
class SpeechAdaptationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void savedMeanIsRead_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("three numbers") << QByteArrayLiteral("8.5 -0.25 1e-3\n") << true;
        // Any mix of spaces, tabs and newlines separates the numbers, also before the first and
        // after the last.
        QTest::newRow("spread over lines and tabs") << QByteArrayLiteral(" 8.5\t-0.25\n1e-3 ") << true;
        QTest::newRow("one number short") << QByteArrayLiteral("8.5 -0.25\n") << false;
        QTest::newRow("one number too many") << QByteArrayLiteral("8.5 -0.25 1 2\n") << false;
        QTest::newRow("not a number") << QByteArrayLiteral("8.5 x 1\n") << false;
        QTest::newRow("trailing garbage on a number") << QByteArrayLiteral("8.5 -0.25 1abc\n") << false;
        QTest::newRow("not a number value") << QByteArrayLiteral("8.5 nan 1\n") << false;
        QTest::newRow("infinite") << QByteArrayLiteral("8.5 inf 1\n") << false;
        // 1e39 is a valid double but exceeds the largest float, about 3.4e38, so a reader that
        // parsed doubles and narrowed them would end up with infinity.
        QTest::newRow("beyond a float") << QByteArrayLiteral("8.5 1e39 1\n") << false;
        QTest::newRow("empty") << QByteArray() << false;
        // The length is passed explicitly because the bytes start with a zero, at which a plain C
        // string would end and leave this row the same as the empty one.
        QTest::newRow("binary") << QByteArray("\x00\x01\x02", 3) << false;
        // One unbroken run of 100000 digits: a single number where three are wanted, and one far
        // outside a float's range.
        QTest::newRow("huge") << QByteArray(100000, '1') << false;
    }

    void savedMeanIsRead()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, accepted);
        QTemporaryDir directory;
        const QString path = directory.filePath(QStringLiteral("mean"));
        writeFile(path, contents);
        const auto mean = readCepstralMean(path, 3);
        // Returns from the test on a mismatch, so the dereference below is reached only when there
        // is a mean. The vectors are then compared exactly, with no tolerance.
        QCOMPARE(mean.has_value(), accepted);
        if (accepted)
            QCOMPARE(*mean, (std::vector<float>{8.5f, -0.25f, 1e-3f}));
    }

    void anOddFileInTheMeansPlaceIsNeitherWaitedForNorReplaced_data()
    {
        // The OddFile enum travels as an int and is cast back in the test.
        QTest::addColumn<int>("kind");
        // Whether a write may replace it: only a regular file is ours to.
        QTest::addColumn<bool>("replaceable");
        QTest::newRow("a FIFO nobody writes to") << int(OddFile::Fifo) << false;
        QTest::newRow("a link to /dev/zero") << int(OddFile::LinkToDevZero) << false;
        QTest::newRow("a link to itself") << int(OddFile::LinkLoop) << false;
        QTest::newRow("a huge regular file") << int(OddFile::Oversized) << true;
        QTest::newRow("not text") << int(OddFile::NotUtf8) << true;
    }

    void anOddFileInTheMeansPlaceIsNeitherWaitedForNorReplaced()
    {
        QFETCH(int, kind);
        QFETCH(bool, replaceable);
        QTemporaryDir directory;
        const QString path = directory.filePath(QStringLiteral("mean"));
        QVERIFY(makeOddFile(path, OddFile(kind)));
        // There are two levels of result: an empty one means the call did not finish in time,
        // while the pair inside says whether a mean was found and why not. The lambda captures the
        // path by value and returns its results by value, so a call that is still blocked refers
        // to none of this function's locals.
        const auto read = finishesWithin<std::pair<bool, QString>>([path] {
            QString problem;
            const bool found = readCepstralMean(path, 3, &problem).has_value();
            return std::pair{found, problem};
        });
        QVERIFY2(read, "reading the mean blocked");
        QVERIFY(!read->first);
        QVERIFY2(!read->second.isEmpty(), "no reason given");

        const auto written = finishesWithin<std::pair<bool, QString>>([path] {
            QString error;
            const bool ok = writeCepstralMean(path, {1.0f, 2.0f, 3.0f}, &error);
            return std::pair{ok, error};
        });
        QVERIFY2(written, "writing the mean blocked");
        QCOMPARE(written->first, replaceable);
        if (replaceable) {
            // Reading the three new numbers back shows that the odd contents were replaced as a
            // whole, not written over in part.
            QCOMPARE(readCepstralMean(path, 3), (std::vector<float>{1.0f, 2.0f, 3.0f}));
        } else {
            // A link to itself cannot be resolved, and the system's own message for that speaks of
            // symbolic links, so either wording is accepted.
            QVERIFY2(written->second.contains(QLatin1String("is not a regular file"))
                         || written->second.contains(QLatin1String("symbolic links")),
                     qPrintable(written->second));
            // What was there stays.
            QCOMPARE(QFileInfo(path).isSymLink(), kind != int(OddFile::Fifo));
        }
    }

    void missingFileIsNoMean()
    {
        QTemporaryDir directory;
        QVERIFY(!readCepstralMean(directory.filePath(QStringLiteral("none")), 13));
    }

    void writtenMeanReadsBackExactlyAndPrivately()
    {
        QTemporaryDir directory;
        // Neither state nor state/tolka exists yet, so the write has to create both.
        const QString path = directory.filePath(QStringLiteral("state/tolka/mean"));
        // Values that show up lost digits: a float needs up to nine significant digits to survive
        // as text. With six, the maximum, about 3.4028235e38, would be saved as 3.40282e38 and
        // read back as another number.
        const std::vector<float> mean{8.123456789f, -1.0f / 3.0f, 0.0f, 1e-30f, std::numeric_limits<float>::max()};
        QString error;
        QVERIFY2(writeCepstralMean(path, mean, &error), qPrintable(error));
        QCOMPARE(readCepstralMean(path, int(mean.size())), mean);
        QCOMPARE(mode(path), fs::perms::owner_read | fs::perms::owner_write);
        QCOMPARE(mode(QFileInfo(path).absolutePath()), fs::perms::owner_all);
        // Replacing it leaves no temporary file behind.
        QVERIFY(writeCepstralMean(path, {1.0f, 2.0f}));
        // Two numbers replace five. The reader insists on the exact count, so any remainder of the
        // longer file would make this fail.
        QCOMPARE(readCepstralMean(path, 2), (std::vector<float>{1.0f, 2.0f}));
        // QDir::Hidden is needed for the count to include a temporary file whose name starts with
        // a dot.
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    void unwritableDirectoryFailsAndKeepsNothing()
    {
        QTemporaryDir directory;
        // A regular file where a directory is needed stops the write for any user. Removing write
        // permission would not do, since root is not bound by it.
        const QString blocker = directory.filePath(QStringLiteral("file"));
        writeFile(blocker, "x");
        QString error;
        QVERIFY(!writeCepstralMean(blocker + QStringLiteral("/mean"), {1.0f}, &error));
        QVERIFY(!error.isEmpty());
    }

    void oneFilePerAcousticModel()
    {
        const QString a = cepstralMeanFile(QStringLiteral("/state"), QStringLiteral("/usr/share/model/en-us/en-us"));
        // Both model paths end in en-us, so the last component alone cannot tell the files apart;
        // the rest of the path has to count too.
        const QString b = cepstralMeanFile(QStringLiteral("/state"), QStringLiteral("/home/u/models/en-us"));
        QVERIFY(a != b);
        // A trailing slash names the same model and must lead to the same file, or its saved mean
        // would not be found again.
        QCOMPARE(a, cepstralMeanFile(QStringLiteral("/state"), QStringLiteral("/usr/share/model/en-us/en-us/")));
        QVERIFY2(QFileInfo(a).fileName().startsWith(QStringLiteral("cepstral-mean-en-us-")), qPrintable(a));
        QCOMPARE(QFileInfo(a).absolutePath(), QStringLiteral("/state"));
    }

    void nextDecoderStartsFromTheSavedMean()
    {
        QVERIFY2(QDir(englishModelDirectory).exists(), "the English model is missing: install pocketsphinx-en-us");
        const auto recordings = libriVoxRecordings();
        QVERIFY2(!recordings.isEmpty(), "the LibriVox recordings are missing: install pocketsphinx-testdata");
        QTemporaryDir stateHome;
        const QString state = stateHome.filePath(QStringLiteral("tolka"));

        std::vector<float> initial, adapted;
        {
            auto engine = makeEngine(state);
            auto analyzer = engine->makeAnalyzer(QStringLiteral("en-US"));
            AnalyzerInputStream input;
            feedRecording(input, recordings[0].path);
            analyzer->analyze(input, [](TranscriptSnapshot) {});
            // The save may still be under way when analyze() returns. Without this wait the
            // directory could be listed before the file is there.
            PocketSphinxDecoder::waitForSavedAdaptation();
        }
        const QStringList saved = QDir(state).entryList(QDir::Files);
        QCOMPARE(saved.size(), 1);
        const QString file = QDir(state).filePath(saved.first());
        QCOMPARE(mode(file), fs::perms::owner_read | fs::perms::owner_write);

        const auto files = PocketSphinxModelFiles::find(englishModelDirectory);
        QVERIFY(files);
        {
            // With default options no adaptation directory is set, so this decoder's mean is the
            // model's own, the baseline for the comparisons below.
            PocketSphinxDecoder cold(*files, DecoderOptions{});
            QVERIFY(!cold.startedFromSavedAdaptation());
            initial = cold.cepstralMean();
        }
        DecoderOptions restarted;
        restarted.adaptationDirectory = state;
        {
            PocketSphinxDecoder decoder(*files, restarted);
            QVERIFY(decoder.startedFromSavedAdaptation());
            adapted = decoder.cepstralMean();
        }
        // The number of values to expect comes from the model's own mean, so the test holds for
        // whatever length the model uses.
        QCOMPARE(readCepstralMean(file, int(initial.size())), adapted);
        // The recording moved the mean away from the model's initial guess.
        QVERIFY(adapted != initial);

        // A FIFO in the file's place: the decoder neither waits for a writer
        // nor fails, and starts from the model's own mean.
        QVERIFY(QFile::remove(file));
        QVERIFY(makeOddFile(file, OddFile::Fifo));
        const auto fromFifo = finishesWithin<std::vector<float>>([files = *files, restarted] {
            PocketSphinxDecoder decoder(files, restarted);
            // An empty vector stands for a decoder that did take a saved mean; it differs from
            // initial, so the comparison below fails in that case.
            return decoder.startedFromSavedAdaptation() ? std::vector<float>{} : decoder.cepstralMean();
        });
        QVERIFY2(fromFifo, "the decoder blocked on the FIFO");
        QCOMPARE(*fromFifo, initial);
        // The FIFO has to go before writeFile() runs, because opening a FIFO for writing waits for
        // a reader.
        QVERIFY(QFile::remove(file));

        // A damaged file is ignored: the decoder starts from the model's own.
        writeFile(file, "8.0 nan\n");
        PocketSphinxDecoder damaged(*files, restarted);
        QVERIFY(!damaged.startedFromSavedAdaptation());
        QCOMPARE(damaged.cepstralMean(), initial);
    }
};

QTEST_GUILESS_MAIN(SpeechAdaptationTest)
#include "test_speech_adaptation.moc"
