// Whole-app latencies and idle cost, read from the app's trace lines
// (TOLKA_TRACE=1) on a private desktop: Xvfb, a private PulseAudio daemon
// whose microphone plays a 5 s LibriVox utterance, and a GTK entry.
//
//   bench_dictation [ROUNDS] [IDLE_SECONDS]
//
// Prints median and spread for: start to the app's window or tray icon
// shown; hold confirmation to capture running; hotkey release to the paste
// keystroke (AI cleanup off); then the idle app's wakeups per second and
// resident memory.

#include "E2eSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace tolka::test;
using namespace std::chrono_literals;

namespace {

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void report(const char *what, std::vector<double> ms)
{
    if (ms.empty()) {
        std::printf("%-46s no samples\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size() - 1) + 0.5))]; };
    std::printf("%-46s median %7.1f ms  p10 %7.1f  p90 %7.1f  min %7.1f  max %7.1f  (n=%zu)\n", what, at(0.5),
                at(0.1), at(0.9), ms.front(), ms.back(), ms.size());
}

std::vector<double> differences(const QList<qint64> &from, const QList<qint64> &to)
{
    std::vector<double> ms;
    for (qsizetype i = 0; i < std::min(from.size(), to.size()); ++i)
        ms.push_back(double(to[i] - from[i]) / 1e6);
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    const int idleSeconds = argc > 2 ? std::max(1, atoi(argv[2])) : 30;
    const int starts = 5;
    if (qEnvironmentVariableIsEmpty("TOLKA_BINARY"))
        qputenv("TOLKA_BINARY", TOLKA_BINARY);

    DictationDesktop desktop;
    QString error = desktop.start();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "bench_dictation: %s\n", qUtf8Printable(error));
        return 1;
    }
    const QByteArray utterance =
        wavSamples(librivoxWav(QStringLiteral("sense_and_sensibility_01_austen_64kb-0870"))).left(16000 * 2 * 5);
    if (utterance.isEmpty()) {
        std::fputs("bench_dictation: the LibriVox recordings are missing (pocketsphinx-testdata)\n", stderr);
        return 1;
    }

    std::vector<double> startup;
    for (int i = 0; i < starts; ++i) {
        TolkaApp probe(desktop.environment());
        const qint64 launched = monotonicNs();
        if (!probe.start().isEmpty() || !probe.waitForTrace(QStringLiteral("app-ready"))) {
            std::fprintf(stderr, "bench_dictation: the app did not start:\n%s\n", qUtf8Printable(probe.errorOutput()));
            return 1;
        }
        startup.push_back(double(probe.traceTimes(QStringLiteral("app-ready")).value(0) - launched) / 1e6);
        probe.stop();
    }

    TextEntry entry;
    error = entry.start();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "bench_dictation: %s\n", qUtf8Printable(error));
        return 1;
    }
    TolkaApp tolka(desktop.environment());
    if (!tolka.start().isEmpty() || !tolka.waitForTrace(QStringLiteral("app-ready"))) {
        std::fprintf(stderr, "bench_dictation: the app did not start\n");
        return 1;
    }
    // The first dictation warms nothing the later ones need, but leave it
    // out anyway: it may still be loading the speech model.
    for (int round = 0; round <= rounds; ++round) {
        DictationDesktop::pressHotkey();
        if (!tolka.waitForTrace(QStringLiteral("capture-started"), round + 1)) {
            std::fprintf(stderr, "bench_dictation: no capture:\n%s\n", qUtf8Printable(tolka.errorOutput().right(3000)));
            return 1;
        }
        desktop.pulse().writePaced(utterance + QByteArray(16000, '\0'));
        DictationDesktop::releaseHotkey();
        if (!tolka.waitForTrace(QStringLiteral("clipboard-restored"), round + 1, 20s)) {
            std::fprintf(stderr, "bench_dictation: no paste:\n%s\n", qUtf8Printable(tolka.errorOutput().right(3000)));
            return 1;
        }
    }
    auto dropFirst = [](QList<qint64> times) {
        if (!times.isEmpty())
            times.removeFirst();
        return times;
    };
    // hotkey-down/up come in pairs per dictation; a hold's recording starts
    // at start-recording, the hold confirmation.
    const QList<qint64> ups = dropFirst(tolka.traceTimes(QStringLiteral("hotkey-up")));
    const QList<qint64> pastes = dropFirst(tolka.traceTimes(QStringLiteral("paste-keystroke")));
    const QList<qint64> confirmations = dropFirst(tolka.traceTimes(QStringLiteral("start-recording")));
    const QList<qint64> captures = dropFirst(tolka.traceTimes(QStringLiteral("capture-started")));
    const QList<qint64> firstBuffers = dropFirst(tolka.traceTimes(QStringLiteral("first-buffer-to-engine")));

    std::printf("Tolka whole-app benchmark: %d dictations of a 5 s utterance, AI cleanup off\n", rounds);
    report("start to window/tray shown", startup);
    report("hold confirmation to capture running", differences(confirmations, captures));
    report("hold confirmation to first buffer in engine", differences(confirmations, firstBuffers));
    report("hotkey release to paste keystroke", differences(ups, pastes));

    // Wakeups are counted per thread; a thread that ends or starts during
    // the window counts what it did inside it.
    const QMap<qint64, qint64> before = tolka.contextSwitches();
    QThread::sleep(idleSeconds);
    const QMap<qint64, qint64> after = tolka.contextSwitches();
    qint64 wakeups = 0;
    int busiestThreads = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const qint64 delta = it.value() - before.value(it.key(), 0);
        wakeups += delta;
        busiestThreads += delta > 0 ? 1 : 0;
    }
    std::printf("%-46s %.2f per second over %d s (%d of %lld threads woke)\n",
                "idle wakeups (context switches)", double(wakeups) / idleSeconds, idleSeconds, busiestThreads,
                qint64(after.size()));
    std::printf("%-46s %.1f MB\n", "idle resident memory", double(tolka.residentKiB()) / 1024.0);
    return 0;
}
