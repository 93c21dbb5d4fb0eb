// Microphone capture through the recorder and the PulseAudio engine, against
// a private daemon whose default source is a FIFO the test feeds in real
// time: the input format read from the server, 2048-frame blocks on the
// PulseAudio thread, and what the user sees when the server is missing,
// hangs, dies or loses its source mid-recording.

#include "PulseServer.h"

#include "platform/pulse/PulseAudioEngine.h"
#include "audio/AudioRecorder.h"

#include <QtTest>

#include <cmath>
#include <mutex>
#include <thread>

using namespace tolka;
using namespace tolka::test;
using namespace std::chrono_literals;

namespace {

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
    BufferCallback callback()
    {
        return [this](const PcmBuffer &buffer, const AudioTime &time) {
            Block block{buffer.format(), buffer.frameLength(), time, peakOf(buffer), std::this_thread::get_id()};
            std::lock_guard lock(m_mutex);
            m_blocks.push_back(block);
        };
    }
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
        const std::size_t samples = std::size_t(buffer.frameLength()) * buffer.format().channelCount;
        for (std::size_t i = 0; i < samples; ++i) {
            double value = 0;
            switch (buffer.format().sampleType) {
            case SampleType::Int16:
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

    mutable std::mutex m_mutex;
    std::vector<Block> m_blocks;
};

// Collects the recorder's report of a capture that broke off.
class FailureSink {
public:
    std::function<void(std::exception_ptr)> callback()
    {
        return [this](std::exception_ptr error) {
            std::lock_guard lock(m_mutex);
            m_messages << userMessage(error);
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

// Forwards to the real engine, running a hook before one step so a test can
// break the server at exactly that point.
class HookedEngine final : public AudioEngine {
public:
    explicit HookedEngine(PulseAudioEngine::Options options) : m_engine(options) {}
    std::function<void()> beforeInstallTap;
    std::function<void()> beforeStart;

    AudioFormat inputFormat() override { return m_engine.inputFormat(); }
    void removeTap() override { m_engine.removeTap(); }
    std::optional<QString> installTap(quint32 frames, BufferCallback onBuffer) override
    {
        if (beforeInstallTap)
            beforeInstallTap();
        return m_engine.installTap(frames, std::move(onBuffer));
    }
    void prepare() override { m_engine.prepare(); }
    std::optional<QString> start() override
    {
        if (beforeStart)
            beforeStart();
        return m_engine.start();
    }
    void stop() override { m_engine.stop(); }
    void setOnFailure(EngineFailureCallback onFailure) override { m_engine.setOnFailure(std::move(onFailure)); }

private:
    PulseAudioEngine m_engine;
};

PulseAudioEngine::Options quickOptions()
{
    PulseAudioEngine::Options options;
    options.timeout = 500ms;
    return options;
}

QString recorderError(AudioRecorder &recorder, BufferCallback callback = [](const PcmBuffer &, const AudioTime &) {})
{
    try {
        recorder.start(std::move(callback));
    } catch (const RecorderError &error) {
        return error.message();
    }
    return {};
}

int sourceOutputs(const PulseServer &server)
{
    QString out;
    server.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")}, &out);
    return int(out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
}

} // namespace

class TestPulseCapture : public QObject {
    Q_OBJECT

private slots:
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
        const QString error = server.start({PulseServer::Source::Pipe, format});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        PulseAudioEngine engine(quickOptions());
        QCOMPARE(engine.inputFormat(), format);
    }

    void capturesBlocksOf2048FramesOnThePulseThread_data()
    {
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
        AudioRecorder recorder(std::make_unique<PulseAudioEngine>(quickOptions()));
        Sink sink;
        recorder.start(sink.callback());
        QVERIFY(recorder.isRecording());
        server.startFeeding(server.tone(200ms, 440, 0.5));
        const qsizetype wanted = 8;
        QTRY_VERIFY_WITH_TIMEOUT(sink.count() >= std::size_t(wanted), 10000);
        recorder.stop();
        server.stopFeeding();

        const std::vector<Block> blocks = sink.blocks();
        qint64 position = 0;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const Block &block = blocks[i];
            QCOMPARE(block.format, format);
            QCOMPARE(block.frames, AudioRecorder::tapBufferFrames);
            QVERIFY(block.thread != std::this_thread::get_id());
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
        const double audioSeconds = double(blocks.back().time.samplePosition - blocks[1].time.samplePosition) / format.sampleRate;
        QVERIFY2(std::abs(spanSeconds - audioSeconds) < 0.5 * audioSeconds,
                 qPrintable(QStringLiteral("%1 s of stamps for %2 s of audio").arg(spanSeconds).arg(audioSeconds)));

        QTRY_COMPARE_WITH_TIMEOUT(sourceOutputs(server), 0, 5000);
        const std::size_t afterStop = sink.count();
        QTest::qWait(300);
        QCOMPARE(sink.count(), afterStop);
    }

    void restartDeliversToTheNewCallbackOnly()
    {
        PulseServer server;
        const QString error = server.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        server.startFeeding(server.tone(100ms));
        AudioRecorder recorder(std::make_unique<PulseAudioEngine>(quickOptions()));
        Sink first;
        Sink second;
        recorder.start(first.callback());
        // A start while recording leaves the first callback in place.
        recorder.start(second.callback());
        QTRY_VERIFY_WITH_TIMEOUT(first.count() >= 2, 10000);
        QCOMPARE(second.count(), std::size_t(0));
        recorder.stop();
        recorder.stop();
        QVERIFY(!recorder.isRecording());
        const std::size_t firstTotal = first.count();
        recorder.start(second.callback());
        QTRY_VERIFY_WITH_TIMEOUT(second.count() >= 2, 10000);
        QCOMPARE(first.count(), firstTotal);
        QCOMPARE(second.blocks().front().time.samplePosition, 0);
        recorder.stop();
        QTRY_COMPARE_WITH_TIMEOUT(sourceOutputs(server), 0, 5000);
    }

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
        if (situation == QLatin1String("absent")) {
            QTemporaryDir empty;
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
        auto engine = std::make_unique<PulseAudioEngine>(options);
        PulseAudioEngine *raw = engine.get();
        AudioRecorder recorder(std::move(engine));
        QCOMPARE(recorderError(recorder), QStringLiteral("No microphone input is available."));
        QVERIFY(!recorder.isRecording());
        QVERIFY(!raw->lastError().isEmpty());
        server.thaw();
    }

    void anUncreatableStreamIsTheServersText()
    {
        PulseServer server;
        const QString error = server.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Connected, but no input format read: the server has nothing to
        // build the stream from.
        PulseAudioEngine engine(quickOptions());
        engine.prepare();
        QCOMPARE(engine.installTap(2048, {}), std::optional<QString>(QStringLiteral("Invalid argument")));
    }

    void aStreamThatCannotStartIsEngineStartFailed()
    {
        PulseServer server;
        const QString error = server.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        auto engine = std::make_unique<HookedEngine>(quickOptions());
        HookedEngine *hooked = engine.get();
        // The source vanishes between reading its format and recording.
        hooked->beforeStart = [&server] { server.unloadPipeSource(); };
        AudioRecorder recorder(std::move(engine));
        QCOMPARE(recorderError(recorder), QStringLiteral("Couldn't start audio capture: No such entity"));
        QVERIFY(!recorder.isRecording());
        QCOMPARE(sourceOutputs(server), 0);

        // Once a source is back, the next start runs the whole way again.
        hooked->beforeStart = {};
        QVERIFY(server.loadPipeSource());
        server.startFeeding(server.tone(100ms));
        Sink sink;
        QCOMPARE(recorderError(recorder, sink.callback()), QString());
        QTRY_VERIFY_WITH_TIMEOUT(sink.count() >= 1, 10000);
        recorder.stop();
    }

    void aLostServerIsReportedAndTheNextRecordingWorks_data()
    {
        QTest::addColumn<bool>("killServer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("server killed mid-recording")
            << true << QStringLiteral("Audio capture stopped: the sound server went away (Connection terminated)");
        QTest::newRow("source removed mid-recording")
            << false << QStringLiteral("Audio capture stopped: the input went away (Entity killed)");
    }
    void aLostServerIsReportedAndTheNextRecordingWorks()
    {
        QFETCH(bool, killServer);
        QFETCH(QString, expected);
        PulseServer server;
        QString error = server.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        server.startFeeding(server.tone(100ms));
        AudioRecorder recorder(std::make_unique<PulseAudioEngine>(quickOptions()));
        Sink sink;
        FailureSink failures;
        recorder.start(sink.callback(), failures.callback());
        QTRY_VERIFY_WITH_TIMEOUT(sink.count() >= 1, 10000);

        if (killServer)
            server.kill();
        else
            QVERIFY(server.unloadPipeSource());
        QTRY_COMPARE_WITH_TIMEOUT(failures.messages().size(), 1, 5000);
        QCOMPARE(failures.messages().front(), expected);
        const std::size_t before = sink.count();
        QTest::qWait(200);
        QCOMPARE(sink.count(), before);
        QCOMPARE(failures.messages().size(), 1);
        recorder.stop();
        QVERIFY(!recorder.isRecording());

        if (killServer) {
            // While the server is down, a new dictation fails at once.
            QCOMPARE(recorderError(recorder), QStringLiteral("No microphone input is available."));
            error = server.restart();
            QVERIFY2(error.isEmpty(), qPrintable(error));
        } else {
            QVERIFY(server.loadPipeSource());
        }
        Sink again;
        FailureSink againFailures;
        recorder.start(again.callback(), againFailures.callback());
        QTRY_VERIFY_WITH_TIMEOUT(again.count() >= 2, 10000);
        recorder.stop();
        QVERIFY(againFailures.messages().isEmpty());
        QCOMPARE(failures.messages().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestPulseCapture)
#include "test_pulse_capture.moc"
