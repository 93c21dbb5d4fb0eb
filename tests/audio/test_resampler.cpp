// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The libsoxr converter's end of stream: whatever the filter still holds
// comes out of flush(), so a recording's last milliseconds are not lost.

#include "audio/SoxrConverter.h"

#include <QtTest>

#include <cmath>

using namespace tolka;

namespace {

const AudioFormat mic48kStereo{48000, 2, SampleType::Float32, true};
const AudioFormat mic44kMono{44100, 1, SampleType::Int16, true};
const AudioFormat analyzer16kMono{16000, 1, SampleType::Int16, true};

PcmBuffer tone(const AudioFormat &format, quint32 frames, qint64 start)
{
    PcmBuffer buffer(format, frames);
    buffer.setFrameLength(frames);
    for (quint32 frame = 0; frame < frames; ++frame) {
        const double value = 0.5 * std::sin(2 * M_PI * 440 * double(start + frame) / format.sampleRate);
        for (int c = 0; c < format.channelCount; ++c) {
            const std::size_t i = std::size_t(frame) * format.channelCount + c;
            if (format.sampleType == SampleType::Int16)
                buffer.samples<qint16>()[i] = qint16(value * 32767);
            else
                buffer.samples<float>()[i] = float(value);
        }
    }
    return buffer;
}

// Converts blocks of the given lengths one by one, as the capture hands
// them on; returns the frames out before and after the flush.
std::pair<qint64, qint64> convertBlocks(AudioConverter &converter, const AudioFormat &from, const QList<int> &lengths)
{
    qint64 converted = 0;
    qint64 position = 0;
    for (int length : lengths) {
        const PcmBuffer block = tone(from, quint32(length), position);
        position += length;
        PcmBuffer out(analyzer16kMono, quint32(length) + 1024);
        bool offered = false;
        const auto error = converter.convert(out, [&](ConverterInputStatus &status) -> const PcmBuffer * {
            status = offered ? ConverterInputStatus::NoDataNow : ConverterInputStatus::HaveData;
            return std::exchange(offered, true) ? nullptr : &block;
        });
        if (error)
            return {-1, -1};
        converted += out.frameLength();
    }
    const PcmBuffer tail = converter.flush();
    if (tail.format() != analyzer16kMono)
        return {-1, -1};
    return {converted, converted + tail.frameLength()};
}

} // namespace

class TestResampler : public QObject {
    Q_OBJECT

private slots:
    void flushLetsOutEveryCapturedFrame_data()
    {
        QTest::addColumn<AudioFormat>("from");
        QTest::addColumn<QList<int>>("lengths");
        QTest::newRow("48 kHz stereo, whole blocks and a short last one")
            << mic48kStereo << QList<int>{2048, 2048, 2048, 2048, 700};
        QTest::newRow("48 kHz stereo, one block shorter than the filter's delay") << mic48kStereo << QList<int>{90};
        QTest::newRow("44.1 kHz mono 16-bit, odd lengths") << mic44kMono << QList<int>{2048, 1, 333, 2048, 17};
    }
    void flushLetsOutEveryCapturedFrame()
    {
        QFETCH(AudioFormat, from);
        QFETCH(QList<int>, lengths);
        auto converter = SoxrConverter::create(from, analyzer16kMono);
        QVERIFY(converter);
        const auto [beforeFlush, afterFlush] = convertBlocks(*converter, from, lengths);
        QVERIFY(beforeFlush >= 0);
        qint64 captured = 0;
        for (int length : lengths)
            captured += length;
        const double expected = double(captured) * analyzer16kMono.sampleRate / from.sampleRate;
        // Without the flush the filter's delay is missing at the end.
        QVERIFY2(beforeFlush < expected - 2, qPrintable(QStringLiteral("%1 of %2").arg(beforeFlush).arg(expected)));
        QVERIFY2(std::abs(double(afterFlush) - expected) <= 1.0,
                 qPrintable(QStringLiteral("%1 of %2").arg(afterFlush).arg(expected)));
        // The stream has ended: a second flush has nothing more.
        QCOMPARE(converter->flush().frameLength(), quint32(0));
    }
};

QTEST_GUILESS_MAIN(TestResampler)
#include "test_resampler.moc"
