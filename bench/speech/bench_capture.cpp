// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// From starting a capture session to the first 2048-frame block at its
// callback, against a private PulseAudio daemon that is already running.
// The source is a null sink's monitor, which runs on the sound card's clock
// like a microphone, so no block can arrive before 2048 frames of real time
// have passed; the "overhead" line is the latency beyond that.
//
// Prints median, 10th and 90th percentile over the runs, for an engine whose
// connection to the server is already open (every dictation after the first)
// and for a fresh engine (the first dictation).

#include "PulseServer.h"

#include "platform/pulse/PulseAudioEngine.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

using namespace tolka;
using Clock = std::chrono::steady_clock;

namespace {

struct Sample {
    double startMs = 0;
    double firstBlockMs = 0;
};

struct FirstBlock {
    std::mutex mutex;
    std::condition_variable arrived;
    bool seen = false;
    Clock::time_point at;
};

constexpr quint32 blockFrames = 2048;

std::optional<Sample> measure(PulseAudioEngine &engine)
{
    FirstBlock first;
    const Clock::time_point begin = Clock::now();
    auto session = engine.startCaptureNow(blockFrames,
                                          [&first](const PcmBuffer &, const AudioTime &) {
                                              std::lock_guard lock(first.mutex);
                                              if (!first.seen) {
                                                  first.seen = true;
                                                  first.at = Clock::now();
                                                  first.arrived.notify_one();
                                              }
                                          },
                                          {});
    const Clock::time_point started = Clock::now();
    std::unique_lock lock(first.mutex);
    const bool arrived = first.arrived.wait_for(lock, std::chrono::seconds(5), [&] { return first.seen; });
    const Clock::time_point firstAt = first.at;
    lock.unlock();
    session.reset();
    if (!arrived)
        return std::nullopt;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    return Sample{ms(started - begin), ms(firstAt - begin)};
}

void report(const char *label, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[std::size_t(q * double(values.size() - 1) + 0.5)]; };
    std::printf("%-44s median %7.2f ms   p10 %7.2f   p90 %7.2f   (n=%zu)\n", label, at(0.5), at(0.1), at(0.9),
                values.size());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;

    for (const AudioFormat format :
         {AudioFormat{48000, 2, SampleType::Float32, true}, AudioFormat{16000, 1, SampleType::Int16, true}}) {
        tolka::test::PulseServer server;
        const QString error = server.start({tolka::test::PulseServer::Source::NullSink, format});
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        const double blockMs = 1000.0 * blockFrames / format.sampleRate;
        std::printf("source: %g Hz, %d channel(s); one block is %.2f ms of audio\n", format.sampleRate,
                    format.channelCount, blockMs);

        std::vector<double> warmStart, warmFirst, warmOverhead, coldStart, coldFirst, coldOverhead;
        PulseAudioEngine warm;
        measure(warm); // opens the connection
        for (int run = 0; run < runs; ++run) {
            if (const auto sample = measure(warm)) {
                warmStart.push_back(sample->startMs);
                warmFirst.push_back(sample->firstBlockMs);
                warmOverhead.push_back(sample->firstBlockMs - blockMs);
            }
            PulseAudioEngine cold;
            if (const auto sample = measure(cold)) {
                coldStart.push_back(sample->startMs);
                coldFirst.push_back(sample->firstBlockMs);
                coldOverhead.push_back(sample->firstBlockMs - blockMs);
            }
        }
        if (warmFirst.empty() || coldFirst.empty()) {
            std::fprintf(stderr, "no block reached the callback\n");
            return 1;
        }
        report("connected: start() returns", warmStart);
        report("connected: start() to first block", warmFirst);
        report("connected: overhead beyond the block's audio", warmOverhead);
        report("fresh engine: start() returns", coldStart);
        report("fresh engine: start() to first block", coldFirst);
        report("fresh engine: overhead beyond the block's audio", coldOverhead);
        std::printf("\n");
    }
    return 0;
}
