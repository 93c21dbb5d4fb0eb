// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The PocketSphinx engine under the transcription service: a warm decoder
// across dictations, volatile results growing into final ones, audio in a
// format it cannot take, and a cancel in the middle of an utterance.

#include "AwaitWithWatchdog.h"
#include "LibriVox.h"

#include "platform/pocketsphinx/PocketSphinxEngine.h"
#include "platform/sndfile/SoundFileEngine.h"
#include "speech/AnalyzerInputStream.h"
#include "dictation/DictationRecording.h"
#include "speech/SpeechTranscriptionService.h"

#include <QCoroSignal>
#include <QTest>

using namespace tolka;
using namespace tolka::test;

namespace {

// Turns the end-of-file callback into a Qt signal, which a coroutine can wait for with co_await.
class EndSignal : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void reached();
};

// What one dictation produced. The error here is one reported through the recording's callback; an
// exception thrown in dictate() reaches the caller through the awaited task instead.
struct Dictation {
    QString text;
    QStringList liveTexts;
    std::exception_ptr error;
};

// Plays a recording through a dictation's recording, as fast as the file
// reads, and finishes it at its end.
QCoro::Task<Dictation> dictate(SpeechTranscriptionService &service, QString path)
{
    Dictation dictation;
    QString error;
    auto file = SoundFileEngine::open(path, &error);
    if (!file)
        throw Failure(error);
    EndSignal end;
    // The queued call makes the signal go out from the event loop of the thread that end lives in,
    // and not from inside the file's own callback.
    file->setOnEnd([&end] {
        QMetaObject::invokeMethod(
            &end, [&end] { Q_EMIT end.reached(); }, Qt::QueuedConnection);
    });
    // Both callbacks write into the dictation held in this coroutine's frame, so they rely on the
    // coroutine still being alive when they run.
    auto recording = co_await DictationRecording::start(
        service, *file, QStringLiteral("en_US"),
        [&dictation](const QString &text) { dictation.liveTexts.append(text); },
        [&dictation](std::exception_ptr error) { dictation.error = error; });
    co_await qCoro(&end, &EndSignal::reached);
    // Called only after the whole file has been played; finishing earlier would cut the text
    // short.
    dictation.text = co_await recording->finish();
    co_return dictation;
}

} // namespace

class PocketSphinxTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QDir(englishModelDirectory).exists(), "the English model is missing: install pocketsphinx-en-us");
        QVERIFY2(libriVoxRecordings().size() == 5,
                 "the LibriVox recordings are missing: install pocketsphinx-testdata");
    }

    void warmDecoderAcrossDictations()
    {
        auto engineOwned = PocketSphinxEngine::makeDefault();
        // The pointer is taken before the engine moves into the service. It is good for as long as
        // the service lives, here to the end of the test.
        PocketSphinxEngine *engine = engineOwned.get();
        SpeechTranscriptionService service(std::move(engineOwned));
        const auto recordings = libriVoxRecordings();

        // Runs to its end before the second dictation starts, so the decoder is free to be used
        // again.
        const auto first = awaitWithWatchdog(dictate(service, recordings[1].path));
        QVERIFY2(!first.error, qPrintable(userMessage(first.error)));
        const auto second = awaitWithWatchdog(dictate(service, recordings[4].path));
        QVERIFY2(!second.error, qPrintable(userMessage(second.error)));
        // One model load for both dictations.
        QCOMPARE(engine->decodersLoaded(), 1);
        QVERIFY2(second.value->text.startsWith(QStringLiteral("he might even have been made")),
                 qPrintable(second.value->text));
        // The second dictation knows nothing of the first.
        QVERIFY(!second.value->text.contains(QStringLiteral("young man")));
    }

    void volatileResultsGrowIntoTheFinalText()
    {
        SpeechTranscriptionService service(PocketSphinxEngine::makeDefault());
        const auto dictation = awaitWithWatchdog(dictate(service, libriVoxRecordings()[0].path));
        // Checked apart from the error, because a dictation that the watchdog gave up on has no
        // result to look at.
        QVERIFY(dictation.finished);
        QVERIFY2(!dictation.error, qPrintable(userMessage(dictation.error)));
        const QStringList &live = dictation.value->liveTexts;
        QVERIFY2(live.size() >= 5, qPrintable(live.join(QLatin1Char('|'))));
        // The last live text has to be the final one. Only the live text is trimmed, as it may
        // carry white space at its ends.
        QCOMPARE(live.last().trimmed(), dictation.value->text);
        QVERIFY(normalizedWords(live.first()).size() < normalizedWords(live.last()).size());
        QVERIFY(!dictation.value->error);
    }

    void audioInAnotherFormatFails()
    {
        auto engine = PocketSphinxEngine::makeDefault();
        auto analyzer = engine->makeAnalyzer(QStringLiteral("en-US"));
        AnalyzerInputStream input;
        // Differs from the analyzer's format in rate, channel count and sample type.
        PcmBuffer stereo(AudioFormat{44100, 2, SampleType::Float32, true}, 1024);
        stereo.setFrameLength(1024);
        input.yield(stereo);
        input.finish();
        // Stays empty when nothing is thrown, so the comparison below also fails if the audio is
        // accepted.
        std::optional<TranscriptionError::Code> code;
        try {
            analyzer->analyze(input, [](TranscriptSnapshot) {});
        } catch (const TranscriptionError &error) {
            code = error.code();
        }
        QCOMPARE(code, TranscriptionError::Code::NoCompatibleAudioFormat);
        // The decoder is fit for the next transcription.
        analyzer.reset();
        // The first analyzer is released before this one is made. A count still at 1 shows that
        // the failed transcription's decoder was used again and no second model was loaded.
        auto next = engine->makeAnalyzer(QStringLiteral("en-US"));
        QCOMPARE(engine->decodersLoaded(), 1);
    }

    void cancelMidUtterance()
    {
        auto engine = PocketSphinxEngine::makeDefault();
        std::shared_ptr<SpeechAnalyzer> analyzer = engine->makeAnalyzer(QStringLiteral("en-US"));
        AnalyzerInputStream input;
        // Raised by the callback on the worker thread, hence atomic.
        std::atomic<int> results{0};
        // The worker uses this function's locals by reference, so it must be joined before any of
        // them goes away.
        std::thread worker([&] { analyzer->analyze(input, [&](TranscriptSnapshot) { ++results; }); });
        // Input keeps coming and never ends: only cancel stops it.
        PcmBuffer buffer(PocketSphinxEngine::analyzerFormat(), 1600);
        buffer.setFrameLength(1600);
        // Ten buffers of 1600 frames are one second of audio at 16 kHz, enough to have the
        // analysis under way when the cancel comes.
        for (int i = 0; i < 10; ++i)
            input.yield(buffer);
        // finish() is never called on this input, so if cancel() did not end analyze(), the join
        // below would wait forever.
        analyzer->cancel();
        // A microphone may still deliver after a cancel, so a late buffer must do no harm.
        input.yield(buffer);
        // The join comes before the reset because the worker calls through this same shared
        // pointer until analyze() returns.
        worker.join();
        analyzer.reset();
        QCOMPARE(engine->decodersLoaded(), 1);
        // The analyzer is dropped at once; making it is enough to show whether a second decoder
        // gets loaded.
        engine->makeAnalyzer(QStringLiteral("en-US"));
        QCOMPARE(engine->decodersLoaded(), 1);
    }
};

QTEST_GUILESS_MAIN(PocketSphinxTest)
#include "test_transcription_pocketsphinx.moc"
