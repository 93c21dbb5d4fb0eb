// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Transcription benchmarks on Debian's LibriVox recordings
// (pocketsphinx-testdata). Prints median and spread (min..max) of:
//   - the final pass, with and without PocketSphinx's second passes: the
//     time from the end of the input to the final text, and the word error
//     rate, with the recordings played at the pace of real time;
//   - from start() to the first buffer decoded, with a warm decoder;
//   - how far the live transcript lags behind the audio;
//   - tolka transcribe's wall time over pocketsphinx_continuous's.
// Usage: bench_transcription [--quick]

#include "LibriVox.h"

#include "platform/pocketsphinx/PocketSphinxEngine.h"
#include "platform/sndfile/SoundFileEngine.h"
#include "dictation/DictationRecording.h"
#include "speech/SpeechTranscriptionService.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

using namespace tolka;
using namespace tolka::test;
using Clock = std::chrono::steady_clock;

namespace {

// Takes the values by copy, so sorting them here leaves the caller's order alone. The empty case
// returns early because the median and the front and back reads below need at least one value.
void report(const char *name, std::vector<double> values, const char *unit)
{
    if (values.empty()) {
        std::printf("%-44s no samples\n", name);
        return;
    }
    std::sort(values.begin(), values.end());
    // An even count averages the two middle values: 2, 4, 6, 20 gives (4 + 6) / 2 = 5, while an
    // odd count takes the middle one as it is.
    const double median =
        values.size() % 2 ? values[values.size() / 2] : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
    std::printf("%-44s median %8.2f %s   spread %.2f..%.2f   n=%zu\n", name, median, unit, values.front(),
                values.back(), values.size());
}

double msSince(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Turns the file's end callback into a signal, which gives dictate something it can co_await.
class EndSignal : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void reached();
};

// What one dictation of a recording measured.
struct Measurement {
    QString text;
    double stopToFinalMs = 0;
    // Stays at -1 when the probe saw no decoded buffer.
    double startToFirstDecodedMs = -1;
    // One entry per live text update that came after a decoded buffer; filled only when the
    // recording is played in real time.
    std::vector<double> liveLagMs;
};

// The decoder's progress, written on the decoding thread.
struct Probe {
    // Guards the fields below, which the decoding thread writes and dictate reads.
    std::mutex lock;
    Clock::time_point firstDecoded;
    // Says whether firstDecoded belongs to the current dictation; reset clears this flag and
    // leaves the old time in place.
    bool any = false;
    std::vector<std::pair<Clock::time_point, qint64>> decoded;

    void record(qint64 frames)
    {
        // Read before taking the lock, so that a wait for the lock does not make the buffer look
        // later than it was.
        const auto now = Clock::now();
        std::lock_guard guard(lock);
        if (!any)
            firstDecoded = now;
        any = true;
        decoded.emplace_back(now, frames);
    }
    void reset()
    {
        std::lock_guard guard(lock);
        any = false;
        decoded.clear();
    }
};

// Plays one recording through the service and measures it. The probe must be the one that the
// service's onBufferDecoded writes to, and dictations sharing it must run one after another, since
// each starts by resetting it. The path is taken by value so that the coroutine keeps its own copy
// across suspensions.
QCoro::Task<Measurement> dictate(SpeechTranscriptionService &service, Probe &probe, QString path, bool realTime)
{
    Measurement measurement;
    QString error;
    auto file = SoundFileEngine::open(path, &error);
    file->setRealTime(realTime);
    const double rate = file->inputFormat().sampleRate;
    EndSignal end;
    file->setOnEnd([&end] {
        // Queued, so the signal is emitted from the event loop of the thread that owns end,
        // whichever thread the callback runs on.
        QMetaObject::invokeMethod(
            &end, [&end] { Q_EMIT end.reached(); }, Qt::QueuedConnection);
    });
    std::vector<Clock::time_point> updates;
    probe.reset();
    const auto started = Clock::now();
    auto recording = co_await DictationRecording::start(
        service, *file, QStringLiteral("en_US"), [&updates](const QString &) { updates.push_back(Clock::now()); },
        [](std::exception_ptr) {});
    co_await qCoro(&end, &EndSignal::reached);
    // Taken after the coroutine resumes, so the trip through the event loop is not counted in the
    // time to the final text.
    const auto inputEnded = Clock::now();
    measurement.text = co_await recording->finish();
    measurement.stopToFinalMs = msSince(inputEnded, Clock::now());
    // Held until the coroutine returns; no co_await may be added below, or the lock would be held
    // across a suspension.
    std::lock_guard guard(probe.lock);
    if (probe.any)
        measurement.startToFirstDecodedMs = msSince(started, probe.firstDecoded);
    if (realTime) {
        // A live text is as old as the audio the decoder had taken in when
        // it was produced: frame F was captured F / rate after the start.
        for (const auto &arrival : updates) {
            qint64 frames = -1;
            // Entries are in time order, so the last match is the newest buffer decoded by the
            // time the text arrived. With no match, frames stays -1 and the update is skipped.
            for (const auto &[when, decoded] : probe.decoded) {
                if (when <= arrival)
                    frames = decoded;
            }
            if (frames < 0)
                continue;
            // At 16000 Hz, 32000 frames put the capture 2 s after the start; a text that arrives
            // at 2.15 s then has a lag of 150 ms.
            const auto captured = started + std::chrono::nanoseconds(qint64(frames * 1e9 / rate));
            measurement.liveLagMs.push_back(msSince(captured, arrival));
        }
    }
    co_return measurement;
}

QCoro::Task<> finalPass(const QList<Recording> &recordings, bool secondPasses, std::vector<double> *liveLag)
{
    // Declared before the service, so it is destroyed after it: the decoder's callback holds a
    // reference to this probe.
    Probe probe;
    DecoderOptions options;
    options.secondPasses = secondPasses;
    options.onBufferDecoded = [&probe](qint64 frames) { probe.record(frames); };
    SpeechTranscriptionService service(PocketSphinxEngine::makeDefault(options));
    std::vector<double> latencies;
    int errors = 0;
    int total = 0;
    for (const Recording &recording : recordings) {
        const Measurement measurement = co_await dictate(service, probe, recording.path, true);
        latencies.push_back(measurement.stopToFinalMs);
        const QStringList reference = normalizedWords(recording.reference);
        // Errors and words are summed before dividing, so long recordings weigh more: 2 errors in
        // 10 words and 1 in 40 give 3 / 50 = 6 %, not the 11.25 % mean of the two rates.
        errors += wordErrors(reference, normalizedWords(measurement.text));
        total += int(reference.size());
        if (liveLag)
            liveLag->insert(liveLag->end(), measurement.liveLagMs.begin(), measurement.liveLagMs.end());
    }
    const QByteArray name = QByteArray("stop of input to final text, second passes ") + (secondPasses ? "on" : "off");
    report(name.constData(), latencies, "ms");
    std::printf("%-44s %.1f%% (%d errors in %d words)\n",
                secondPasses ? "word error rate, second passes on" : "word error rate, second passes off",
                100.0 * errors / total, errors, total);
}

// Repeats one recording on one service, unpaced, so the rounds differ only in the decoder's state.
// Reads index 1, so the list needs at least two entries, which run has checked.
QCoro::Task<> warmStart(const QList<Recording> &recordings, int rounds)
{
    Probe probe;
    DecoderOptions options;
    options.onBufferDecoded = [&probe](qint64 frames) { probe.record(frames); };
    SpeechTranscriptionService service(PocketSphinxEngine::makeDefault(options));
    // The first dictation loads the model; the rest find it warm.
    const Measurement cold = co_await dictate(service, probe, recordings[1].path, false);
    std::printf("%-44s %8.2f ms\n", "start to first buffer decoded, cold", cold.startToFirstDecodedMs);
    std::vector<double> warm;
    for (int i = 0; i < rounds; ++i)
        warm.push_back((co_await dictate(service, probe, recordings[1].path, false)).startToFirstDecodedMs);
    report("start to first buffer decoded, warm", warm, "ms");
}

// Covers the whole life of the process, from launch to exit, with a wait of at most two minutes.
double wallMs(const QString &program, const QStringList &arguments)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(120000);
    return double(timer.nsecsElapsed()) / 1e6;
}

void wallTimes(const QList<Recording> &recordings, int rounds)
{
    const QString continuous = QStandardPaths::findExecutable(QStringLiteral("pocketsphinx_continuous"));
    if (continuous.isEmpty()) {
        std::printf("pocketsphinx_continuous is missing: install pocketsphinx\n");
        return;
    }
    std::vector<double> ours, theirs, ratios;
    for (const Recording &recording : recordings) {
        std::vector<double> a, b;
        // The two programs alternate, so a slow drift in the machine's load falls on both.
        for (int i = 0; i < rounds; ++i) {
            a.push_back(wallMs(QStringLiteral(TOLKA_BINARY), {"transcribe", "--raw", recording.path}));
            b.push_back(wallMs(continuous, {"-infile", recording.path, "-logfn", "/dev/null"}));
        }
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        ours.insert(ours.end(), a.begin(), a.end());
        theirs.insert(theirs.end(), b.begin(), b.end());
        // Both lists are sorted by now, so this divides median by median for one file: 1000 ms
        // over 2000 ms gives 0.50, and below 1 means tolka took less time.
        ratios.push_back(a[a.size() / 2] / b[b.size() / 2]);
    }
    report("tolka transcribe wall time", ours, "ms");
    report("pocketsphinx_continuous wall time", theirs, "ms");
    report("wall-time ratio per file (tolka / theirs)", ratios, "x");
}

QCoro::Task<> run(bool quick)
{
    const QList<Recording> all = libriVoxRecordings();
    if (all.size() != 5) {
        std::printf("the LibriVox recordings are missing: install pocketsphinx-testdata\n");
        QCoreApplication::exit(1);
        co_return;
    }
    std::vector<double> liveLag;
    co_await finalPass(all, true, nullptr);
    // The live lag is collected only in this pass, with second passes off.
    co_await finalPass(all, false, &liveLag);
    report("live transcript lag behind the audio", liveLag, "ms");
    co_await warmStart(all, quick ? 5 : 20);
    // Blocks the event loop while the child processes run, which is why it comes after the last
    // awaited dictation.
    wallTimes(all, quick ? 1 : 3);
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const bool quick = application.arguments().contains(QStringLiteral("--quick"));
    // Queued so that run starts inside exec: QCoreApplication::exit has no effect before the loop
    // is running, and run can call it before its first suspension when recordings are missing.
    QMetaObject::invokeMethod(
        &application, [quick] { run(quick); }, Qt::QueuedConnection);
    return application.exec();
}

#include "bench_transcription.moc"
