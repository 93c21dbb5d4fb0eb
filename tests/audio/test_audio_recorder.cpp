// The recorder's sequence over a scripted engine: what start does in which
// order, what each failure leaves behind, and that buffers reach only the
// callback of the running recording.

#include "CoordinatorFakes.h"

#include "audio/AudioRecorder.h"

#include <QtTest>

#include <stdexcept>

using namespace tolka;
using namespace tolka::test;

namespace {

// An engine whose tap installation throws.
class ThrowingTapEngine final : public AudioEngine {
public:
    // Has to be set before the recorder starts: calling an empty std::function throws
    // std::bad_function_call, itself a standard exception, and would blur what the test checks.
    std::function<void()> raise;
    QStringList calls;

    // A usable format, so that start gets past its input check and reaches the tap.
    AudioFormat inputFormat() override { return {48000, 1, SampleType::Float32, true}; }
    void removeTap() override { calls << "removeTap"; }
    std::optional<QString> installTap(quint32, BufferCallback) override
    {
        // Recorded before the throw, so the call list shows that the attempt was made.
        calls << "installTap";
        raise();
        return std::nullopt;
    }
    void prepare() override { calls << "prepare"; }
    std::optional<QString> start() override
    {
        calls << "start";
        return std::nullopt;
    }
    void stop() override { calls << "stop"; }
};

// The recorder owns the engine; the plain pointer lets a test script and inspect it, and is valid
// only as long as the recorder lives.
struct Recording {
    FakeAudioEngine *engine;
    std::unique_ptr<AudioRecorder> recorder;
};

Recording makeRecorder()
{
    auto engine = std::make_unique<FakeAudioEngine>();
    // Taken before the move, which leaves the unique_ptr empty.
    FakeAudioEngine *raw = engine.get();
    return {raw, std::make_unique<AudioRecorder>(std::move(engine))};
}

// Turns the outcome of start into a string to compare: empty when start returns, the message when
// it throws a RecorderError. Other exceptions pass through to the caller.
QString startError(AudioRecorder &recorder, BufferCallback callback = [](const PcmBuffer &, const AudioTime &) {})
{
    try {
        recorder.start(std::move(callback));
    } catch (const RecorderError &error) {
        return error.message();
    }
    return {};
}

// The callback refers to the caller's counter, which has to outlive any call made through it.
BufferCallback counting(int &count)
{
    return [&count](const PcmBuffer &, const AudioTime &) { ++count; };
}

} // namespace

class TestAudioRecorder : public QObject {
    Q_OBJECT

private slots:
    void startRunsTheWholeSequence()
    {
        auto [engine, recorder] = makeRecorder();
        int buffers = 0;
        QCOMPARE(startError(*recorder, counting(buffers)), QString());
        QVERIFY(recorder->isRecording());
        QCOMPARE(engine->calls, QStringList({"removeTap", "installTap", "prepare", "start"}));
        // Plays the engine's part by delivering one buffer through the callback that start handed
        // to it.
        engine->callback(PcmBuffer(), AudioTime());
        QCOMPARE(buffers, 1);
    }

    void noUsableInputChangesNothing_data()
    {
        QTest::addColumn<AudioFormat>("format");
        QTest::newRow("sample rate 0") << AudioFormat{0, 1, SampleType::Float32, true};
        // Comparisons with NaN are false, so a plain "rate <= 0" check would let this one through.
        QTest::newRow("sample rate not a number") << AudioFormat{std::nan(""), 1, SampleType::Float32, true};
        QTest::newRow("negative sample rate") << AudioFormat{-48000, 1, SampleType::Float32, true};
        QTest::newRow("no channels") << AudioFormat{48000, 0, SampleType::Float32, true};
    }
    void noUsableInputChangesNothing()
    {
        QFETCH(AudioFormat, format);
        auto [engine, recorder] = makeRecorder();
        engine->format = format;
        QCOMPARE(startError(*recorder), QStringLiteral("No microphone input is available."));
        // The format is checked before the engine is touched: not even the removeTap that opens a
        // normal start has happened.
        QVERIFY(engine->calls.isEmpty());
        QVERIFY(!recorder->isRecording());
    }

    void aFailedTapLeavesTheEngineStopped()
    {
        auto [engine, recorder] = makeRecorder();
        engine->tapFailure = QStringLiteral("Invalid argument");
        QCOMPARE(startError(*recorder), QStringLiteral("Couldn't set up microphone capture: Invalid argument"));
        // The sequence ends at the failed step. Nothing was installed, so no second removeTap
        // follows, and the engine is neither prepared nor started.
        QCOMPARE(engine->calls, QStringList({"removeTap", "installTap"}));
        QVERIFY(!recorder->isRecording());
    }

    void aThrowingTapIsTapInstallationFailed_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("expected");
        QTest::newRow("with a reason") << QStringLiteral("no buffers")
                                       << QStringLiteral("Couldn't set up microphone capture: no buffers");
        // An exception with an empty text still has to give the user a complete sentence, hence
        // the fallback wording.
        QTest::newRow("without a reason")
            << QString() << QStringLiteral("Couldn't set up microphone capture: Unknown audio engine exception");
    }
    void aThrowingTapIsTapInstallationFailed()
    {
        QFETCH(QString, reason);
        QFETCH(QString, expected);
        auto engine = std::make_unique<ThrowingTapEngine>();
        ThrowingTapEngine *raw = engine.get();
        // Throws a standard exception, which the recorder turns into the same error as a tap
        // failure that the engine returns.
        raw->raise = [reason] { throw std::runtime_error(reason.toStdString()); };
        AudioRecorder recorder(std::move(engine));
        QCOMPARE(startError(recorder), expected);
        QCOMPARE(raw->calls, QStringList({"removeTap", "installTap"}));
        QVERIFY(!recorder.isRecording());
    }

    void aThrownNonStandardValueKeepsUnwinding()
    {
        auto engine = std::make_unique<ThrowingTapEngine>();
        // An int is not a standard exception, so start must not turn it into a RecorderError. It
        // reaches the caller as it is, and the recorder still counts as idle.
        engine->raise = [] { throw 42; };
        AudioRecorder recorder(std::move(engine));
        bool rethrown = false;
        try {
            recorder.start([](const PcmBuffer &, const AudioTime &) {});
        } catch (int) {
            rethrown = true;
        }
        QVERIFY(rethrown);
        QVERIFY(!recorder.isRecording());
    }

    void anEngineThatCannotStartLosesItsTap()
    {
        auto [engine, recorder] = makeRecorder();
        engine->startFailure = QStringLiteral("No such entity");
        QCOMPARE(startError(*recorder), QStringLiteral("Couldn't start audio capture: No such entity"));
        // Here the tap was already in when the engine failed, so a fifth call takes it out again.
        QCOMPARE(engine->calls, QStringList({"removeTap", "installTap", "prepare", "start", "removeTap"}));
        QVERIFY(!engine->tapInstalled);
        QVERIFY(!recorder->isRecording());

        // A failed start leaves the recorder reusable: once the engine works, the same object runs
        // the whole sequence from the top.
        engine->startFailure.reset();
        engine->calls.clear();
        QCOMPARE(startError(*recorder), QString());
        QCOMPARE(engine->calls, QStringList({"removeTap", "installTap", "prepare", "start"}));
        QVERIFY(recorder->isRecording());
    }

    void startWhileRecordingAndStopWhileIdleChangeNothing()
    {
        auto [engine, recorder] = makeRecorder();
        int first = 0;
        int second = 0;
        recorder->stop();
        QVERIFY(engine->calls.isEmpty());
        recorder->start(counting(first));
        engine->calls.clear();
        // Ignored without an error: the first callback stays in place, so the next buffer counts 1
        // for it and 0 for the second.
        recorder->start(counting(second));
        QVERIFY(engine->calls.isEmpty());
        engine->callback(PcmBuffer(), AudioTime());
        QCOMPARE(first, 1);
        QCOMPARE(second, 0);

        recorder->stop();
        // The tap goes before the engine stops. The second stop below adds nothing to this list.
        QCOMPARE(engine->calls, QStringList({"removeTap", "stop"}));
        recorder->stop();
        QCOMPARE(engine->calls, QStringList({"removeTap", "stop"}));
        QVERIFY(!recorder->isRecording());

        // A new recording brings its own callback; the first counter stays at 1 although the
        // engine is the same.
        recorder->start(counting(second));
        engine->callback(PcmBuffer(), AudioTime());
        QCOMPARE(first, 1);
        QCOMPARE(second, 1);
    }

    void anInterruptedCaptureIsReportedAsARecorderError()
    {
        auto [engine, recorder] = makeRecorder();
        QStringList reports;
        // The second argument receives failures that happen after start has returned. They arrive
        // as an exception_ptr, which userMessage turns into text.
        recorder->start([](const PcmBuffer &, const AudioTime &) {},
                        [&reports](std::exception_ptr error) { reports << userMessage(error); });
        // Start has put its own handler on the engine; calling it plays a sound server that goes
        // away during the recording.
        QVERIFY(engine->onFailure);
        engine->onFailure(QStringLiteral("the sound server went away (Connection terminated)"));
        QCOMPARE(reports,
                 QStringList({"Audio capture stopped: the sound server went away (Connection terminated)"}));
        // The recording is over only once its owner says so.
        QVERIFY(recorder->isRecording());
        recorder->stop();
        // Stopping also takes the handler off the engine, so a late failure cannot be reported for
        // a recording that has ended.
        QVERIFY(!engine->onFailure);
    }
};

QTEST_GUILESS_MAIN(TestAudioRecorder)
#include "test_audio_recorder.moc"
