// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// LogMel: the features of a deterministic signal against the feature
// extractor's (a fixture made once by make_logmel_fixture.py), the FFT path
// against a naive DFT over an explicitly padded signal, and the windows.

#include "platform/whisper/LogMel.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>

using tolka::whisper::LogMel;

namespace {

// The signal of make_logmel_fixture.py, made the same way: a 100 Hz to
// 4 kHz chirp plus noise from a 32-bit linear congruential generator.
std::vector<float> fixtureSignal(std::size_t count)
{
    std::vector<float> out(count);
    uint32_t state = 12345;
    for (std::size_t n = 0; n < count; ++n) {
        state = 1664525u * state + 1013904223u;
        const double noise = double(state >> 8) / 16777216.0 * 2.0 - 1.0;
        const double t = double(n) / 16000.0;
        const double chirp = std::sin(2.0 * std::numbers::pi * (100.0 * t + 0.5 * 3900.0 * t * t));
        out[n] = float(0.4 * chirp + 0.05 * noise);
    }
    return out;
}

QJsonObject fixture()
{
    QFile file(qEnvironmentVariable("TOLKA_SOURCE_DIR")
               + QStringLiteral("/tests/platform/whisper/logmel_fixture.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

std::vector<float> features(const std::vector<float> &samples, int frames)
{
    LogMel logMel;
    std::vector<float> out(std::size_t(logMel.melBins()) * std::size_t(frames));
    logMel.compute(samples, frames, out);
    return out;
}

// The recipe step by step in double, with nothing shared with LogMel but its
// filter bank (checked against the reference on its own): the 30 s signal as
// an array, reflect-padded by 200 as numpy does, a DFT by its definition.
std::vector<float> naiveFeatures(const std::vector<float> &samples, int frames, const std::vector<float> &filters)
{
    const int nFft = 400, hop = 160, bins = 201, mels = 80, window = 480000;
    std::vector<double> signal(window, 0.0);
    std::copy_n(samples.begin(), std::min<std::size_t>(samples.size(), window), signal.begin());
    std::vector<double> padded(window + nFft);
    for (int i = 0; i < window + nFft; ++i) {
        const int j = i - nFft / 2;
        padded[std::size_t(i)] = signal[std::size_t(j < 0 ? -j : j >= window ? 2 * (window - 1) - j : j)];
    }
    // e^(-2 pi i k n / N) repeats with k n mod N, so one table serves the DFT.
    std::vector<double> cosine(nFft), sine(nFft), hann(nFft);
    for (int n = 0; n < nFft; ++n) {
        cosine[std::size_t(n)] = std::cos(2.0 * std::numbers::pi * n / nFft);
        sine[std::size_t(n)] = std::sin(2.0 * std::numbers::pi * n / nFft);
        hann[std::size_t(n)] = 0.5 - 0.5 * cosine[std::size_t(n)];
    }
    std::vector<double> logs(std::size_t(mels) * std::size_t(frames));
    for (int t = 0; t < frames; ++t) {
        std::vector<double> power(bins);
        for (int k = 0; k < bins; ++k) {
            double re = 0, im = 0;
            for (int n = 0; n < nFft; ++n) {
                const double x = padded[std::size_t(t * hop + n)] * hann[std::size_t(n)];
                re += x * cosine[std::size_t(k * n % nFft)];
                im -= x * sine[std::size_t(k * n % nFft)];
            }
            power[std::size_t(k)] = re * re + im * im;
        }
        for (int m = 0; m < mels; ++m) {
            double energy = 0;
            for (int k = 0; k < bins; ++k)
                energy += double(filters[std::size_t(m * bins + k)]) * power[std::size_t(k)];
            logs[std::size_t(m * frames + t)] = std::log10(std::max(energy, 1e-10));
        }
    }
    const double highest = *std::max_element(logs.begin(), logs.end());
    std::vector<float> out(logs.size());
    for (std::size_t i = 0; i < logs.size(); ++i)
        out[i] = float((std::max(logs[i], highest - 8.0) + 4.0) / 4.0);
    return out;
}

float largestDifference(const std::vector<float> &a, const std::vector<float> &b)
{
    float largest = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

// LogMel works in float32, the reference in float64. A float32 FFT is off by
// about 1e-7 of a frame's loudest amplitude, so a bin's power is off by
// 1e-7 relative to the frame's peak power over its own; the noise in the
// signal keeps the mels within 4 decades of the peak, which bounds the
// log10 error near 1e-5 and 2.5e-6 after the / 4. The fixture is rounded to
// 5 decimals (5e-6). The margin over the 1.2e-5 measured here is for FFTW
// picking other SIMD codelets on another processor. The smallest slip in
// the recipe tried, a symmetric Hann window for the periodic one, moves
// values by 1e-4 to 1e-3.
constexpr float tolerance = 5e-5f;

} // namespace

class TestLogMel : public QObject {
    Q_OBJECT

private slots:
    void filtersAreTheSlaneyBank()
    {
        const QJsonObject reference = fixture();
        QVERIFY2(!reference.isEmpty(), "logmel_fixture.json is missing; is TOLKA_SOURCE_DIR set?");
        const QJsonArray bands = reference.value(QStringLiteral("filters")).toArray();
        LogMel logMel;
        QCOMPARE(bands.size(), logMel.melBins());
        for (int m = 0; m < logMel.melBins(); ++m) {
            const int first = bands[m].toObject().value(QStringLiteral("first")).toInt();
            const QJsonArray weights = bands[m].toObject().value(QStringLiteral("weights")).toArray();
            for (int k = 0; k < LogMel::frequencyBins; ++k) {
                const float actual = logMel.filters()[std::size_t(m * LogMel::frequencyBins + k)];
                const double expected =
                    (k >= first && k < first + weights.size()) ? weights[k - first].toDouble() : 0.0;
                QVERIFY2(
                    std::abs(actual - expected) <= 1e-5 * std::abs(expected) + 1e-9,
                    qPrintable(
                        QStringLiteral("filter %1, bin %2: %3, expected %4").arg(m).arg(k).arg(actual).arg(expected)));
            }
        }
    }

    void matchesTheFeatureExtractor_data()
    {
        QTest::addColumn<int>("frame");
        QVERIFY2(!fixture().isEmpty(), "logmel_fixture.json is missing; is TOLKA_SOURCE_DIR set?");
        for (const QString &frame : fixture().value(QStringLiteral("frames")).toObject().keys())
            QTest::newRow(qPrintable(QStringLiteral("frame %1").arg(frame))) << frame.toInt();
    }

    void matchesTheFeatureExtractor()
    {
        QFETCH(int, frame);
        const QJsonObject reference = fixture();
        const std::vector<float> samples =
            fixtureSignal(std::size_t(reference.value(QStringLiteral("samples")).toInt()));
        const std::vector<float> full = features(samples, LogMel::maxFrames);
        const QJsonArray expected =
            reference.value(QStringLiteral("frames")).toObject().value(QString::number(frame)).toArray();
        QCOMPARE(expected.size(), 80);
        for (int m = 0; m < 80; ++m) {
            const float actual = full[std::size_t(m * LogMel::maxFrames + frame)];
            QVERIFY2(std::abs(actual - expected[m].toDouble()) <= tolerance,
                     qPrintable(
                         QStringLiteral("mel %1: %2, expected %3").arg(m).arg(actual).arg(expected[m].toDouble())));
        }
    }

    // Every frame of the first 110, audio, its edge and the padding after
    // it, by its sum over the 80 mels.
    void framesSumAsTheFeatureExtractorsDo()
    {
        const QJsonObject reference = fixture();
        const std::vector<float> samples =
            fixtureSignal(std::size_t(reference.value(QStringLiteral("samples")).toInt()));
        const std::vector<float> full = features(samples, LogMel::maxFrames);
        QCOMPARE(*std::max_element(full.begin(), full.end()), float(reference.value(QStringLiteral("max")).toDouble()));
        const QJsonArray sums = reference.value(QStringLiteral("frameSums")).toArray();
        QCOMPARE(sums.size(), 110);
        for (int t = 0; t < sums.size(); ++t) {
            double sum = 0;
            for (int m = 0; m < 80; ++m)
                sum += full[std::size_t(m * LogMel::maxFrames + t)];
            QVERIFY2(std::abs(sum - sums[t].toDouble()) <= 80 * tolerance,
                     qPrintable(QStringLiteral("frame %1: %2, expected %3").arg(t).arg(sum).arg(sums[t].toDouble())));
        }
    }

    void matchesANaiveDft_data()
    {
        QTest::addColumn<int>("sampleCount");
        QTest::addColumn<int>("frames");
        QTest::newRow("audio longer than the frames") << 4000 << 12;
        QTest::newRow("audio ending inside the last frame") << 1000 << 8;
        QTest::newRow("audio shorter than the reflect padding") << 150 << 4;
        QTest::newRow("one frame") << 800 << 1;
    }

    void matchesANaiveDft()
    {
        QFETCH(int, sampleCount);
        QFETCH(int, frames);
        const std::vector<float> samples = fixtureSignal(std::size_t(sampleCount));
        LogMel logMel;
        std::vector<float> out(std::size_t(80 * frames));
        logMel.compute(samples, frames, out);
        const float difference = largestDifference(out, naiveFeatures(samples, frames, logMel.filters()));
        QVERIFY2(difference <= tolerance, qPrintable(QString::number(difference)));
    }

    // The last frames of a 30 s window reach past its end, where the signal
    // is reflected rather than zero.
    void reflectsAtTheEndOfAFullWindow()
    {
        const std::vector<float> samples = fixtureSignal(std::size_t(LogMel::windowSamples) + 5000);
        const std::vector<float> full = features(samples, LogMel::maxFrames);
        const std::vector<float> expected = naiveFeatures(samples, LogMel::maxFrames, LogMel().filters());
        for (int m = 0; m < 80; ++m) {
            for (int t = LogMel::maxFrames - 2; t < LogMel::maxFrames; ++t) {
                const std::size_t i = std::size_t(m * LogMel::maxFrames + t);
                QVERIFY2(std::abs(full[i] - expected[i]) <= tolerance,
                         qPrintable(QStringLiteral("mel %1 frame %2").arg(m).arg(t)));
            }
        }
    }

    void shortWindowIsTheFullWindowsStart_data()
    {
        QTest::addColumn<int>("sampleCount");
        QTest::addColumn<int>("frames");
        QTest::newRow("the frames that cover the audio") << 16037 << LogMel::framesFor(16037);
        QTest::newRow("a 20 s window around 1 s of audio") << 16037 << 1000;
        QTest::newRow("audio that fills the frames exactly") << 32000 << 200;
        QTest::newRow("the full window") << 16037 << LogMel::maxFrames;
    }

    void shortWindowIsTheFullWindowsStart()
    {
        QFETCH(int, sampleCount);
        QFETCH(int, frames);
        const std::vector<float> samples = fixtureSignal(std::size_t(sampleCount));
        const std::vector<float> full = features(samples, LogMel::maxFrames);
        const std::vector<float> window = features(samples, frames);
        for (int m = 0; m < 80; ++m)
            for (int t = 0; t < frames; ++t)
                QCOMPARE(window[std::size_t(m * frames + t)], full[std::size_t(m * LogMel::maxFrames + t)]);
    }

    // A window that ends before the loudest sound is floored at its own
    // loudest value: its range is exactly the 8 decades, / 4.
    void shortWindowIsFlooredByItsOwnMaximum()
    {
        // Half a second of quiet sound, half a second of silence, then loud
        // sound; the window of 80 frames ends in the silence.
        std::vector<float> samples = fixtureSignal(32000);
        for (std::size_t n = 0; n < 16000; ++n)
            samples[n] = n < 8000 ? samples[n] * 0.1f : 0.0f;
        const std::vector<float> quiet = features(samples, 80);
        const std::vector<float> full = features(samples, LogMel::maxFrames);
        const auto [low, high] = std::minmax_element(quiet.begin(), quiet.end());
        QVERIFY2(*high < *std::max_element(full.begin(), full.end()) - 0.3f, qPrintable(QString::number(*high)));
        QCOMPARE(*high - *low, 2.0f);
    }

    void samplesPastThirtySecondsAreCut()
    {
        const std::vector<float> samples = fixtureSignal(std::size_t(LogMel::windowSamples) + 16000);
        const std::vector<float> thirty(samples.begin(), samples.begin() + LogMel::windowSamples);
        QCOMPARE(features(samples, LogMel::maxFrames), features(thirty, LogMel::maxFrames));
    }

    void framesCoverTheAudio_data()
    {
        QTest::addColumn<qsizetype>("samples");
        QTest::addColumn<int>("frames");
        QTest::newRow("no audio: the smallest window") << qsizetype(0) << 2;
        QTest::newRow("one sample") << qsizetype(1) << 2;
        QTest::newRow("one hop") << qsizetype(160) << 2;
        QTest::newRow("two hops") << qsizetype(320) << 2;
        QTest::newRow("a sample into the third hop: rounded up to even") << qsizetype(321) << 4;
        QTest::newRow("one second") << qsizetype(16000) << 100;
        QTest::newRow("a second and a bit") << qsizetype(16037) << 102;
        QTest::newRow("thirty seconds") << qsizetype(480000) << 3000;
        QTest::newRow("a minute: the full window") << qsizetype(960000) << 3000;
    }

    void framesCoverTheAudio()
    {
        QFETCH(qsizetype, samples);
        QFETCH(int, frames);
        QCOMPARE(LogMel::framesFor(std::size_t(samples)), frames);
    }

    // FFTW's planner is not thread-safe; LogMels made and used on several
    // threads at once must still all compute the same features.
    void instancesOnSeveralThreadsAgree()
    {
        const std::vector<float> samples = fixtureSignal(16037);
        const std::vector<float> expected = features(samples, 102);
        std::vector<std::vector<float>> results(8);
        {
            std::vector<std::jthread> threads;
            for (auto &result : results)
                threads.emplace_back([&samples, &result] {
                    for (int round = 0; round < 20; ++round)
                        result = features(samples, 102);
                });
        }
        for (const auto &result : results)
            QCOMPARE(result, expected);
    }
};

QTEST_GUILESS_MAIN(TestLogMel)
#include "test_log_mel.moc"
