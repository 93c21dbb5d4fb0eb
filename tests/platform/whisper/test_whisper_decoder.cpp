// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Dictation with whisper-tiny: Debian's LibriVox recordings within a word
// error bound, shortened and full; the reference's greedy tokens exactly;
// silence, hiss and noise giving no text; the dictionary prompt spelling a
// name the model otherwise mishears; the seeded fallback repeating itself.
// And the pure parts of the guards (the loop cut, the compression ratio, the
// frame levels) on tables of their own.

#include "E2eSupport.h"
#include "WhisperTinyFolder.h"

#include "platform/whisper/WhisperDecoder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <limits>
#include <memory>
#include <random>

using namespace tolka::whisper;
using namespace tolka::test;

// Runs the Whisper decoder over recordings and synthetic signals and compares text, token ids,
// scores and silence verdicts with known values. The model and decoder are built once, before the
// first test, and the decoding tests share them, so a test also depends on earlier dictations
// leaving no state behind. The helpers produce mono float samples at 16 kHz, the form the member
// function transcribe() hands to the decoder. Tests that compare exact tokens fix the encoder
// window and turn the temperature fallback off first, because either could change the result.
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(std::vector<float>)
Q_DECLARE_METATYPE(tolka::whisper::Silence)

namespace {

// The tests append a file name directly to this path, so it has to keep its trailing slash.
const QString librivox = QStringLiteral("/usr/share/pocketsphinx/test/data/librivox/");

std::vector<float> readRecording(const QString &path)
{
    const QByteArray pcm = wavSamples(path);
    // Two bytes make one sample, so an odd trailing byte is dropped by the integer division
    // instead of being read past the end.
    std::vector<float> samples(std::size_t(pcm.size() / 2));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(qFromLittleEndian<qint16>(pcm.constData() + 2 * i)) / 32768.0f;
    return samples;
}

// Resolves a path inside the source tree through TOLKA_SOURCE_DIR. With the variable unset the
// result starts at the file system root, so the fixtures are not found.
QString sourceFile(const QString &path)
{
    return qEnvironmentVariable("TOLKA_SOURCE_DIR") + QLatin1Char('/') + path;
}

// Joins token runs in order, so a table row can show its lead-in and its loop separately: {{5},
// repeated({7}, 12)} gives 13 tokens, a 5 followed by twelve 7s.
std::vector<int> sequence(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> out;
    for (const auto &piece : parts)
        for (int token : piece)
            out.push_back(token);
    return out;
}

std::vector<int> repeated(const std::vector<int> &gram, int times)
{
    std::vector<int> out;
    for (int i = 0; i < times; ++i)
        for (int token : gram)
            out.push_back(token);
    return out;
}

// Seeded white noise at an RMS level in dB below full scale.
std::vector<float> noise(double seconds, double dbfs, unsigned seed)
{
    std::mt19937 generator(seed);
    // The mean is zero, so the standard deviation equals the RMS level: -12 dB gives about 0.25
    // and -35 dB about 0.018. Nothing clamps the samples to the range -1 to 1.
    std::normal_distribution<float> gaussian(0.0f, float(std::pow(10.0, dbfs / 20.0)));
    std::vector<float> out(std::size_t(seconds * 16000));
    for (float &v : out)
        v = gaussian(generator);
    return out;
}

// A sine starting at phase zero. Its RMS is the amplitude divided by the square root of two, which
// the expected levels in frameLevels_data() rely on.
std::vector<float> tone(double seconds, double hertz, float amplitude)
{
    std::vector<float> out(std::size_t(seconds * 16000));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = amplitude * float(std::sin(2.0 * M_PI * hertz * double(i) / 16000.0));
    return out;
}

// Loud 50 ms bursts of noise, 450 ms apart: they pass the energy gate, as
// they come and go, but they are not speech.
std::vector<float> bursts()
{
    std::vector<float> out(std::size_t(3 * 16000), 0.0f);
    const std::vector<float> burst = noise(0.05, -12.0, 7);
    // The step is measured from start to start: 7200 samples are 450 ms, of which the burst fills
    // 800 and digital silence the other 6400. Three seconds hold seven bursts, the last starting
    // at sample 43200; the loop condition keeps the copy inside the buffer.
    for (std::size_t start = 0; start + burst.size() <= out.size(); start += 7200)
        std::copy(burst.begin(), burst.end(), out.begin() + std::ptrdiff_t(start));
    return out;
}

} // namespace

// Needs the whisper-tiny folder even for the pure table tests, as initTestCase() runs before all
// of them and Qt Test runs no test function once it has failed.
class TestWhisperDecoder : public QObject {
    Q_OBJECT

    std::unique_ptr<WhisperModel> m_model;
    // Declared after the model it is built from, so it is destroyed before the model.
    std::unique_ptr<WhisperDecoder> m_decoder;

    // Passes a pointer and a length, so an empty vector reaches the decoder as zero samples, a
    // case noText() covers.
    Transcript transcribe(const std::vector<float> &samples, const DecodeOptions &options = {})
    {
        return m_decoder->transcribe(samples.data(), samples.size(), options);
    }

private Q_SLOTS:
    void initTestCase()
    {
        TOLKA_REQUIRE_WHISPER_TINY(folder);
        QString error;
        m_model = WhisperModel::load(folder, &error);
        QVERIFY2(m_model, qPrintable(error));
        m_decoder = std::make_unique<WhisperDecoder>(*m_model);
    }

    // Loops and what only looks like one.
    void repetitionCut_data()
    {
        // The expected value is the number of leading tokens to keep. A cut loop keeps its first
        // round, so a lead-in of one token and a looping pair would keep three.
        QTest::addColumn<std::vector<int>>("tokens");
        QTest::addColumn<int>("kept");
        const std::vector<int> sentence{10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
        QTest::newRow("nothing") << std::vector<int>{} << 0;
        QTest::newRow("no repeat") << sentence << 10;
        QTest::newRow("a word said three times is speech") << std::vector<int>{5, 7, 7, 7} << 4;
        // This row and the next fix the limit for a single token: twelve in a row are cut to one,
        // eleven are kept whole. The pair said six times and the four tokens said three times also
        // cover twelve tokens in all.
        QTest::newRow("one token 12 times: a loop") << sequence({{5}, repeated({7}, 12)}) << 2;
        QTest::newRow("one token 11 times is not yet") << sequence({{5}, repeated({7}, 11)}) << 12;
        QTest::newRow("a pair six times") << sequence({{1, 2}, repeated({8, 9}, 6)}) << 4;
        QTest::newRow("four tokens three times") << sequence({{1}, repeated({3, 4, 5, 6}, 3)}) << 5;
        QTest::newRow("a short phrase twice is speech") << sequence({repeated({3, 4, 5}, 2)}) << 6;
        QTest::newRow("the utterance a second time") << repeated(sentence, 2) << 10;
        // Only a loop that reaches the end of the tokens is cut. The single 1 after the six pairs
        // makes all 13 tokens stay.
        QTest::newRow("a loop that stopped is left alone") << sequence({repeated({8, 9}, 6), {1}}) << 13;
        // The first eight tokens of the sentence, enough to count as the utterance starting over;
        // the seven below are one too few. So 10 + 8 tokens are cut to 10, while 10 + 7 stay 17.
        const std::vector<int> opening(sentence.begin(), sentence.begin() + 8);
        const std::vector<int> shorter(sentence.begin(), sentence.begin() + 7);
        QTest::newRow("the utterance starting over, cut at its eighth token") << sequence({sentence, opening}) << 10;
        QTest::newRow("seven tokens of a restart are not yet one") << sequence({sentence, shorter}) << 17;
        QTest::newRow("a restart after more words") << sequence({sentence, {99}, opening}) << 11;
        // A restart has to match the beginning of the utterance. These eight tokens start at the
        // second one, so all 10 + 1 + 8 = 19 are kept.
        QTest::newRow("eight tokens from the middle said again are speech")
            << sequence({sentence, {99}, std::vector<int>(sentence.begin() + 1, sentence.begin() + 9)}) << 19;
    }
    void repetitionCut()
    {
        QFETCH(std::vector<int>, tokens);
        QFETCH(int, kept);
        QCOMPARE(int(tolka::whisper::repetitionCut(tokens)), kept);
    }

    void compressionRatio_data()
    {
        // The ratio is checked against a range, as its exact value depends on the compressor. Both
        // non-empty rows meet at 2.4: ordinary text must not exceed it and looping text must not
        // fall below it. Empty text must give exactly 0, which rules out a division by zero.
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::newRow("empty") << QString() << 0.0 << 0.0;
        QTest::newRow("a sentence") << QStringLiteral("He was not an ill-disposed young man.") << 0.5 << 2.4;
        QTest::newRow("a loop") << QStringLiteral("Thank you. ").repeated(20) << 2.4 << 100.0;
    }
    void compressionRatio()
    {
        QFETCH(QString, text);
        QFETCH(double, low);
        QFETCH(double, high);
        const double ratio = tolka::whisper::compressionRatio(text);
        QVERIFY2(ratio >= low && ratio <= high, qPrintable(QString::number(ratio)));
    }

    void frameLevels_data()
    {
        QTest::addColumn<std::vector<float>>("samples");
        QTest::addColumn<double>("loudest");
        QTest::addColumn<double>("quiet");
        // The sign flips every 8 samples, so the wave has no DC part and an RMS of 1.0, which is 0
        // dB. It fixes the reference point of the scale.
        QTest::newRow("a full-scale square wave") << [] {
            std::vector<float> s(1600);
            for (std::size_t i = 0; i < s.size(); ++i)
                s[i] = (i / 8) % 2 ? 1.0f : -1.0f;
            return s;
        }() << 0.0 << 0.0;
        // A constant 0.25 has to come out as silence, which holds only if a frame's mean is
        // removed before its level is taken. The value is exact in binary, so no rounding residue
        // turns minus infinity into a very low finite level.
        QTest::newRow("a DC offset is not sound")
            << std::vector<float>(1600, 0.25f) << -std::numeric_limits<double>::infinity()
            << -std::numeric_limits<double>::infinity();
        // 0.5 divided by the square root of two is 0.354, and 20 log10 of that is -9.03 dB. The
        // tone is steady, so its loudest and quiet frames agree.
        QTest::newRow("a sine at half scale, -9 dB") << tone(1.0, 1000, 0.5f) << -9.03 << -9.03;
        // Two thirds of this signal is digital silence. The loudest frame must find the tone and
        // the quiet one the silence, so neither may be an average over the whole recording.
        QTest::newRow("a tone after a second of silence: the floor is silent") << [] {
            std::vector<float> s(16000, 0.0f);
            const std::vector<float> t = tone(0.5, 1000, 0.5f);
            s.insert(s.end(), t.begin(), t.end());
            return s;
        }() << -9.03 << -std::numeric_limits<double>::infinity();
    }
    void frameLevels()
    {
        QFETCH(std::vector<float>, samples);
        QFETCH(double, loudest);
        QFETCH(double, quiet);
        const double gotLoudest = loudestFrameDbfs(samples.data(), samples.size());
        const double gotQuiet = quietFrameDbfs(samples.data(), samples.size());
        // Infinite levels need a branch of their own: minus infinity less minus infinity is NaN,
        // and NaN < 0.1 is false, so the tolerance check would reject a correct result.
        if (std::isinf(loudest))
            QVERIFY(std::isinf(gotLoudest) && gotLoudest < 0);
        else
            QVERIFY2(std::abs(gotLoudest - loudest) < 0.1, qPrintable(QString::number(gotLoudest)));
        if (std::isinf(quiet))
            QVERIFY(std::isinf(gotQuiet) && gotQuiet < 0);
        else
            QVERIFY2(std::abs(gotQuiet - quiet) < 0.1, qPrintable(QString::number(gotQuiet)));
    }

    void dictionaryPrompt_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<int>("wordsKept");
        QTest::newRow("no words, no prompt") << QStringList{} << 0;
        QTest::newRow("blank words are skipped") << QStringList{QStringLiteral("  "), QString()} << 0;
        QTest::newRow("two names") << QStringList{QStringLiteral("Tadeusz"), QStringLiteral("Wojciechowski")} << 2;
        QStringList many;
        for (int i = 0; i < 300; ++i)
            many.append(QStringLiteral("Kubernetes%1").arg(i));
        // -1 stands for "some, but not all": how many words fit depends on how the tokenizer
        // splits them, so the test works the number out itself.
        QTest::newRow("more than fit: whole words up to 223 tokens") << many << -1;
    }
    // Rebuilds the prompt word by word with the model's own tokenizer and demands the same tokens,
    // then decodes them back to text. Rows that expect no words return early, since an empty
    // prompt has no front token to look at.
    void dictionaryPrompt()
    {
        QFETCH(QStringList, words);
        QFETCH(int, wordsKept);
        const std::vector<int> prompt = m_decoder->dictionaryPrompt(words);
        if (wordsKept == 0) {
            QVERIFY(prompt.empty());
            return;
        }
        QCOMPARE(prompt.front(), *m_model->tokenizer().specialToken(QStringLiteral("<|startofprev|>")));
        // The limit counts word tokens only; the leading <|startofprev|> comes on top, hence the +
        // 1 here and the - 1 in the loop below.
        QVERIFY(prompt.size() <= std::size_t(WhisperDecoder::maxPromptTokens) + 1);
        // The words as they would appear in a sentence, each after a space,
        // and only whole ones.
        std::vector<int> expected{prompt.front()};
        int kept = 0;
        for (const QString &word : words) {
            const std::vector<int> tokens = m_model->tokenizer().encode(QLatin1Char(' ') + word);
            // The first word that does not fit ends the prompt, even if a later, shorter one
            // would. With 220 word tokens in place and a limit of 223, a word of four tokens stops
            // the loop.
            if (expected.size() - 1 + tokens.size() > std::size_t(WhisperDecoder::maxPromptTokens))
                break;
            expected.insert(expected.end(), tokens.begin(), tokens.end());
            ++kept;
        }
        QCOMPARE(prompt, expected);
        if (wordsKept > 0)
            QCOMPARE(kept, wordsKept);
        else
            QVERIFY(kept > 10 && kept < words.size());
        // Decoding must yield no text for the start token. Trimming removes the space put before
        // the first word.
        QCOMPARE(m_model->tokenizer().decode(prompt).trimmed(), words.mid(0, kept).join(QLatin1Char(' ')));
    }

    void libriVox_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("shorten");
        // Each recording gives two rows, one per encoder window, so a failure shows whether
        // shortening is to blame.
        for (const char *id : {"0870", "0880", "0890", "0920", "0930"}) {
            for (bool shorten : {true, false})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(id),
                                                                      shorten ? QStringLiteral("shortened")
                                                                              : QStringLiteral("full window"))))
                    << QStringLiteral("sense_and_sensibility_01_austen_64kb-%1").arg(QLatin1String(id)) << shorten;
        }
    }
    void libriVox()
    {
        QFETCH(QString, file);
        QFETCH(bool, shorten);
        const std::vector<float> samples = readRecording(librivox + file + QStringLiteral(".wav"));
        QVERIFY(!samples.empty());
        DecodeOptions options;
        options.shortenEncoder = shorten;
        const Transcript t = transcribe(samples, options);
        QVERIFY2(t.error.isEmpty(), qPrintable(t.error));
        QCOMPARE(t.silence, Silence::None);
        // whisper-tiny gets these within a word or two ("amiable" is its
        // weak spot); PocketSphinx misses about one in five.
        const double wer = wordErrorRate(librivoxReference(file), t.text);
        QVERIFY2(wer <= 25.0, qPrintable(QStringLiteral("WER %1: \"%2\"").arg(wer).arg(t.text)));
        // The score and no-speech checks matter beside the word error rate: a transcript could
        // read well and still sit on the wrong side of a threshold the decoder uses to judge its
        // own output.
        QVERIFY(t.averageLogProbability > WhisperDecoder::logProbabilityThreshold);
        QVERIFY(t.noSpeechProbability < WhisperDecoder::noSpeechThreshold);
        QCOMPARE(t.tokens, int(t.tokenIds.size()));
        // A shortened run may end with either frame count, because an unsure result is decoded
        // again over the full window. Without shortening only maxFrames is accepted.
        QVERIFY(t.frames == LogMel::maxFrames || (shorten && t.frames == m_decoder->framesFor(samples.size(), true)));
    }

    // The hub's PyTorch forward pass, decoded greedily over the full window
    // (reference/make_reference.py): the same tokens exactly; shortened,
    // nearly the same words.
    void matchesReference_data()
    {
        QTest::addColumn<QJsonObject>("expected");
        QFile file(sourceFile(QStringLiteral("tests/platform/whisper/reference/greedy-tiny.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The rows take their names from the reference text, so a failure shows the sentence
        // concerned. The row carries the whole JSON object, and the test picks the fields it
        // needs.
        for (const QJsonValue &r :
             QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("recordings")).toArray())
            QTest::newRow(qPrintable(r.toObject().value(QStringLiteral("text")).toString().trimmed())) << r.toObject();
    }
    void matchesReference()
    {
        QFETCH(QJsonObject, expected);
        const std::vector<float> samples = readRecording(librivox + expected.value(QStringLiteral("file")).toString());
        std::vector<int> tokens;
        for (const QJsonValue &v : expected.value(QStringLiteral("tokens")).toArray())
            tokens.push_back(v.toInt());
        // The reference list ends with the end token, while Transcript::tokenIds holds only the
        // tokens of the text.
        tokens.pop_back(); // <|endoftext|>

        DecodeOptions options;
        // The reference was decoded greedily over the full window. A shortened encoder or a retry
        // at a higher temperature could give other tokens, so both are switched off, and the
        // attempts check confirms a single pass.
        options.shortenEncoder = false;
        options.temperatureFallback = false;
        const Transcript full = transcribe(samples, options);
        QCOMPARE(full.tokenIds, tokens);
        QCOMPARE(full.text, expected.value(QStringLiteral("text")).toString().trimmed());
        QCOMPARE(full.attempts, 1);
        QVERIFY(std::abs(full.noSpeechProbability - expected.value(QStringLiteral("noSpeechProbability")).toDouble())
                < 1e-3);
        double sum = 0;
        for (const QJsonValue &v : expected.value(QStringLiteral("logprobs")).toArray())
            sum += v.toDouble();
        // The average includes the end token's log probability although that token is not in the
        // list: 12 text tokens make a sum of 13 values divided by 13.
        QVERIFY(std::abs(full.averageLogProbability - sum / double(tokens.size() + 1)) < 1e-3);

        options.shortenEncoder = true;
        const Transcript shortened = transcribe(samples, options);
        // Here the full-window text serves as the reference, so the rate measures only what
        // shortening changes, not the model's own mistakes.
        QVERIFY2(wordErrorRate(full.text, shortened.text) <= 15.0, qPrintable(shortened.text));

        // A warm-up leaves nothing behind that the next dictation hears.
        m_decoder->warmUp();
        // Goes back to the full window, so that the tokens can be compared exactly with the first
        // run.
        options.shortenEncoder = false;
        QCOMPARE(transcribe(samples, options).tokenIds, tokens);
    }

    void noText_data()
    {
        QTest::addColumn<std::vector<float>>("samples");
        QTest::addColumn<Silence>("silence");
        QTest::addColumn<bool>("shorten");
        QTest::newRow("digital silence") << std::vector<float>(16000 * 3, 0.0f) << Silence::BelowEnergyGate << true;
        QTest::newRow("no samples at all") << std::vector<float>{} << Silence::BelowEnergyGate << true;
        QTest::newRow("low hiss, under the gate") << noise(3.0, -62.0, 1) << Silence::BelowEnergyGate << true;
        // Level alone does not open the gate: this hiss is far louder than the row above but
        // equally loud throughout. The hum below, at about -29 dB, is louder still and just as
        // steady.
        QTest::newRow("steady hiss over the gate, which does not come and go")
            << noise(3.0, -35.0, 2) << Silence::BelowEnergyGate << true;
        QTest::newRow("mains hum") << tone(3.0, 50.0, 0.05f) << Silence::BelowEnergyGate << true;
        // Both windows are tried, because the verdict comes from the model here and the window
        // changes what the encoder sees.
        QTest::newRow("bursts of noise: the model hears no speech, shortened") << bursts() << Silence::NoSpeech << true;
        QTest::newRow("bursts of noise: the model hears no speech, full window")
            << bursts() << Silence::NoSpeech << false;
    }
    void noText()
    {
        QFETCH(std::vector<float>, samples);
        QFETCH(Silence, silence);
        QFETCH(bool, shorten);
        DecodeOptions options;
        options.shortenEncoder = shorten;
        const Transcript t = transcribe(samples, options);
        QVERIFY2(t.text.isEmpty(), qPrintable(t.text));
        QCOMPARE(t.silence, silence);
        QCOMPARE(t.tokens, 0);
        // The two kinds of silence are told apart by cost. Below the gate no decoding attempt may
        // be counted; otherwise the model has run and its no-speech probability has to justify the
        // verdict.
        if (silence == Silence::BelowEnergyGate)
            QCOMPARE(t.attempts, 0); // the model never ran
        else
            QVERIFY(t.noSpeechProbability > WhisperDecoder::noSpeechThreshold);
    }

    void dictionarySpellsTheName_data()
    {
        QTest::addColumn<bool>("shorten");
        QTest::newRow("shortened") << true;
        QTest::newRow("full window") << false;
    }
    void dictionarySpellsTheName()
    {
        QFETCH(bool, shorten);
        const std::vector<float> samples =
            readRecording(sourceFile(QStringLiteral("tests/platform/whisper/recordings/lunch-with-tadeusz.wav")));
        QVERIFY(!samples.empty());
        const QString name = QStringLiteral("Tadeusz Wojciechowski");
        DecodeOptions options;
        options.shortenEncoder = shorten;
        const Transcript plain = transcribe(samples, options);
        // A control: if the model spelled the surname without help, the prompted run would prove
        // nothing about the dictionary.
        QVERIFY2(!plain.text.contains(QStringLiteral("Wojciechowski")), qPrintable(plain.text));
        options.promptWords = {QStringLiteral("Tadeusz"), QStringLiteral("Wojciechowski")};
        const Transcript prompted = transcribe(samples, options);
        // Both names have to appear side by side, so the prompt must fix the pair and not just one
        // of its words.
        QVERIFY2(prompted.text.contains(name), qPrintable(prompted.text));
        // Only the name changes: the words around it are heard either way.
        QVERIFY2(prompted.text.startsWith(QStringLiteral("I had lunch with")), qPrintable(prompted.text));
    }

    // One word, well inside even the least shortened window: the window is
    // at least 5 s, and a shortened text the model is unsure of is heard
    // again over the full window.
    void oneWordAnswer_data()
    {
        QTest::addColumn<bool>("shorten");
        QTest::newRow("shortened") << true;
        QTest::newRow("full window") << false;
    }
    void oneWordAnswer()
    {
        QFETCH(bool, shorten);
        const std::vector<float> samples =
            readRecording(sourceFile(QStringLiteral("tests/platform/whisper/recordings/yes.wav")));
        // Less than one second of audio, so the 5 s minimum decides the shortened window and not
        // the length of the recording.
        QVERIFY(samples.size() < std::size_t(LogMel::sampleRate));
        DecodeOptions options;
        options.shortenEncoder = shorten;
        const Transcript t = transcribe(samples, options);
        QCOMPARE(t.text, QStringLiteral("Yes."));
        // At least, not exactly, as a retry over the full window is also a valid way to reach the
        // text.
        if (shorten)
            QVERIFY(t.frames >= m_decoder->framesFor(WhisperDecoder::shortenedMinimumSamples, true));
    }

    // Speech played backwards is no language: every window and temperature
    // is tried, and the same seed gives the same text.
    void fallbackIsSeeded()
    {
        std::vector<float> samples =
            readRecording(librivox + QStringLiteral("sense_and_sensibility_01_austen_64kb-0880.wav"));
        // Reversing keeps the loudness of real speech, so the recording still passes the energy
        // gate and reaches the model.
        std::reverse(samples.begin(), samples.end());
        DecodeOptions options;
        options.seed = 42;
        const Transcript first = transcribe(samples, options);
        // One shortened attempt, then six over the full window: the greedy one and five from the
        // temperature fallback. Below, with the fallback off, the same input takes 2 attempts, and
        // 1 once shortening is off too.
        QCOMPARE(first.attempts, 1 + 6);
        QCOMPARE(first.frames, LogMel::maxFrames);
        const Transcript again = transcribe(samples, options);
        // Sampling above temperature zero is random, so equal tokens on the second run show that
        // the generator is seeded afresh for each call and does not carry on from the last one.
        QCOMPARE(again.tokenIds, first.tokenIds);
        QCOMPARE(again.temperature, first.temperature);
        options.temperatureFallback = false;
        QCOMPARE(transcribe(samples, options).attempts, 2); // shortened, then the full window, greedy
        options.shortenEncoder = false;
        QCOMPARE(transcribe(samples, options).attempts, 1);
    }

    void maxTokensBoundsTheText_data()
    {
        QTest::addColumn<int>("maxTokens");
        QTest::newRow("one token") << 1;
        QTest::newRow("three tokens") << 3;
    }
    void maxTokensBoundsTheText()
    {
        QFETCH(int, maxTokens);
        const std::vector<float> samples =
            readRecording(librivox + QStringLiteral("sense_and_sensibility_01_austen_64kb-0870.wav"));
        DecodeOptions options;
        options.shortenEncoder = false;
        options.temperatureFallback = false;
        const Transcript whole = transcribe(samples, options);
        // Ensures that the limit really cuts something, and keeps the iterator range below inside
        // the token list.
        QVERIFY(whole.tokens > maxTokens);
        options.maxTokens = maxTokens;
        const Transcript cut = transcribe(samples, options);
        QCOMPARE(cut.tokens, maxTokens);
        // Greedy decoding picks each token from those before it, so a limit may only shorten the
        // list: with a limit of 3, the first three tokens of the whole transcript.
        QCOMPARE(cut.tokenIds, std::vector<int>(whole.tokenIds.begin(), whole.tokenIds.begin() + maxTokens));
    }

    void unknownLanguage()
    {
        const std::vector<float> samples =
            readRecording(librivox + QStringLiteral("sense_and_sensibility_01_austen_64kb-0880.wav"));
        DecodeOptions options;
        // A language code the model does not have. It has to come back as an error naming the
        // code, with no text, instead of a transcript in some other language.
        options.language = QStringLiteral("xx");
        const Transcript t = transcribe(samples, options);
        QVERIFY(t.text.isEmpty());
        QVERIFY(t.error.contains(QStringLiteral("xx")));
    }
};

QTEST_GUILESS_MAIN(TestWhisperDecoder)
#include "test_whisper_decoder.moc"
