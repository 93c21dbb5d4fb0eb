// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The live transcript of a recognizer that decodes whole segments: when it
// decodes, where it cuts, and that every word is in the text exactly once.
//
// The audio is made of "words": bursts of a square wave whose amplitude
// names the word (0.1 + 0.01 k is word k), apart by quiet. The fake
// recognizer hears each loud run in the samples it is given as its word, so
// a word cut in two at a segment boundary would show up twice, and a word
// left out of every segment would be missing.

#include "speech/SegmentedTranscript.h"

#include <QTest>

#include <cmath>

using namespace tolka;
using namespace std::chrono_literals;

namespace {

constexpr int rate = 16000;

struct Piece {
    int word; // -1: quiet
    double seconds;
};

std::vector<float> audioOf(const QList<Piece> &pieces)
{
    std::vector<float> samples;
    for (const Piece &piece : pieces) {
        const int count = int(piece.seconds * rate);
        for (int i = 0; i < count; ++i) {
            const float amplitude = piece.word < 0 ? 0.0f : 0.1f + 0.01f * float(piece.word);
            samples.push_back(i % 2 ? amplitude : -amplitude);
        }
    }
    return samples;
}

// Names the words in the samples, in order.
QString hear(const float *samples, std::size_t count)
{
    QStringList words;
    int current = -1;
    for (std::size_t i = 0; i < count; ++i) {
        const float level = std::fabs(samples[i]);
        const int word = level < 0.05f ? -1 : int(std::lround((level - 0.1f) / 0.01f));
        if (word != current && word >= 0)
            words << QStringLiteral("w%1").arg(word);
        current = word;
    }
    return words.join(QLatin1Char(' '));
}

struct Run {
    QString text;
    QStringList snapshots;
    int decodes = 0;
    std::size_t longestDecode = 0;
    std::size_t mostHeld = 0;
};

Run transcribe(const std::vector<float> &audio, SegmentedTranscript::Options options, std::size_t block = 2048,
               bool queued = false)
{
    Run run;
    SegmentedTranscript transcript(options, [&run](const float *samples, std::size_t count, const QString &) {
        ++run.decodes;
        run.longestDecode = std::max(run.longestDecode, count);
        return hear(samples, count);
    });
    for (std::size_t offset = 0; offset < audio.size(); offset += block) {
        const std::size_t count = std::min(block, audio.size() - offset);
        if (const auto snapshot = transcript.append(audio.data() + offset, count, queued))
            run.snapshots << snapshot->text();
        run.mostHeld = std::max(run.mostHeld, transcript.openSamples());
    }
    run.text = transcript.finish().text();
    return run;
}

QString wordsUpTo(int last)
{
    QStringList words;
    for (int k = 0; k <= last; ++k)
        words << QStringLiteral("w%1").arg(k);
    return words.join(QLatin1Char(' '));
}

} // namespace

Q_DECLARE_METATYPE(QList<Piece>)

class SegmentedTranscriptTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyWordOnceInOrder_data()
    {
        QTest::addColumn<QList<Piece>>("pieces");
        QTest::addColumn<QString>("text");

        QTest::newRow("words apart by pauses: a segment each")
            << QList<Piece>{{-1, 0.5}, {0, 0.4}, {-1, 1.2}, {1, 0.4}, {-1, 1.2}, {2, 0.4}, {-1, 0.3}} << wordsUpTo(2);
        QTest::newRow("the last word, with no pause before the end")
            << QList<Piece>{{0, 0.4}, {-1, 1.0}, {1, 0.6}} << wordsUpTo(1);
        QList<Piece> unbroken;
        for (int k = 0; k < 90; ++k)
            unbroken << Piece{k, 0.55} << Piece{-1, 0.12};
        QTest::newRow("60 s of speech without a pause: cut between words, none lost or doubled")
            << unbroken << wordsUpTo(89);
        QTest::newRow("silence gives no text") << QList<Piece>{{-1, 5.0}} << QString();
        QTest::newRow("a click shorter than speech gives no text")
            << QList<Piece>{{-1, 1.0}, {3, 0.04}, {-1, 2.0}} << QString();
    }

    void everyWordOnceInOrder()
    {
        QFETCH(QList<Piece>, pieces);
        const Run run = transcribe(audioOf(pieces), {});
        QTEST(run.text, "text");
        // No pass ever decodes more than the model's window.
        QVERIFY(run.longestDecode <= std::size_t(28 * rate));
    }

    void silenceIsNeverDecoded()
    {
        const Run run = transcribe(audioOf({{-1, 40.0}}), {});
        QCOMPARE(run.decodes, 0);
        QVERIFY(run.mostHeld <= std::size_t(4 * rate));
    }

    void tentativeTextIsRevisedThenCommitted()
    {
        const Run run = transcribe(audioOf({{0, 0.6}, {1, 0.6}, {-1, 1.0}, {2, 0.6}}), {});
        // While the first segment is open its text grows as more is heard;
        // once committed, the next segment's words follow it.
        QVERIFY2(run.snapshots.contains(QStringLiteral("w0")), qPrintable(run.snapshots.join(" | ")));
        QVERIFY2(run.snapshots.contains(QStringLiteral("w0 w1")), qPrintable(run.snapshots.join(" | ")));
        QCOMPARE(run.snapshots.last(), QStringLiteral("w0 w1 w2"));
        QCOMPARE(run.text, QStringLiteral("w0 w1 w2"));
    }

    void aRecognizerBehindRunsNoTentativePass()
    {
        // With more input already waiting, only the commits decode: once at
        // the pause, once at the end.
        const Run run = transcribe(audioOf({{0, 1.0}, {-1, 1.0}, {1, 1.0}}), {}, 2048, true);
        QCOMPARE(run.decodes, 2);
        QCOMPARE(run.text, QStringLiteral("w0 w1"));
    }

    void tenMinutesKeepEachPassAndTheMemoryBounded()
    {
        QList<Piece> talk;
        for (int k = 0; k < 600; ++k)
            talk << Piece{k % 40, 0.5} << Piece{-1, k % 7 == 0 ? 1.0 : 0.12};
        const Run run = transcribe(audioOf(talk), {});
        QVERIFY(run.mostHeld <= std::size_t(28 * rate));
        QVERIFY(run.longestDecode <= std::size_t(28 * rate));
        QCOMPARE(run.text.split(QLatin1Char(' ')).size(), 600);
    }
};

QTEST_GUILESS_MAIN(SegmentedTranscriptTest)
#include "test_segmented_transcript.moc"
