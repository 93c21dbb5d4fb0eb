// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The whole whisper-tiny forward pass against the hub's own PyTorch one
// (reference/greedy-tiny.json, written by reference/make_reference.py): the
// encoder's first states, the first step's logits, and, feeding the
// reference's tokens back, the same greedy choice with the same
// log-probability at every step. Then the decoder's cache: a prompt fed at
// once equals the same tokens fed one by one, a rewind recomputes the same
// step, and calls out of range run nothing.

#include "E2eSupport.h"
#include "WhisperTinyFolder.h"

#include "platform/whisper/LogMel.h"
#include "platform/whisper/WhisperModel.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

using namespace tolka::whisper;
using namespace tolka::test;

namespace {

// Ends in a slash because encodeRecording() appends the bare file name.
const QString librivox = QStringLiteral("/usr/share/pocketsphinx/test/data/librivox/");

// Turns 16-bit little-endian samples into floats from -1 up to just under 1: -32768 becomes -1 and
// 16384 becomes 0.5. No samples give an empty vector, which encodeRecording() reports as a
// failure.
std::vector<float> readRecording(const QString &path)
{
    const QByteArray pcm = wavSamples(path);
    std::vector<float> samples(std::size_t(pcm.size() / 2));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(qFromLittleEndian<qint16>(pcm.constData() + 2 * i)) / 32768.0f;
    return samples;
}

// Reads the file anew at each call. An unreadable or malformed file gives an empty object, which
// initTestCase() turns into a failure before the other tests run.
QJsonObject reference()
{
    QFile file(qEnvironmentVariable("TOLKA_SOURCE_DIR")
               + QStringLiteral("/tests/platform/whisper/reference/greedy-tiny.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// toInt() gives 0 for an entry that is not a whole number, so a damaged list shows up as a
// mismatch in the comparison and not as an error here.
std::vector<int> intsOf(const QJsonArray &array)
{
    std::vector<int> out;
    for (const QJsonValue &v : array)
        out.push_back(v.toInt());
    return out;
}

// Takes the maximum out before the exponentials so they cannot overflow: two logits of 1000 give
// 1000 + log 2. Entries of minus infinity add nothing. The span must not be empty, and at least
// one entry must be finite.
double logSumExp(std::span<const float> logits)
{
    const float highest = *std::max_element(logits.begin(), logits.end());
    double sum = 0;
    for (float v : logits)
        sum += std::exp(double(v) - highest);
    return highest + std::log(sum);
}

} // namespace

// One model is loaded in initTestCase() and shared by the tests, along with its encoder states,
// decoder cache and thread count. A test that decodes therefore encodes its own recording first
// and starts at position 0, so what an earlier test left behind does not matter.
class TestWhisperModel : public QObject {
    Q_OBJECT

    std::unique_ptr<WhisperModel> m_model;
    LogMel m_logMel;
    // Kept between recordings and resized to mel bins times frames for each, so a shortened window
    // hands encode() exactly the values it needs.
    std::vector<float> m_features;

    // Encodes a recording over frames (the full window unless given).
    bool encodeRecording(const QString &file, int frames = LogMel::maxFrames)
    {
        const std::vector<float> samples = readRecording(librivox + file);
        if (samples.empty())
            return false;
        m_features.resize(std::size_t(m_logMel.melBins()) * frames);
        m_logMel.compute(samples, frames, m_features);
        return m_model->encode(m_features, frames);
    }

    // Fills positions 0 to 3 of the decoder, so the first text token goes to position 4. It must
    // equal the prompt the reference was made with, which initTestCase() checks.
    const std::vector<int> m_prompt{50258, 50259, 50359, 50363};

private Q_SLOTS:
    // Qt Test runs this once before the other slots, and a failure here keeps them from running,
    // so they can use m_model without checking it.
    void initTestCase()
    {
        TOLKA_REQUIRE_WHISPER_TINY(folder);
        QString error;
        m_model = WhisperModel::load(folder, &error);
        QVERIFY2(m_model, qPrintable(error));
        QVERIFY2(!reference().isEmpty(), "reference/greedy-tiny.json is missing; is TOLKA_SOURCE_DIR set?");
        QCOMPARE(intsOf(reference().value(QStringLiteral("prompt")).toArray()), m_prompt);
    }

    void matchesReference_data()
    {
        QTest::addColumn<QJsonObject>("expected");
        QTest::addColumn<int>("threads");
        const QJsonArray recordings = reference().value(QStringLiteral("recordings")).toArray();
        int threads = 1;
        for (const QJsonValue &recording : recordings) {
            const QJsonObject r = recording.toObject();
            QTest::newRow(qPrintable(r.value(QStringLiteral("text")).toString().trimmed())) << r << threads;
            // Alternates 1, 4, 1, 4 over the recordings, so both thread counts are held to the
            // same reference without running each recording twice.
            threads = threads == 1 ? 4 : 1;
        }
    }
    // Goes from the encoder to the decoder, so the first failing check tells which stage departs.
    // Decoding is fed the reference's tokens and not the model's own choice, so every step is
    // compared after the same history.
    void matchesReference()
    {
        QFETCH(QJsonObject, expected);
        QFETCH(int, threads);
        m_model->kernels().setThreads(threads);
        QVERIFY(encodeRecording(expected.value(QStringLiteral("file")).toString()));
        // The second convolution halves the frames, so the full window of 3000 gives 1500
        // positions.
        QCOMPARE(m_model->encoderPositions(), 1500);

        const QJsonArray encoderFirst = expected.value(QStringLiteral("encoderFirst")).toArray();
        for (qsizetype i = 0; i < encoderFirst.size(); ++i)
            QVERIFY2(std::abs(m_model->encoderStates()[std::size_t(i)] - encoderFirst[i].toDouble()) < 2e-3,
                     qPrintable(QStringLiteral("encoder state %1: %2, reference %3")
                                    .arg(i)
                                    .arg(m_model->encoderStates()[std::size_t(i)])
                                    .arg(encoderFirst[i].toDouble())));

        // The reference's tokens fed back one at a time: at each step the
        // choice under the same suppression is the reference's, with its
        // log-probability.
        const WhisperConfig &config = m_model->config();
        const std::vector<int> tokens = intsOf(expected.value(QStringLiteral("tokens")).toArray());
        const QJsonArray logprobs = expected.value(QStringLiteral("logprobs")).toArray();
        // Position 0 starts the cache over for this recording. The result holds one logit per
        // vocabulary entry, for the token that would follow the prompt.
        std::span<const float> logits = m_model->decode(m_prompt, 0);
        QCOMPARE(logits.size(), std::size_t(config.vocabSize));
        const QJsonArray firstLogits = expected.value(QStringLiteral("firstLogits")).toArray();
        for (qsizetype i = 0; i < firstLogits.size(); ++i)
            QVERIFY2(std::abs(logits[std::size_t(i)] - firstLogits[i].toDouble()) < 5e-3,
                     qPrintable(QStringLiteral("first logit %1: %2, reference %3")
                                    .arg(i)
                                    .arg(logits[std::size_t(i)])
                                    .arg(firstLogits[i].toDouble())));
        std::vector<float> masked;
        for (std::size_t step = 0; step < tokens.size(); ++step) {
            // Suppression works on a copy, because logits is only a view of what the model
            // returned.
            masked.assign(logits.begin(), logits.end());
            // Minus infinity cannot win the maximum and adds nothing to logSumExp(), so the
            // log-probability is taken over the allowed tokens alone.
            for (int id : config.suppressTokens)
                masked[std::size_t(id)] = -std::numeric_limits<float>::infinity();
            // These tokens are barred only as the first choice after the prompt and may be chosen
            // from the second step on.
            if (step == 0)
                for (int id : config.beginSuppressTokens)
                    masked[std::size_t(id)] = -std::numeric_limits<float>::infinity();
            const int chosen = int(std::max_element(masked.begin(), masked.end()) - masked.begin());
            QCOMPARE(chosen, tokens[step]);
            // The log-softmax of the chosen token: its logit less the log of the summed
            // exponentials.
            const double logprob = masked[std::size_t(chosen)] - logSumExp(masked);
            QVERIFY2(std::abs(logprob - logprobs[qsizetype(step)].toDouble()) < 2e-3,
                     qPrintable(QStringLiteral("step %1: log-probability %2, reference %3")
                                    .arg(step)
                                    .arg(logprob)
                                    .arg(logprobs[qsizetype(step)].toDouble())));
            // The token of step 0 goes to position 4, right after the prompt, and each later one
            // to the next. After the last token there is nothing left to compare, so it is not
            // fed.
            if (step + 1 < tokens.size())
                logits = m_model->decoderStep(tokens[step], int(m_prompt.size() + step));
        }
        // The model is shared, so the tests that follow get the default thread count back.
        m_model->kernels().setThreads(Kernels::defaultThreads());
    }

    // The same tokens through the cache three ways: all at once, one at a
    // time, and after a rewind that overwrites what followed them.
    void cacheAgreesWithItself_data()
    {
        QTest::addColumn<int>("frames");
        QTest::newRow("full window") << LogMel::maxFrames;
        // 400 frames make 200 encoder positions, so the decoder also has to work with fewer states
        // than the full window gives.
        QTest::newRow("shortened to 4 s") << 400;
    }
    void cacheAgreesWithItself()
    {
        QFETCH(int, frames);
        QVERIFY(encodeRecording(QStringLiteral("sense_and_sensibility_01_austen_64kb-0930.wav"), frames));
        QCOMPARE(m_model->encoderPositions(), frames / 2);
        const std::vector<int> text{m_prompt[0], m_prompt[1], m_prompt[2], m_prompt[3], 634, 1062};

        const std::span<const float> atOnce = m_model->decode(text, 0);
        // Copied because the decoding calls below may reuse the memory behind the returned span.
        const std::vector<float> batched(atOnce.begin(), atOnce.end());
        QCOMPARE(m_model->cachedPositions(), int(text.size()));

        std::vector<float> stepped;
        // The cache already holds all six positions, so starting again at 0 is itself a rewind.
        // Only the last step's logits are kept, since those are what the batched call returned.
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::span<const float> logits = m_model->decoderStep(text[i], int(i));
            stepped.assign(logits.begin(), logits.end());
        }
        QCOMPARE(stepped.size(), batched.size());
        for (std::size_t i = 0; i < batched.size(); ++i)
            QVERIFY2(std::abs(stepped[i] - batched[i]) < 1e-3,
                     qPrintable(
                         QStringLiteral("logit %1: %2 stepped, %3 at once").arg(i).arg(stepped[i]).arg(batched[i])));

        // Something else after the prompt, then the same again from there.
        m_model->decoderStep(11, 4);
        m_model->decoderStep(12, 5);
        // Still 6: the tokens at positions 4 and 5 replaced the old ones and were not appended
        // after them.
        QCOMPARE(m_model->cachedPositions(), 6);
        // Puts the original tokens back at the same positions. Had anything of 11 or 12 stayed in
        // the cache, the logits would differ from the batched ones.
        m_model->decoderStep(634, 4);
        const std::span<const float> again = m_model->decoderStep(1062, 5);
        for (std::size_t i = 0; i < batched.size(); ++i)
            QVERIFY2(std::abs(again[i] - batched[i]) < 1e-3,
                     qPrintable(QStringLiteral("logit %1 after a rewind").arg(i)));
    }

    void refusesWhatItCannotRun_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("token");
        QTest::addColumn<int>("count");
        // The prompt fills positions 0 to 3, so 4 is the next free one, and starting at 5 would
        // leave a gap.
        QTest::newRow("a position past the cache") << 5 << 50258 << 1;
        QTest::newRow("a negative position") << -1 << 50258 << 1;
        // One token more than the 448 the text context holds, with the position and the token
        // valid in themselves.
        QTest::newRow("past the text context") << 0 << 50258 << 449;
        // Ids run from 0 to 51864, so this is the first one outside.
        QTest::newRow("a token past the vocabulary") << 0 << 51865 << 1;
        QTest::newRow("a negative token") << 0 << -1 << 1;
        QTest::newRow("no tokens") << 0 << 50258 << 0;
    }
    void refusesWhatItCannotRun()
    {
        QFETCH(int, position);
        QFETCH(int, token);
        QFETCH(int, count);
        QVERIFY(encodeRecording(QStringLiteral("sense_and_sensibility_01_austen_64kb-0930.wav"), 400));
        // Brings the cache to a known four positions. The row's position is judged against these,
        // and the last check expects to find them unchanged.
        QVERIFY(!m_model->decode(m_prompt, 0).empty());
        const std::vector<int> tokens(std::size_t(count), token);
        QVERIFY(m_model->decode(tokens, position).empty());
        // Nothing ran: the cache is as it was.
        QCOMPARE(m_model->cachedPositions(), 4);
    }

    // A config that does not describe the weights is refused at load, with
    // the first tensor it gets wrong named, before anything is viewed.
    void refusesWeightsTheConfigDoesNotDescribe_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("tensor");
        // Five layers are numbered 0 to 4 and the folder stores 0 to 3, so the first tensor not
        // found belongs to layer 4.
        QTest::newRow("a layer more than stored")
            << QStringLiteral("encoderLayers") << 5 << QStringLiteral("model.encoder.layers.4.");
        QTest::newRow("a narrower model")
            << QStringLiteral("dModel") << 256 << QStringLiteral("model.encoder.conv1.weight");
        QTest::newRow("a wider MLP in the decoder")
            << QStringLiteral("decoderFfnDim") << 2048 << QStringLiteral("model.decoder.layers.0.fc1.weight");
    }
    // Loads the files anew for each row, since the config is altered and the whole object is then
    // moved into fromFiles().
    void refusesWeightsTheConfigDoesNotDescribe()
    {
        QFETCH(QString, key);
        QFETCH(int, value);
        QFETCH(QString, tensor);
        TOLKA_REQUIRE_WHISPER_TINY(folder);
        QString error;
        std::optional<WhisperFiles> files = WhisperFiles::load(folder, &error);
        QVERIFY2(files, qPrintable(error));
        // A key other than the first two falls through to decoderFfnDim, so a row for another
        // field needs a branch of its own here.
        if (key == QLatin1String("encoderLayers"))
            files->config.encoderLayers = value;
        else if (key == QLatin1String("dModel"))
            files->config.dModel = value;
        else
            files->config.decoderFfnDim = value;
        // Clears what loading may have left, so the tensor name found below can only come from
        // fromFiles().
        error.clear();
        QVERIFY(!WhisperModel::fromFiles(std::move(*files), &error));
        QVERIFY2(error.contains(tensor), qPrintable(error));
    }

    void refusesWindowsItCannotEncode_data()
    {
        QTest::addColumn<int>("frames");
        QTest::newRow("odd frames: conv2 halves them") << 401;
        QTest::newRow("no frames") << 0;
        // Even, so it is not turned away for being odd: it would need 1501 positions where the
        // encoder has 1500.
        QTest::newRow("past the encoder's positions") << 3002;
    }
    void refusesWindowsItCannotEncode()
    {
        QFETCH(int, frames);
        // Large enough for the biggest row, so a refusal is due to the frame count and not to a
        // short buffer.
        const std::vector<float> features(std::size_t(80) * 3002, 0.0f);
        QVERIFY(!m_model->encode(features, frames));
        // A feature buffer too short for the frames is refused as well.
        QVERIFY(!m_model->encode(std::span(features).first(80 * 10 - 1), 10));
    }
};

QTEST_GUILESS_MAIN(TestWhisperModel)
#include "test_whisper_model.moc"
