// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Whole-app latencies and idle cost, read from the app's trace lines
// (TOLKA_TRACE=1) on a private desktop: Xvfb, a private PulseAudio daemon
// whose microphone plays a LibriVox utterance, and a GTK entry that has the
// keyboard focus for each dictation (without a tray the app's own window
// takes the focus when it shows at start-up) and is checked for the text.
//
//   bench_dictation [ROUNDS] [IDLE_SECONDS]
//   bench_dictation --memory-curve [DICTATIONS]
//
// The second form only follows resident memory: after one dictation left
// out, DICTATIONS dictations (60 by default) of the whole recording, and
// after each, once the app is idle, its resident memory summed from
// /proc/PID/smaps by kind of mapping (heap and thread arenas, the QML
// engine's JS heap, Qt's libraries, other libraries, the speech model's
// files, the rest). With BENCH_IDLE_HOOK set, that command runs with the
// app's process id as its argument at each idle point, before the next
// dictation (for example a gdb script that prints malloc_info).
//
// Two cases of ROUNDS dictations each, AI cleanup off:
//   - released right after the last word: the whole recording, cut at the
//     end of its last loud 10 ms frame, and the hotkey released as its last
//     sample plays (the common case);
//   - released after a pause: the first 5 s of it and 0.5 s of silence.
// Prints p50, p90, p99 and max for: start to the app's window or tray icon
// shown; hold confirmation to capture running and to the first buffer in
// the recognizer; hotkey release to the final text and to the paste
// keystroke. Then the idle app's wakeups per second, its resident memory
// after ten dictations and at the end, and what it takes beyond the
// recognizer (a loaded decoder's own figure, from bench_decoder_memory's
// child). The machine's load is printed first.

#include "E2eSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cmath>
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

double at(const std::vector<double> &sorted, double q)
{
    return sorted[std::min(sorted.size() - 1, size_t(std::ceil(q * double(sorted.size())) - 1))];
}

void report(const char *what, std::vector<double> ms, const char *unit = "ms")
{
    if (ms.empty()) {
        std::printf("%-52s no samples\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-52s p50 %7.1f  p90 %7.1f  p99 %7.1f  max %7.1f %s  (n=%zu)\n", what, at(ms, 0.5), at(ms, 0.9),
                at(ms, 0.99), ms.back(), unit, ms.size());
}

std::vector<double> differences(const QList<qint64> &from, const QList<qint64> &to)
{
    std::vector<double> ms;
    for (qsizetype i = 0; i < std::min(from.size(), to.size()); ++i)
        ms.push_back(double(to[i] - from[i]) / 1e6);
    return ms;
}

QList<qint64> slice(const QList<qint64> &times, qsizetype from, qsizetype count)
{
    return times.mid(from, count);
}

// 16-bit mono samples up to the end of the last 10 ms frame louder than a
// tenth of the loud frames' level: where the last word ends.
QByteArray cutAtLastWord(const QByteArray &pcm)
{
    constexpr qsizetype frame = 160;
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    const qsizetype count = pcm.size() / 2;
    std::vector<double> levels;
    for (qsizetype i = 0; i + frame <= count; i += frame) {
        double sum = 0;
        for (qsizetype j = i; j < i + frame; ++j)
            sum += double(samples[j]) * samples[j];
        levels.push_back(std::sqrt(sum / frame));
    }
    if (levels.empty())
        return pcm;
    std::vector<double> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    const double loud = sorted[sorted.size() * 95 / 100];
    for (size_t i = levels.size(); i-- > 0;) {
        if (levels[i] > loud / 10)
            return pcm.left(qsizetype(i + 1) * frame * 2);
    }
    return pcm;
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("unknown");
}

// A loaded decoder's resident memory after decoding, over the bare
// process's: bench_decoder_memory's child, which loads it as the app does.
double decoderMiB()
{
    QProcess child;
    child.start(QStringLiteral(BENCH_DECODER_MEMORY), {QStringLiteral("--child"), QStringLiteral("limited")});
    if (!child.waitForFinished(300000) || child.exitCode() != 0)
        return -1;
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    return fields.size() < 3 ? -1 : (fields[2].toDouble() - fields[0].toDouble()) / 1024;
}

// Gives the entry the keyboard focus: through the window manager where there
// is one, then directly.
bool focus(const TextEntry &entry)
{
    runProgram(QStringLiteral("xdotool"),
               {QStringLiteral("windowactivate"), QStringLiteral("--sync"), entry.windowId()}, nullptr, 2s);
    runProgram(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), entry.windowId()});
    return TextEntry::focusedWindow() == entry.windowId();
}

// Resident KiB of a process by kind of mapping, from /proc/PID/smaps.
QMap<QByteArray, qint64> residentByKind(qint64 pid)
{
    QMap<QByteArray, qint64> kib;
    QFile file(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return kib;
    QByteArray kind;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[0].contains('-') && !fields[0].endsWith(':')) {
            const QByteArray name = fields.size() >= 6 ? fields[5] : QByteArray("[anon]");
            if (name.startsWith("/memfd:JSGCHeap"))
                kind = "js-heap";
            else if (name == "[anon]" || name == "[heap]" || name.startsWith("[stack"))
                kind = "anonymous";
            else if (name.contains("Qt6") || name.contains("qt6"))
                kind = "Qt";
            else if (name.startsWith("/usr/share/pocketsphinx/"))
                kind = "model";
            else if (name.contains(".so"))
                kind = "libraries";
            else
                kind = "other";
        } else if (fields.size() >= 2 && fields[0] == "Rss:") {
            kib[kind] += fields[1].toLongLong();
            kib["total"] += fields[1].toLongLong();
        }
    }
    return kib;
}

// Dictations of one recording, the app's memory printed after each.
int memoryCurve(DictationDesktop &desktop, const QByteArray &audio, int count)
{
    TolkaApp tolka(desktop.environment());
    if (!tolka.start().isEmpty() || !tolka.waitForTrace(QStringLiteral("app-ready"))) {
        std::fprintf(stderr, "bench_dictation: the app did not start\n");
        return 1;
    }
    const QString hook = qEnvironmentVariable("BENCH_IDLE_HOOK");
    std::printf("Tolka resident memory per dictation (%.1f s of audio each), MiB; load average: %s; pid %lld\n",
                double(audio.size()) / 32000.0, loadAverage().constData(), tolka.processId());
    for (int n = 0; n <= count; ++n) {
        TextEntry entry;
        if (!entry.start().isEmpty() || !focus(entry)) {
            std::fprintf(stderr, "bench_dictation: the entry does not get the focus\n");
            return 1;
        }
        DictationDesktop::pressHotkey();
        if (!tolka.waitForTrace(QStringLiteral("capture-started"), n + 1)) {
            std::fprintf(stderr, "bench_dictation: no capture\n");
            return 1;
        }
        desktop.pulse().writePaced(audio);
        DictationDesktop::releaseHotkey();
        if (!tolka.waitForTrace(QStringLiteral("clipboard-restored"), n + 1, 20s)) {
            std::fprintf(stderr, "bench_dictation: no paste\n");
            return 1;
        }
        entry.finish();
        if (n == 0)
            continue;
        // Let the card's hide animation and the recognizer's reset finish.
        QThread::sleep(2);
        const QMap<QByteArray, qint64> kib = residentByKind(tolka.processId());
        std::printf(
            "%3d  total %6.1f  anonymous %6.1f  js-heap %4.1f  Qt %5.1f  libraries %5.1f  model %4.1f  other %4.1f\n",
            n, kib.value("total") / 1024.0, kib.value("anonymous") / 1024.0, kib.value("js-heap") / 1024.0,
            kib.value("Qt") / 1024.0, kib.value("libraries") / 1024.0, kib.value("model") / 1024.0,
            kib.value("other") / 1024.0);
        std::fflush(stdout);
        if (!hook.isEmpty())
            runProgram(hook, {QString::number(tolka.processId())}, nullptr, 120s);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool curve = argc > 1 && qstrcmp(argv[1], "--memory-curve") == 0;
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    const int idleSeconds = argc > 2 ? std::max(1, atoi(argv[2])) : 30;
    const int starts = 5;
    if (qEnvironmentVariableIsEmpty("TOLKA_BINARY"))
        qputenv("TOLKA_BINARY", TOLKA_BINARY);
    const QByteArray loadAtStart = loadAverage();

    DictationDesktop desktop;
    QString error = desktop.start();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "bench_dictation: %s\n", qUtf8Printable(error));
        return 1;
    }
    const QByteArray recording = wavSamples(librivoxWav(QStringLiteral("sense_and_sensibility_01_austen_64kb-0870")));
    if (recording.isEmpty()) {
        std::fputs("bench_dictation: the LibriVox recordings are missing (pocketsphinx-testdata)\n", stderr);
        return 1;
    }
    struct Case {
        const char *name;
        QByteArray audio;
    };
    const Case cases[] = {
        {"released right after the last word", cutAtLastWord(recording)},
        {"released after 0.5 s of silence", recording.left(16000 * 2 * 5) + QByteArray(16000, '\0')},
    };
    if (curve)
        return memoryCurve(desktop, cases[0].audio, argc > 2 ? std::max(1, atoi(argv[2])) : 60);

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

    TolkaApp tolka(desktop.environment());
    if (!tolka.start().isEmpty() || !tolka.waitForTrace(QStringLiteral("app-ready"))) {
        std::fprintf(stderr, "bench_dictation: the app did not start\n");
        return 1;
    }
    // One dictation first, left out: it may still be loading the speech
    // model. Then each case's rounds.
    int dictations = 0, landed = 0;
    double residentAfterTen = 0;
    auto dictate = [&](const QByteArray &audio) {
        TextEntry entry;
        QString entryError = entry.start();
        if (entryError.isEmpty() && !focus(entry))
            entryError = QStringLiteral("the entry does not get the focus");
        if (!entryError.isEmpty()) {
            std::fprintf(stderr, "bench_dictation: %s\n", qUtf8Printable(entryError));
            return false;
        }
        ++dictations;
        DictationDesktop::pressHotkey();
        if (!tolka.waitForTrace(QStringLiteral("capture-started"), dictations)) {
            std::fprintf(stderr, "bench_dictation: no capture:\n%s\n", qUtf8Printable(tolka.errorOutput().right(3000)));
            return false;
        }
        desktop.pulse().writePaced(audio);
        DictationDesktop::releaseHotkey();
        if (!tolka.waitForTrace(QStringLiteral("clipboard-restored"), dictations, 20s)) {
            std::fprintf(stderr, "bench_dictation: no paste:\n%s\n", qUtf8Printable(tolka.errorOutput().right(3000)));
            return false;
        }
        if (!entry.finish().trimmed().isEmpty())
            ++landed;
        if (dictations == 10) {
            QThread::sleep(2);
            residentAfterTen = double(tolka.residentKiB()) / 1024.0;
        }
        return true;
    };
    if (!dictate(cases[0].audio))
        return 1;
    for (const Case &c : cases) {
        for (int round = 0; round < rounds; ++round) {
            if (!dictate(c.audio))
                return 1;
        }
    }

    const QList<qint64> ups = tolka.traceTimes(QStringLiteral("hotkey-up"));
    const QList<qint64> finals = tolka.traceTimes(QStringLiteral("final-text"));
    const QList<qint64> pastes = tolka.traceTimes(QStringLiteral("paste-keystroke"));
    const QList<qint64> stops = tolka.traceTimes(QStringLiteral("stop-recording"));
    const QList<qint64> finishing = tolka.traceTimes(QStringLiteral("recognizer-finishing"));
    const QList<qint64> inputEnded = tolka.traceTimes(QStringLiteral("recognizer-input-ended"));
    const QList<qint64> utteranceEnded = tolka.traceTimes(QStringLiteral("recognizer-utterance-ended"));
    const QList<qint64> ended = tolka.traceTimes(QStringLiteral("recognizer-ended"));
    const QList<qint64> confirmations = tolka.traceTimes(QStringLiteral("start-recording"));
    const QList<qint64> captures = tolka.traceTimes(QStringLiteral("capture-started"));
    const QList<qint64> firstBuffers = tolka.traceTimes(QStringLiteral("first-buffer-to-engine"));
    const qsizetype measured = qsizetype(rounds) * 2;

    std::printf("Tolka whole-app benchmark, AI cleanup off; load average at the start: %s\n", loadAtStart.constData());
    std::printf("%d dictations per case after one left out; the text landed in the focused entry in %d of %d\n", rounds,
                landed, dictations);
    report("start to window/tray shown", startup);
    report("hold confirmation to capture running",
           differences(slice(confirmations, 1, measured), slice(captures, 1, measured)));
    report("hold confirmation to first buffer in engine",
           differences(slice(confirmations, 1, measured), slice(firstBuffers, 1, measured)));
    for (int i = 0; i < 2; ++i) {
        const qsizetype from = 1 + qsizetype(i) * rounds;
        std::printf("%s (%.1f s of audio):\n", cases[i].name, double(cases[i].audio.size()) / 32000.0);
        report("  hotkey release to final text", differences(slice(ups, from, rounds), slice(finals, from, rounds)));
        // Where the release's time goes, step by step.
        report("    release to the recording stopped",
               differences(slice(ups, from, rounds), slice(stops, from, rounds)));
        report("    then to the recognizer told to finish",
               differences(slice(stops, from, rounds), slice(finishing, from, rounds)));
        report("    then to the recognizer's last block decoded",
               differences(slice(finishing, from, rounds), slice(inputEnded, from, rounds)));
        report("    then to its last utterance ended",
               differences(slice(inputEnded, from, rounds), slice(utteranceEnded, from, rounds)));
        report("    then to the recognizer's end seen by its service",
               differences(slice(utteranceEnded, from, rounds), slice(ended, from, rounds)));
        report("    then to the final text on the main thread",
               differences(slice(ended, from, rounds), slice(finals, from, rounds)));
        report("  hotkey release to paste keystroke",
               differences(slice(ups, from, rounds), slice(pastes, from, rounds)));
    }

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
    std::printf("%-52s %.2f per second over %d s (%d of %lld threads woke)\n", "idle wakeups (context switches)",
                double(wakeups) / idleSeconds, idleSeconds, busiestThreads, qint64(after.size()));
    const double resident = double(tolka.residentKiB()) / 1024.0;
    if (residentAfterTen > 0)
        std::printf("%-52s %.1f MiB\n", "idle resident memory after 10 dictations", residentAfterTen);
    const QString afterAll = QStringLiteral("idle resident memory after %1 dictations").arg(dictations);
    std::printf("%-52s %.1f MiB\n", qPrintable(afterAll), resident);
    const double decoder = decoderMiB();
    if (decoder > 0 && residentAfterTen > 0)
        std::printf("%-52s %.1f MiB (the decoder alone: %.1f MiB)\n", "the app beyond the recognizer, after 10",
                    residentAfterTen - decoder, decoder);
    return 0;
}
