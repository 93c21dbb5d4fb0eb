// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The per-block work on the audio thread: convertAndEnqueue of one
// 2048-frame microphone block into the analyzer's 16 kHz mono 16-bit format,
// with the converter already made. Prints median and spread per block over
// many runs of a few seconds of audio each.

#include "speech/AudioConversion.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace tolka;
using Clock = std::chrono::steady_clock;

int main()
{
    const AudioFormat target{16000, 1, SampleType::Int16, true};
    for (const AudioFormat from :
         {AudioFormat{48000, 2, SampleType::Float32, true}, AudioFormat{44100, 1, SampleType::Int16, true},
          AudioFormat{16000, 1, SampleType::Int16, true}}) {
        PcmBuffer block(from, 2048);
        block.setFrameLength(2048);
        for (std::size_t i = 0; i < std::size_t(2048) * from.channelCount; ++i) {
            const double value = 0.5 * std::sin(double(i) * 0.05);
            if (from.sampleType == SampleType::Float32)
                block.samples<float>()[i] = float(value);
            else
                block.samples<qint16>()[i] = qint16(value * 32767);
        }
        std::vector<double> perBlockUs;
        for (int run = 0; run < 40; ++run) {
            LazyAudioConverterBox holder(target);
            AnalyzerInputStream stream;
            convertAndEnqueue(block, holder, target, stream); // makes the converter
            const int blocks = 64;
            const Clock::time_point begin = Clock::now();
            for (int i = 0; i < blocks; ++i)
                convertAndEnqueue(block, holder, target, stream);
            perBlockUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count() / blocks);
            while (stream.tryNext()) { }
        }
        std::sort(perBlockUs.begin(), perBlockUs.end());
        auto at = [&](double q) { return perBlockUs[std::size_t(q * double(perBlockUs.size() - 1) + 0.5)]; };
        std::printf(
            "%6g Hz %d ch -> 16 kHz mono: median %6.1f us/block   p10 %6.1f   p90 %6.1f   "
            "(block is %.1f ms of audio)\n",
            from.sampleRate, from.channelCount, at(0.5), at(0.1), at(0.9), 2048000.0 / from.sampleRate);
    }
    return 0;
}
