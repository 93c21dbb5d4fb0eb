// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// cleanTranscript with AI cleanup off on a 2,000-word transcript holding 50
// spoken commands and a few bullet requests: the time from the call to the
// cleaned text, including the hop through the thread pool and back.
// Then a hostile one: 20 million spaces between two words and a bullet
// request, whose removal leaves one long run of spaces to collapse.
// Prints the median and the spread over the runs.

#include "cleanup/TextCleanupService.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

QString transcript()
{
    const QStringList words{"so",     "the",    "deploy", "went",      "fine",   "but",    "we",
                            "should", "check",  "Straße", "metrics",   "before", "friday", "and",
                            "um",     "update", "the",    "terraform", "module"};
    QStringList out;
    int commands = 0;
    for (int i = 0; i < 2000; ++i) {
        out.append(words[i % words.size()]);
        // A command after every 40th word: 50 in all.
        if (i % 40 == 39) {
            out.append(commands % 3 == 0 ? QStringLiteral("new paragraph") : QStringLiteral("new line"));
            ++commands;
        }
        if (i % 400 == 200)
            out.append(QStringLiteral("as a list"));
    }
    return out.join(QLatin1Char(' '));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QString raw = transcript();
    tolka::CleanupSettings settings;
    settings.aiCleanupEnabled = false;
    tolka::TextCleanupService service;

    const auto measure = [&](const char *title, const QString &input, int warmUp, int runs) {
        std::vector<double> milliseconds;
        qsizetype outputSize = 0;
        for (int i = 0; i < warmUp + runs; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const QString cleaned = QCoro::waitFor(service.cleanTranscript(input, settings));
            const auto elapsed = std::chrono::steady_clock::now() - start;
            outputSize = cleaned.size();
            if (i >= warmUp)
                milliseconds.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
        }
        std::sort(milliseconds.begin(), milliseconds.end());
        const auto at = [&](double quantile) {
            return milliseconds[size_t(quantile * double(milliseconds.size() - 1))];
        };
        std::printf("%s (%lld characters in, %lld out), %d runs\n", title, static_cast<long long>(input.size()),
                    static_cast<long long>(outputSize), runs);
        std::printf("median %.3f ms  p10 %.3f ms  p90 %.3f ms  min %.3f ms  max %.3f ms\n", at(0.5), at(0.1), at(0.9),
                    milliseconds.front(), milliseconds.back());
    };
    measure("cleanTranscript, AI off, 2000 words, 50 commands", raw, 20, 300);
    const QString spaces =
        QStringLiteral("milk") + QString(20'000'000, QLatin1Char(' ')) + QStringLiteral("eggs as a list");
    measure("cleanTranscript, AI off, 20 million spaces and a bullet request", spaces, 1, 5);
    return 0;
}
