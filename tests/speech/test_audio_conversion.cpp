// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The per-buffer conversion into the analyzer's format: the output capacity,
// every fallback to the captured buffer, the input block's answers, and the
// libsoxr converter itself (rate, channels, sample types, state across
// buffers).

#include "speech/AudioConversion.h"
#include "audio/SoxrConverter.h"

#include <QtTest>

#include <cmath>

using namespace tolka;

namespace {

// The last field is true for interleaved samples. 48 kHz is three times the analyzer's 16 kHz,
// which keeps the expected frame counts easy to work out.
const AudioFormat mic48kStereo{48000, 2, SampleType::Float32, true};
const AudioFormat analyzer16kMono{16000, 1, SampleType::Int16, true};
const AudioFormat analyzer16kFloat{16000, 1, SampleType::Float32, true};

// A buffer of frames frames, every sample of channel c at phase offset c, a
// sine of the given frequency starting at frame position start.
PcmBuffer sine(const AudioFormat &format, quint32 frames, double frequency, double amplitude = 0.5, qint64 start = 0,
               bool invertSecondChannel = false)
{
    PcmBuffer buffer(format, frames);
    buffer.setFrameLength(frames);
    for (quint32 frame = 0; frame < frames; ++frame) {
        // start counts frames, so blocks made with start 0, 2048, 4096 and so on join into one
        // sine with no jump between them.
        const double value = amplitude * std::sin(2 * M_PI * frequency * double(start + frame) / format.sampleRate);
        for (int c = 0; c < format.channelCount; ++c) {
            // With the second channel negated, the mean of the two channels is zero in each frame.
            const double sample = (invertSecondChannel && c == 1) ? -value : value;
            // Samples are interleaved: in stereo, channel 1 of frame 2 is at index 2 * 2 + 1 = 5.
            const std::size_t index = std::size_t(frame) * format.channelCount + c;
            switch (format.sampleType) {
            case SampleType::Int16:
                // Scaling by 32767 and not 32768 keeps a sample of +1.0 within qint16.
                buffer.samples<qint16>()[index] = qint16(std::lround(sample * 32767));
                break;
            case SampleType::Int32:
                buffer.samples<qint32>()[index] = qint32(std::llround(sample * 2147483647.0));
                break;
            case SampleType::Float32:
                buffer.samples<float>()[index] = float(sample);
                break;
            }
        }
    }
    return buffer;
}

// Reads one channel as doubles with full scale at 1.0, whatever the sample type, so one set of
// level and pitch checks serves the different formats. A 16-bit sample of 16384 becomes 0.5.
std::vector<double> channelSamples(const PcmBuffer &buffer, int channel = 0)
{
    std::vector<double> samples;
    const int channels = buffer.format().channelCount;
    for (quint32 frame = 0; frame < buffer.frameLength(); ++frame) {
        const std::size_t index = std::size_t(frame) * channels + channel;
        switch (buffer.format().sampleType) {
        case SampleType::Int16:
            samples.push_back(buffer.samples<qint16>()[index] / 32768.0);
            break;
        case SampleType::Int32:
            samples.push_back(buffer.samples<qint32>()[index] / 2147483648.0);
            break;
        case SampleType::Float32:
            samples.push_back(buffer.samples<float>()[index]);
            break;
        }
    }
    return samples;
}

bool sameContents(const PcmBuffer &a, const PcmBuffer &b)
{
    // The order matters: memcmp() takes its length from a alone, which fits b only once format and
    // frame length are known to match.
    return a.format() == b.format() && a.frameLength() == b.frameLength()
        && std::memcmp(a.data(), b.data(), a.byteLength()) == 0;
}

// Takes what is queued without waiting, and stops at the first empty answer. The stream need not
// be finished, but the producers must be done.
std::vector<PcmBuffer> drainStream(AnalyzerInputStream &stream)
{
    std::vector<PcmBuffer> buffers;
    while (auto buffer = stream.tryNext())
        buffers.push_back(std::move(*buffer));
    return buffers;
}

// A converter that asks its input block a fixed number of times, records the
// answers, writes a marker into the output for each buffer it gets, and then
// fails if told to.
class ScriptedConverter final : public AudioConverter {
public:
    // Shared with the test, which can still read it when the converter itself belongs to a
    // LazyAudioConverterBox.
    struct Log {
        std::vector<ConverterInputStatus> statuses;
        // Addresses kept for comparison, null answers included. They show whether the block handed
        // over the captured buffer itself.
        std::vector<const PcmBuffer *> buffers;
        int conversions = 0;
    };
    ScriptedConverter(std::shared_ptr<Log> log, std::optional<QString> failure)
        : m_log(std::move(log)), m_failure(failure)
    { }

    // A quarter is exact in binary floating point, so the value read back equals it.
    static constexpr float marker = 0.25f;

    // Asks for input three times even after being told there is none. The failure is returned
    // after the output has been written, so a caller that used the output in spite of the error
    // would be caught by the marker format.
    std::optional<QString> convert(PcmBuffer &output, const InputBlock &input) override
    {
        ++m_log->conversions;
        for (int request = 0; request < 3; ++request) {
            // Set beforehand to the opposite of what the first answer must be, so a recorded
            // HaveData can only come from the block.
            ConverterInputStatus status = ConverterInputStatus::NoDataNow;
            const PcmBuffer *buffer = input(status);
            m_log->statuses.push_back(status);
            m_log->buffers.push_back(buffer);
            if (buffer) {
                // A third of the input, as from 48 to 16 kHz: 2048 frames give 682. The minimum
                // keeps the write inside the output buffer.
                const quint32 frames = std::min(output.frameCapacity(), buffer->frameLength() / 3);
                // Writes floats without looking at the sample type, so this converter must be
                // given a Float32 output.
                std::fill_n(output.samples<float>(), frames * output.format().channelCount, marker);
                output.setFrameLength(frames);
            }
        }
        return m_failure;
    }
    PcmBuffer flush() override { return {}; }

private:
    std::shared_ptr<Log> m_log;
    std::optional<QString> m_failure;
};

} // namespace

class TestAudioConversion : public QObject {
    Q_OBJECT

private slots:
    // The rows expect frames * targetRate / inputRate, cut to a whole number, plus 1024 frames of
    // headroom: 2048 * 16000 / 48000 = 682.67 gives 682 + 1024. No value is expected when the
    // result is not finite or does not fit 32 bits.
    void capacity_data()
    {
        QTest::addColumn<double>("targetRate");
        QTest::addColumn<double>("inputRate");
        QTest::addColumn<quint32>("frames");
        QTest::addColumn<std::optional<quint32>>("expected");
        QTest::newRow("input three times the target: 2048 frames")
            << 16000.0 << 48000.0 << 2048u << std::optional<quint32>(682 + 1024);
        QTest::newRow("44.1 kHz to 16 kHz truncates toward zero")
            << 16000.0 << 44100.0 << 2048u << std::optional<quint32>(743 + 1024);
        QTest::newRow("same rate") << 16000.0 << 16000.0 << 2048u << std::optional<quint32>(2048 + 1024);
        QTest::newRow("upsampling") << 48000.0 << 16000.0 << 2048u << std::optional<quint32>(6144 + 1024);
        // Input rates below 1 count as 1, which avoids a division by zero: 2 * 16000 / 1 = 32000.
        QTest::newRow("input rate 0 divides by 1") << 16000.0 << 0.0 << 2u << std::optional<quint32>(32000 + 1024);
        QTest::newRow("input rate 1 divides by 1") << 16000.0 << 1.0 << 2u << std::optional<quint32>(32000 + 1024);
        QTest::newRow("input rate 0.5 divides by 1") << 16000.0 << 0.5 << 2u << std::optional<quint32>(32000 + 1024);
        QTest::newRow("negative input rate divides by 1")
            << 16000.0 << -8000.0 << 2u << std::optional<quint32>(32000 + 1024);
        QTest::newRow("empty buffer keeps the headroom") << 16000.0 << 48000.0 << 0u << std::optional<quint32>(1024);
        QTest::newRow("input rate not a number") << 16000.0 << std::nan("") << 2048u << std::optional<quint32>();
        QTest::newRow("target rate infinite")
            << std::numeric_limits<double>::infinity() << 48000.0 << 2048u << std::optional<quint32>();
        // 2048 * 1e9 is about 2e12, far above the 32-bit limit of 4294967295.
        QTest::newRow("beyond 32 bits") << 1e9 << 0.0 << 2048u << std::optional<quint32>();
        // The 4294966295 frames fit by themselves; adding 1024 goes 24 past the limit. The next
        // row lands exactly on it, so the check has to come after the headroom is added.
        QTest::newRow("headroom crosses 32 bits") << 4294967295.0 - 1000 << 0.0 << 1u << std::optional<quint32>();
        QTest::newRow("largest that fits") << 4294967295.0 - 1024 << 0.0 << 1u << std::optional<quint32>(4294967295u);
    }
    void capacity()
    {
        QFETCH(double, targetRate);
        QFETCH(double, inputRate);
        QFETCH(quint32, frames);
        QFETCH(std::optional<quint32>, expected);
        QCOMPARE(convertedCapacity(targetRate, inputRate, frames), expected);
    }

    // The converter may ask again during one conversion. The first answer must be the buffer with
    // HaveData, and the later ones null with NoDataNow; a second offer would put the same audio in
    // twice.
    void theInputBlockOffersTheBufferOnce()
    {
        auto log = std::make_shared<ScriptedConverter::Log>();
        ScriptedConverter converter(log, std::nullopt);
        const PcmBuffer captured = sine(mic48kStereo, 2048, 440);
        const auto converted = convertBuffer(captured, converter, analyzer16kFloat);
        QVERIFY(converted);
        QCOMPARE(converted->frameCapacity(), 682u + 1024u);
        QCOMPARE(converted->format(), analyzer16kFloat);
        const std::vector<ConverterInputStatus> statuses{ConverterInputStatus::HaveData,
                                                         ConverterInputStatus::NoDataNow,
                                                         ConverterInputStatus::NoDataNow};
        QVERIFY(log->statuses == statuses);
        // Compares addresses: the block passes on the captured buffer itself and not a copy.
        const std::vector<const PcmBuffer *> buffers{&captured, nullptr, nullptr};
        QVERIFY(log->buffers == buffers);
    }

    // Where a conversion cannot be done, the captured buffer must reach the stream unchanged. The
    // factory runs once when it succeeds, because the converter is kept, and once per buffer when
    // it fails, hence 3 for three buffers.
    void fallbacksSendTheCapturedBuffer_data()
    {
        QTest::addColumn<bool>("creatable");
        QTest::addColumn<std::optional<QString>>("conversionFailure");
        QTest::addColumn<AudioFormat>("target");
        QTest::addColumn<bool>("expectConverted");
        QTest::addColumn<int>("expectedFactoryCalls");
        QTest::newRow("converted") << true << std::optional<QString>() << analyzer16kFloat << true << 1;
        QTest::newRow("converter cannot be made: retried at every buffer")
            << false << std::optional<QString>() << analyzer16kFloat << false << 3;
        QTest::newRow("conversion reports an error after writing output")
            << true << std::optional<QString>(QStringLiteral("broken")) << analyzer16kFloat << false << 1;
        // The factory still succeeds here, so the failure lies in making the output buffer and the
        // converter stays cached.
        QTest::newRow("no output buffer for a target without channels")
            << true << std::optional<QString>() << AudioFormat{16000, 0, SampleType::Float32, true} << false << 1;
        // 2048 * 1e12 / 48000 is about 4.3e10 frames, so convertedCapacity() has no value to give.
        QTest::newRow("no output buffer for a capacity beyond 32 bits")
            << true << std::optional<QString>() << AudioFormat{1e12, 1, SampleType::Float32, true} << false << 1;
    }
    void fallbacksSendTheCapturedBuffer()
    {
        QFETCH(bool, creatable);
        QFETCH(std::optional<QString>, conversionFailure);
        QFETCH(AudioFormat, target);
        QFETCH(bool, expectConverted);
        QFETCH(int, expectedFactoryCalls);
        auto log = std::make_shared<ScriptedConverter::Log>();
        std::vector<AudioFormat> requestedFrom;
        LazyAudioConverterBox holder(target, [&](const AudioFormat &from, const AudioFormat &to) {
            requestedFrom.push_back(from);
            // QCOMPARE returns without a value when it fails, which does not compile in a lambda
            // that returns a pointer. The inner lambda returns nothing; a mismatch still fails the
            // test while the factory carries on.
            [&] { QCOMPARE(to, target); }();
            return creatable ? std::make_unique<ScriptedConverter>(log, conversionFailure) : nullptr;
        });
        AnalyzerInputStream stream;
        // The converter comes from the first buffer's format and serves the
        // later ones whatever their format.
        const std::vector<PcmBuffer> captured{sine(mic48kStereo, 2048, 440), sine(mic48kStereo, 2048, 440, 0.5, 2048),
                                              sine(AudioFormat{44100, 1, SampleType::Int16, true}, 1024, 440)};
        for (const PcmBuffer &buffer : captured)
            convertAndEnqueue(buffer, holder, target, stream);

        // Each try is made from the buffer at hand.
        QCOMPARE(int(requestedFrom.size()), expectedFactoryCalls);
        // Request i must carry the format of buffer i. After three failed tries, the last request
        // is for 44.1 kHz mono and not for the first buffer's format.
        for (std::size_t i = 0; i < requestedFrom.size(); ++i)
            QCOMPARE(requestedFrom[i], captured[i].format());
        // A failed conversion does not discard the converter: the box keeps it in the "broken" row
        // too.
        QCOMPARE(holder.cached != nullptr, creatable);
        const std::vector<PcmBuffer> sent = drainStream(stream);
        // One buffer out for each one in, converted or not, so no audio goes missing.
        QCOMPARE(sent.size(), captured.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            if (expectConverted) {
                QCOMPARE(sent[i].format(), target);
                // 682 frames for the first two buffers and 341 for the third.
                QCOMPARE(sent[i].frameLength(), captured[i].frameLength() / 3);
                QCOMPARE(sent[i].samples<float>()[0], ScriptedConverter::marker);
            } else {
                QVERIFY2(sameContents(sent[i], captured[i]), qPrintable(QStringLiteral("buffer %1").arg(i)));
            }
        }
    }

    // Each row spoils one property and leaves the other format usable, so the refusal can be
    // traced to that property. create() answers with null.
    void soxrRefusesUnusableFormats_data()
    {
        QTest::addColumn<AudioFormat>("from");
        QTest::addColumn<AudioFormat>("to");
        QTest::newRow("input rate 0") << AudioFormat{0, 1, SampleType::Int16, true} << analyzer16kMono;
        QTest::newRow("input rate not a number")
            << AudioFormat{std::nan(""), 1, SampleType::Int16, true} << analyzer16kMono;
        QTest::newRow("no input channels") << AudioFormat{48000, 0, SampleType::Int16, true} << analyzer16kMono;
        QTest::newRow("no output channels") << mic48kStereo << AudioFormat{16000, 0, SampleType::Int16, true};
        QTest::newRow("planar input") << AudioFormat{48000, 2, SampleType::Float32, false} << analyzer16kMono;
        QTest::newRow("negative output rate") << mic48kStereo << AudioFormat{-16000, 1, SampleType::Int16, true};
    }
    void soxrRefusesUnusableFormats()
    {
        QFETCH(AudioFormat, from);
        QFETCH(AudioFormat, to);
        QVERIFY(!SoxrConverter::create(from, to));
    }

    // expectedPeak is the level after conversion. A value of 0 also turns off the pitch check, as
    // silence has no pitch.
    void soxrConvertsRateChannelsAndSampleType_data()
    {
        QTest::addColumn<AudioFormat>("from");
        QTest::addColumn<AudioFormat>("to");
        QTest::addColumn<bool>("opposedChannels");
        QTest::addColumn<double>("expectedPeak");
        QTest::newRow("48 kHz stereo float to 16 kHz mono 16-bit") << mic48kStereo << analyzer16kMono << false << 0.5;
        // Mixing down must average the channels: 0.5 and -0.5 give 0, while two equal channels
        // keep 0.5. A plain sum would give 1.0 in the row above.
        QTest::newRow("stereo in opposite phase mixes to silence") << mic48kStereo << analyzer16kMono << true << 0.0;
        QTest::newRow("44.1 kHz mono 32-bit to 16 kHz mono float")
            << AudioFormat{44100, 1, SampleType::Int32, true} << analyzer16kFloat << false << 0.5;
        QTest::newRow("16 kHz mono 16-bit to 48 kHz stereo float")
            << AudioFormat{16000, 1, SampleType::Int16, true} << mic48kStereo << false << 0.5;
        QTest::newRow("same format passes through") << analyzer16kMono << analyzer16kMono << false << 0.5;
    }
    void soxrConvertsRateChannelsAndSampleType()
    {
        QFETCH(AudioFormat, from);
        QFETCH(AudioFormat, to);
        QFETCH(bool, opposedChannels);
        QFETCH(double, expectedPeak);
        LazyAudioConverterBox holder(to);
        AnalyzerInputStream stream;
        const int blocks = 24; // about a second at 48 kHz
        const double frequency = 440;
        // The start position moves on by 2048 per block. A sine that began anew each time would
        // jump at the joins and upset the peak and the crossings.
        for (int i = 0; i < blocks; ++i)
            convertAndEnqueue(sine(from, 2048, frequency, 0.5, qint64(i) * 2048, opposedChannels), holder, to, stream);
        // Without a converter the captured buffers would have gone out as they were, and the row
        // with equal formats would pass without converting anything.
        QVERIFY(holder.cached);
        // Must follow the last block: the converter still holds the end of the audio in its
        // filter, and without it the frame count below would come out short.
        flushInto(holder, stream);

        std::vector<double> samples;
        quint64 frames = 0;
        for (const PcmBuffer &buffer : drainStream(stream)) {
            QCOMPARE(buffer.format(), to);
            QVERIFY(buffer.frameLength() <= buffer.frameCapacity());
            frames += buffer.frameLength();
            // Takes the last channel, so with a stereo target it is the second one, which mono
            // input must also reach.
            const std::vector<double> channel = channelSamples(buffer, to.channelCount - 1);
            samples.insert(samples.end(), channel.begin(), channel.end());
        }
        // Nothing is lost: what came out, the filter's tail included, is the
        // input's length at the new rate.
        const double expectedFrames = blocks * 2048.0 * to.sampleRate / from.sampleRate;
        // 24 * 2048 = 49152 frames at 48 kHz make 16384 at 16 kHz. From 44.1 kHz they make
        // 17832.9, which is no whole number, so one frame of difference is allowed.
        QVERIFY2(std::abs(double(frames) - expectedFrames) <= 1,
                 qPrintable(QStringLiteral("%1 out, %2 expected").arg(frames).arg(expectedFrames)));

        // Past the filter's start-up, the tone keeps its level and pitch.
        const std::size_t settle = std::size_t(to.sampleRate / 20);
        // The start-up skipped is a twentieth of a second, 800 samples at 16 kHz. This check
        // leaves enough samples to measure and keeps the unsigned subtraction below from wrapping.
        QVERIFY(samples.size() > settle * 4);
        double peak = 0;
        int crossings = 0;
        for (std::size_t i = settle; i < samples.size(); ++i) {
            peak = std::max(peak, std::abs(samples[i]));
            // The first sample is passed over because the one before it belongs to the start-up
            // part.
            if (i > settle && (samples[i - 1] < 0) != (samples[i] < 0))
                ++crossings;
        }
        QVERIFY2(std::abs(peak - expectedPeak) < 0.02, qPrintable(QString::number(peak)));
        if (expectedPeak > 0) {
            const double seconds = double(samples.size() - settle) / to.sampleRate;
            // A sine crosses zero twice per period, so 880 crossings in one second mean 440 Hz.
            const double measured = crossings / 2.0 / seconds;
            QVERIFY2(std::abs(measured - frequency) < 5, qPrintable(QString::number(measured)));
        }
    }

    void soxrKeepsItsStateAcrossBuffers()
    {
        // The same second of audio, converted in one piece and in odd-sized
        // pieces, comes out the same: the converter carries its filter state
        // and any unconsumed input from one buffer to the next.
        const AudioFormat from{44100, 2, SampleType::Int16, true};
        const PcmBuffer whole = sine(from, 44100, 330);
        // Two converters, because each carries its own filter state; the pieces must not continue
        // from where the whole left off.
        auto once = SoxrConverter::create(from, analyzer16kFloat);
        auto pieces = SoxrConverter::create(from, analyzer16kFloat);
        QVERIFY(once && pieces);

        auto convertAll = [](AudioConverter &converter, const PcmBuffer &input) {
            // Large enough for one call to take the whole input: 44100 frames give 16000 + 1024.
            // The rates are finite and the counts small, so the optional has a value.
            PcmBuffer out(analyzer16kFloat, *convertedCapacity(16000, 44100, input.frameLength()));
            bool offered = false;
            const auto error = converter.convert(out, [&](ConverterInputStatus &status) -> const PcmBuffer * {
                // The status has to be set before the next line flips the flag.
                status = offered ? ConverterInputStatus::NoDataNow : ConverterInputStatus::HaveData;
                // exchange() returns the old value: false on the first call, which hands over the
                // input, and true from then on, which gives null.
                return std::exchange(offered, true) ? nullptr : &input;
            });
            // An error becomes an empty result, which the size checks below turn into a failure.
            return error ? std::vector<double>{} : channelSamples(out);
        };
        const std::vector<double> reference = convertAll(*once, whole);
        std::vector<double> joined;
        // Lengths that do not divide evenly into output frames: 7 frames at 44.1 kHz are about 2.5
        // at 16 kHz, so the converter has to carry a fraction over.
        const quint32 lengths[] = {1000, 2048, 7, 4096, 333};
        for (quint32 offset = 0, piece = 0; offset < whole.frameLength(); ++piece) {
            // Goes round the five lengths and cuts the last piece to what is left: 3625 frames
            // where 4096 would be next.
            const quint32 frames = std::min(lengths[piece % std::size(lengths)], whole.frameLength() - offset);
            PcmBuffer part(from, frames);
            part.setFrameLength(frames);
            // The offset is in frames and data() counts bytes: at 4 bytes per stereo 16-bit frame,
            // frame 1000 starts at byte 4000.
            std::memcpy(part.data(), whole.data() + std::size_t(offset) * from.bytesPerFrame(), part.byteLength());
            const std::vector<double> converted = convertAll(*pieces, part);
            joined.insert(joined.end(), converted.begin(), converted.end());
            offset += frames;
        }
        // Neither converter is flushed, so the filter's tail is missing from both and the result
        // stays below the full 16000.
        QVERIFY(reference.size() > 15000);
        QVERIFY2(std::abs(double(joined.size()) - double(reference.size())) <= 1,
                 qPrintable(QStringLiteral("%1 vs %2").arg(joined.size()).arg(reference.size())));
        double worst = 0;
        // The lengths may differ by one frame, so only the common part is compared.
        for (std::size_t i = 0; i < std::min(joined.size(), reference.size()); ++i)
            worst = std::max(worst, std::abs(joined[i] - reference[i]));
        QVERIFY2(worst < 1e-4, qPrintable(QString::number(worst)));
    }

    void soxrFailsOnABufferOfAnotherFormat()
    {
        // A converter made for the first buffer meets a buffer of another
        // format (the input device changed mid-recording): that conversion
        // fails and the buffer goes on unconverted.
        LazyAudioConverterBox holder(analyzer16kMono);
        AnalyzerInputStream stream;
        const PcmBuffer first = sine(mic48kStereo, 2048, 440);
        const PcmBuffer other = sine(AudioFormat{44100, 1, SampleType::Int16, true}, 2048, 440);
        // This call makes the converter for 48 kHz stereo and the box keeps it; the next buffer
        // therefore meets a converter that does not fit.
        convertAndEnqueue(first, holder, analyzer16kMono, stream);
        convertAndEnqueue(other, holder, analyzer16kMono, stream);
        const std::vector<PcmBuffer> sent = drainStream(stream);
        // The failed conversion must not cost a buffer.
        QCOMPARE(sent.size(), std::size_t(2));
        QCOMPARE(sent[0].format(), analyzer16kMono);
        QVERIFY(sameContents(sent[1], other));
    }
};

QTEST_GUILESS_MAIN(TestAudioConversion)
#include "test_audio_conversion.moc"
