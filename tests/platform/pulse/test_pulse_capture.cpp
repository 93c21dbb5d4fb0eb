// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Capture sessions over the PulseAudio engine, against a private daemon
// whose default source is a FIFO the test feeds in real time: the input
// format read from the server, 2048-frame blocks on the PulseAudio thread,
// the partly filled last block handed on at finish, a session that ends its
// stream when dropped, and what the user sees when the server is missing,
// hangs, dies or loses its source mid-recording.

#include "PulseServer.h"

#include "AwaitWithWatchdog.h"

#include "audio/RecorderError.h"
#include "platform/pulse/PulseAudioEngine.h"

#include <QtTest>

#include <cmath>
#include <mutex>
#include <thread>

using namespace tolka;
using namespace tolka::test;
using namespace std::chrono_literals;

namespace {

// Each test brings up its own PulseServer, starts a capture through PulseAudioEngine and judges it
// by what the callbacks leave behind. Blocks flow from the engine into a Sink and break-off
// reports into a FailureSink, both filled under a mutex, while the test thread polls copies of
// them. The daemon's own list of record streams, read through pactl, serves as a second witness
// that a stream has really ended. A capture lives as long as its CaptureSession, so resetting that
// pointer is how the tests stop recording.
struct Block {
    AudioFormat format;
    quint32 frames = 0;
    AudioTime time;
    double peak = 0;
    std::thread::id thread;
};

// Collects what reaches a tap callback, from the PulseAudio thread.
class Sink {
public:
    // The callback holds a bare pointer to this Sink, so the Sink has to outlive the capture it is
    // given to.
    BufferCallback callback()
    {
        return [this](const PcmBuffer &buffer, const AudioTime &time) {
            // The peak scan runs before the lock is taken, so a test thread polling count() holds
            // up the audio callback only for the push. Just the peak is kept, so nothing refers to
            // the buffer once the callback returns.
            Block block{buffer.format(), buffer.frameLength(), time, peakOf(buffer), std::this_thread::get_id()};
            std::lock_guard lock(m_mutex);
            m_blocks.push_back(block);
        };
    }
    // Returns a copy made under the lock, so a test can index it and hold references into it while
    // further blocks arrive.
    std::vector<Block> blocks() const
    {
        std::lock_guard lock(m_mutex);
        return m_blocks;
    }
    std::size_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_blocks.size();
    }

private:
    static double peakOf(const PcmBuffer &buffer)
    {
        double peak = 0;
        // Samples are counted across channels: a stereo block of 2048 frames has 4096 of them. The
        // cast comes first so that the product is computed as size_t.
        const std::size_t samples = std::size_t(buffer.frameLength()) * buffer.format().channelCount;
        for (std::size_t i = 0; i < samples; ++i) {
            double value = 0;
            switch (buffer.format().sampleType) {
            case SampleType::Int16:
                // Integer samples are scaled by their negative full scale, so -32768 becomes -1.0.
                // A tone of amplitude 0.5 then peaks near 0.5 in each sample type, and one pair of
                // limits fits all formats.
                value = buffer.samples<qint16>()[i] / 32768.0;
                break;
            case SampleType::Int32:
                value = buffer.samples<qint32>()[i] / 2147483648.0;
                break;
            case SampleType::Float32:
                value = buffer.samples<float>()[i];
                break;
            }
            peak = std::max(peak, std::abs(value));
        }
        return peak;
    }

    // Mutable because the const readers blocks() and count() lock it too.
    mutable std::mutex m_mutex;
    std::vector<Block> m_blocks;
};

// Collects the engine's report of a capture that broke off.
class FailureSink {
public:
    // Reports are appended, not overwritten, so a test can tell one report from two. As with Sink,
    // this object has to outlive the capture.
    CaptureFailureCallback callback()
    {
        return [this](const QString &description) {
            std::lock_guard lock(m_mutex);
            m_messages << description;
        };
    }
    QStringList messages() const
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_messages;
};

// The common base for the engines here. Two tests add a field of their own to the result: the
// server address, or the hook that runs before recording.
PulseAudioEngine::Options quickOptions()
{
    PulseAudioEngine::Options options;
    options.timeout = 500ms;
    return options;
}

// At 48 kHz a block lasts about 43 ms, at 16 kHz 128 ms. The waits in the tests are measured
// against these lengths.
constexpr quint32 blockFrames = 2048;

// For starts that are expected to fail, where no block is of interest.
void ignore(const PcmBuffer &, const AudioTime &)
{ }

// Returns the message of the RecorderError thrown by the start, or an empty string if the start
// succeeded. In that case the returned session is a discarded temporary, so the capture ends again
// at once. Exceptions of other types pass through to the caller.
QString captureError(PulseAudioEngine &engine)
{
    try {
        engine.startCaptureNow(blockFrames, ignore, {});
    } catch (const RecorderError &error) {
        return error.message();
    }
    return {};
}

// Counts the record streams the daemon knows of, which pactl lists one to a line. Empty parts are
// skipped because splitting an empty output would otherwise yield one empty string and so a count
// of 1 instead of 0.
int sourceOutputs(const PulseServer &server)
{
    QString out;
    server.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")}, &out);
    return int(out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
}

} // namespace

// Every test builds its server before its engine, so the engine is destroyed first, while the
// fixture still exists. Slots ending in _data supply the rows for the test of the same name.
class TestPulseCapture : public QObject {
    Q_OBJECT

private slots:
    // Rate, channel count and sample type all vary over the rows, so an engine that answered with
    // a fixed format would fail.
    void inputFormatIsTheDefaultSourcesSpec_data()
    {
        QTest::addColumn<AudioFormat>("format");
        QTest::newRow("16 kHz mono 16-bit") << AudioFormat{16000, 1, SampleType::Int16, true};
        QTest::newRow("48 kHz stereo float") << AudioFormat{48000, 2, SampleType::Float32, true};
        QTest::newRow("44.1 kHz mono 32-bit") << AudioFormat{44100, 1, SampleType::Int32, true};
    }
    void inputFormatIsTheDefaultSourcesSpec()
    {
        QFETCH(AudioFormat, format);
        PulseServer server;
        // start() hands back an error text that is empty on success. QVERIFY2 prints it and leaves
        // the test, so nothing later runs against a daemon that did not come up.
        const QString error = server.start({PulseServer::Source::Pipe, format});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        PulseAudioEngine engine(quickOptions());
        // Asked before any capture has started, so the format can't come from a running stream.
        QCOMPARE(engine.inputFormat(), format);
    }

    void capturesBlocksOf2048FramesOnThePulseThread_data()
    {
        // Eight blocks take about 1 s of sound at 16 kHz and 0.34 s at 48 kHz, well inside the 10
        // s limit below.
        QTest::addColumn<AudioFormat>("format");
        QTest::newRow("16 kHz mono 16-bit") << AudioFormat{16000, 1, SampleType::Int16, true};
        QTest::newRow("48 kHz stereo float") << AudioFormat{48000, 2, SampleType::Float32, true};
    }
    void capturesBlocksOf2048FramesOnThePulseThread()
    {
        QFETCH(AudioFormat, format);
        PulseServer server;
        const QString error = server.start({PulseServer::Source::Pipe, format});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        PulseAudioEngine engine(quickOptions());
        Sink sink;
        // Through the awaitable start, as a dictation starts it.
        auto started = awaitWithWatchdog(engine.startCapture(blockFrames, sink.callback(), {}));
        QVERIFY(started.value && *started.value);
        std::unique_ptr<CaptureSession> session = std::move(*started.value);
        server.startFeeding(server.tone(200ms, 440, 0.5));
        const qsizetype wanted = 8;
        QTRY_VERIFY_WITH_TIMEOUT(sink.count() >= std::size_t(wanted), 10000);
        // Dropping the session ends the stream, with no last block.
        session.reset();
        server.stopFeeding();

        // Copied after the drop. More than the eight awaited blocks may have come in by then, so
        // the checks run over whatever number there is.
        const std::vector<Block> blocks = sink.blocks();
        qint64 position = 0;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const Block &block = blocks[i];
            QCOMPARE(block.format, format);
            // This is also the proof that dropping the session hands on no partly filled block:
            // one would show up here with fewer frames.
            QCOMPARE(block.frames, blockFrames);
            QVERIFY(block.thread != std::this_thread::get_id());
            // Positions have to run 0, 2048, 4096 and so on, with no gap or overlap between
            // blocks.
            QCOMPARE(block.time.samplePosition, position);
            position += block.frames;
            if (i > 0)
                QVERIFY(block.time.hostTimeNs > blocks[i - 1].time.hostTimeNs);
        }
        // Later blocks are all tone; the first may start before the feed.
        QVERIFY2(blocks.back().peak > 0.4 && blocks.back().peak < 0.6, qPrintable(QString::number(blocks.back().peak)));
        // Blocks follow the sound's own clock: the time stamps of blocks
        // 2048 frames apart lie about 2048 frames of real time apart.
        const double spanSeconds = (blocks.back().time.hostTimeNs - blocks[1].time.hostTimeNs) / 1e9;
        // With exactly eight blocks, the span from block 1 to block 7 is 6 x 2048 = 12288 frames,
        // or 0.256 s at 48 kHz. The stamps may then be off by up to 0.128 s, which leaves room for
        // scheduling jitter but not for blocks delivered in one burst.
        const double audioSeconds =
            double(blocks.back().time.samplePosition - blocks[1].time.samplePosition) / format.sampleRate;
        QVERIFY2(std::abs(spanSeconds - audioSeconds) < 0.5 * audioSeconds,
                 qPrintable(QStringLiteral("%1 s of stamps for %2 s of audio").arg(spanSeconds).arg(audioSeconds)));

        // The daemon may take a moment to remove the stream from its list, so the count is polled
        // and not read once.
        QTRY_COMPARE_WITH_TIMEOUT(sourceOutputs(server), 0, 5000);
        const std::size_t afterStop = sink.count();
        // Longer than two blocks even at 16 kHz, where each lasts 128 ms.
        QTest::qWait(300);
        QCOMPARE(sink.count(), afterStop);
    }

    void finishHandsOnThePartlyFilledLastBlock()
    {
        PulseServer server;
        const QString error =
            server.start({PulseServer::Source::Pipe, AudioFormat{48000, 1, SampleType::Float32, true}});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Feeding begins before the capture, unlike in the test above, and goes on until the end.
        // The last block should therefore hold tone, which the peak check relies on.
        server.startFeeding(server.tone(100ms, 440, 0.5));
        PulseAudioEngine engine(quickOptions());
        Sink sink;
        std::unique_ptr<CaptureSession> session = engine.startCaptureNow(blockFrames, sink.callback(), {});
        QTRY_VERIFY_WITH_TIMEOUT(sink.count() >= 3, 10000);
        // Half a block later, half a block is waiting to be cut.
        QTest::qWait(21);
        session->finish();
        // Taken after finish(), so the copy ends with the block that finish() cut. Its size is
        // also the total that must no longer change once the session is dropped.
        const std::vector<Block> blocks = sink.blocks();
        const Block &last = blocks.back();
        QVERIFY2(last.frames > 0 && last.frames < blockFrames, qPrintable(QString::number(last.frames)));
        // Handed on by finish() itself, right after the whole blocks.
        QCOMPARE(last.thread, std::this_thread::get_id());
        // All blocks before the last are whole: with four blocks, the last starts at 3 x 2048 =
        // 6144.
        QCOMPARE(last.time.samplePosition, qint64(blocks.size() - 1) * blockFrames);
        QVERIFY(last.peak > 0.4);
        session.reset();
        QTRY_COMPARE_WITH_TIMEOUT(sourceOutputs(server), 0, 5000);
        // The tone is still being fed, and 100 ms is more than two blocks at 48 kHz, so there is
        // time for a late delivery to show.
        QTest::qWait(100);
        QCOMPARE(sink.count(), blocks.size());
        server.stopFeeding();
    }

    void aNewSessionReplacesTheOldOne()
    {
        PulseServer server;
        const QString error = server.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        server.startFeeding(server.tone(100ms));
        PulseAudioEngine engine(quickOptions());
        // Separate sinks show which of the two captures a block was delivered to.
        Sink first;
        Sink second;
        auto firstSession = engine.startCaptureNow(blockFrames, first.callback(), {});
        QTRY_VERIFY_WITH_TIMEOUT(first.count() >= 2, 10000);
        // A capture started while another runs takes the input over; the
        // old session, dropped later, leaves the new stream alone.
        auto secondSession = engine.startCaptureNow(blockFrames, second.callback(), {});
        // Read once the second start has returned. From here on the first callback must stay
        // silent, which is checked after the second has had two blocks.
        const std::size_t firstTotal = first.count();
        firstSession.reset();
        QTRY_VERIFY_WITH_TIMEOUT(second.count() >= 2, 10000);
        QCOMPARE(first.count(), firstTotal);
        // A new session counts its sample positions from 0 and does not carry on from the old one.
        QCOMPARE(second.blocks().front().time.samplePosition, 0);
        // Exactly one stream means two things: the takeover ended the old one, and dropping the
        // old session did not end the new one.
        QCOMPARE(sourceOutputs(server), 1);
        secondSession.reset();
        QTRY_COMPARE_WITH_TIMEOUT(sourceOutputs(server), 0, 5000);
    }

    // The three situations differ in where the attempt fails, yet the test expects the same
    // message for each.
    void noInputAvailable_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("no server at the address") << QStringLiteral("absent");
        QTest::newRow("a server with no source") << QStringLiteral("sourceless");
        QTest::newRow("a server that never answers") << QStringLiteral("frozen");
    }
    void noInputAvailable()
    {
        QFETCH(QString, situation);
        PulseServer server;
        PulseAudioEngine::Options options = quickOptions();
        QTemporaryDir empty;
        if (situation == QLatin1String("absent")) {
            // A path inside a fresh temporary directory, so no socket can exist there. The server
            // fixture is not started in this row.
            options.server = QStringLiteral("unix:") + empty.filePath(QStringLiteral("no-socket"));
        } else {
            PulseServer::Options serverOptions;
            if (situation == QLatin1String("sourceless"))
                serverOptions.source = PulseServer::Source::None;
            const QString error = server.start(serverOptions);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            if (situation == QLatin1String("frozen"))
                server.freeze();
        }
        PulseAudioEngine engine(options);
        QCOMPARE(captureError(engine), QStringLiteral("No microphone input is available."));
        // The user's message is the same for all rows; lastError() must hold something beyond it,
        // though its wording is not pinned down.
        QVERIFY(!engine.lastError().isEmpty());
        server.thaw();
    }

    void aStreamThatCannotStartIsEngineStartFailed()
    {
        PulseServer server;
        const QString error = server.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The source vanishes between reading its format and recording.
        bool vanish = true;
        PulseAudioEngine::Options options = quickOptions();
        // The hook takes the source away on the first start only: std::exchange returns true once
        // and leaves false behind. Without that, the second start below would lose the source it
        // needs. It captures vanish and server by reference, so both are declared before the
        // engine.
        options.beforeRecording = [&] {
            if (std::exchange(vanish, false))
                server.unloadPipeSource();
        };
        PulseAudioEngine engine(options);
        // The part after the colon is PulseAudio's own error text for an object that does not
        // exist.
        QCOMPARE(captureError(engine), QStringLiteral("Couldn't start audio capture: No such entity"));
        // A start that failed must not leave a half-open stream behind in the daemon.
        QCOMPARE(sourceOutputs(server), 0);

        // Once a source is back, the next start runs the whole way again.
        QVERIFY(server.loadPipeSource());
        server.startFeeding(server.tone(100ms));
        Sink sink;
        auto session = engine.startCaptureNow(blockFrames, sink.callback(), {});
        QTRY_VERIFY_WITH_TIMEOUT(sink.count() >= 1, 10000);
    }

    // The text in parentheses is PulseAudio's wording. The part before it separates a lost
    // connection from a lost source on a server that is still running.
    void aLostServerIsReportedAndTheNextRecordingWorks_data()
    {
        QTest::addColumn<bool>("killServer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("server killed mid-recording")
            << true << QStringLiteral("the sound server went away (Connection terminated)");
        QTest::newRow("source removed mid-recording") << false << QStringLiteral("the input went away (Entity killed)");
    }
    void aLostServerIsReportedAndTheNextRecordingWorks()
    {
        QFETCH(bool, killServer);
        QFETCH(QString, expected);
        PulseServer server;
        QString error = server.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        server.startFeeding(server.tone(100ms));
        PulseAudioEngine engine(quickOptions());
        Sink sink;
        FailureSink failures;
        auto session = engine.startCaptureNow(blockFrames, sink.callback(), failures.callback());
        QTRY_VERIFY_WITH_TIMEOUT(sink.count() >= 1, 10000);

        if (killServer)
            server.kill();
        else
            QVERIFY(server.unloadPipeSource());
        QTRY_COMPARE_WITH_TIMEOUT(failures.messages().size(), 1, 5000);
        QCOMPARE(failures.messages().front(), expected);
        // Counted after the failure report has arrived: no block may follow it.
        const std::size_t before = sink.count();
        QTest::qWait(200);
        QCOMPARE(sink.count(), before);
        // Checked again after the wait, since the loss could be noticed in more than one place and
        // still has to be reported once.
        QCOMPARE(failures.messages().size(), 1);
        // Dropping a session that has already broken off must work too. The last line of the test
        // confirms that it adds no second report.
        session.reset();

        if (killServer) {
            // While the server is down, a new dictation fails at once.
            QCOMPARE(captureError(engine), QStringLiteral("No microphone input is available."));
            // The same engine object is used after the restart, so it has to connect afresh by
            // itself.
            error = server.restart();
            QVERIFY2(error.isEmpty(), qPrintable(error));
        } else {
            QVERIFY(server.loadPipeSource());
        }
        // Fresh sinks, so blocks and failures of the second recording can't be mistaken for those
        // of the first.
        Sink again;
        FailureSink againFailures;
        session = engine.startCaptureNow(blockFrames, again.callback(), againFailures.callback());
        QTRY_VERIFY_WITH_TIMEOUT(again.count() >= 2, 10000);
        session.reset();
        QVERIFY(againFailures.messages().isEmpty());
        QCOMPARE(failures.messages().size(), 1);
    }
};

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestPulseCapture)
#include "test_pulse_capture.moc"
