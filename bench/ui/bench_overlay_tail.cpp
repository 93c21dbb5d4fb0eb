// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The recording card's cost per live update: cutting the transcript to the
// two lines the card shows, at transcript lengths from a short hold to a
// long hands-free dictation. Prints the median and the 10th to 90th
// percentile per length; the figure should not grow with the length.

#include "ui/OverlayPresentation.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QFont font = QGuiApplication::font();
    font.setPixelSize(12);
    for (const int length : {100, 1000, 10000, 30000}) {
        QString text;
        for (int i = 0; text.size() < length; ++i)
            text += QStringLiteral("word%1 ").arg(i);
        text.truncate(length);
        std::vector<double> times;
        for (int run = 0; run < 200; ++run) {
            // Each update adds a little text, as the live transcript does.
            const QString update = text + QString::number(run);
            QElapsedTimer timer;
            timer.start();
            const QString cut = tolka::elideHead(update, font, 332, 2);
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (cut.isEmpty())
                return 1;
        }
        std::sort(times.begin(), times.end());
        std::printf("elideHead, %6d characters        median %7.3f ms   p10..p90 %.3f..%.3f ms\n", length,
                    times[times.size() / 2], times[times.size() / 10], times[times.size() * 9 / 10]);
    }
    return 0;
}
