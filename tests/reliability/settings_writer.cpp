// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Writes the settings file as fast as it can until it is killed. Prints
// "ready" once the first write has landed.

#include "platform/xdg/JsonSettingsFile.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 2) {
        std::fputs("usage: settings_writer PATH\n", stderr);
        return 2;
    }
    tolka::JsonSettingsFile store(arguments.at(1));
    for (qint64 round = 0;; ++round) {
        QJsonArray words;
        // Large enough that a write takes more than one system call.
        for (int i = 0; i < 2000; ++i)
            words.append(QStringLiteral("word-%1-%2").arg(round).arg(i));
        store.set(QStringLiteral("tolka.dictionaryWords"), words);
        store.set(QStringLiteral("tolka.textTone"), round % 2 ? QStringLiteral("polite") : QStringLiteral("friendly"));
        if (round == 0) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}
