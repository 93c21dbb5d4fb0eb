// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Hotkey release to the paste keystroke on sway headless and on GNOME Shell
// headless, beside the same figure on X11, in one run: the same 5 s
// LibriVox utterance, AI cleanup off, each desktop with its own tolka app.
//
//   bench_dictation_wayland [ROUNDS]
//
// On X11 the key goes up through xdotool on Xvfb and the app's key source
// sees it. On sway the key client lets go of F8, sway's release binding
// runs `tolka hotkey release`, and that reaches the app over D-Bus. Both
// figures are timed from just before the key went up (CLOCK_MONOTONIC in
// this process) to the app's paste-keystroke trace line; on sway the part
// from the app's hotkey-up (the D-Bus call arriving) is printed too. On
// GNOME Shell the hotkey is the custom shortcut's `tolka toggle`: timed from
// just before the stopping toggle starts, and from the app's stop-recording
// (the toggle's call handled); the shortcut daemon's own start of the
// command is not in it. The paste there goes through IBus.

#include "E2eSupport.h"
#include "MutterServer.h"
#include "PulseServer.h"
#include "SwayDictationDesktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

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
        std::printf("%-52s no samples\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size() - 1) + 0.5))]; };
    std::printf("%-52s median %7.1f ms  p10 %7.1f  p90 %7.1f  min %7.1f  max %7.1f  (n=%zu)\n", what, at(0.5), at(0.1),
                at(0.9), ms.front(), ms.back(), ms.size());
}

struct Figures {
    std::vector<double> keyUpToPaste;
    std::vector<double> hotkeyUpToPaste;
};

// One dictation after another; the first is left out (it may still be
// loading the speech model). press and release hold the key and return
// the time just before it went up; stopTrace is the app's trace line for
// the stop arriving.
template <typename Press, typename Release>
bool dictate(TolkaApp &tolka, PulseServer &pulse, const QByteArray &utterance, int rounds, Press press, Release release,
             Figures *figures, const QString &stopTrace = QStringLiteral("hotkey-up"))
{
    for (int round = 0; round <= rounds; ++round) {
        // A press within 300 ms of the last release would be a double tap.
        QTest::qWait(400);
        if (!press() || !tolka.waitForTrace(QStringLiteral("capture-started"), round + 1)) {
            std::fprintf(stderr, "no capture:\n%s\n", qUtf8Printable(tolka.errorOutput().right(3000)));
            return false;
        }
        pulse.writePaced(utterance + QByteArray(16000, '\0'));
        const qint64 keyUp = release();
        if (!tolka.waitForTrace(QStringLiteral("clipboard-restored"), round + 1, 20s)) {
            std::fprintf(stderr, "no paste:\n%s\n", qUtf8Printable(tolka.errorOutput().right(3000)));
            return false;
        }
        if (round == 0)
            continue;
        const QList<qint64> pastes = tolka.traceTimes(QStringLiteral("paste-keystroke"));
        const QList<qint64> stops = tolka.traceTimes(stopTrace);
        if (pastes.size() <= round || stops.isEmpty()) {
            std::fprintf(stderr, "no paste-keystroke or %s trace line\n", qUtf8Printable(stopTrace));
            return false;
        }
        const qint64 paste = pastes.at(round);
        const qint64 hotkeyUp = stops.constLast();
        figures->keyUpToPaste.push_back(double(paste - keyUp) / 1e6);
        figures->hotkeyUpToPaste.push_back(double(paste - hotkeyUp) / 1e6);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    if (qEnvironmentVariableIsEmpty("TOLKA_BINARY"))
        qputenv("TOLKA_BINARY", TOLKA_BINARY);
    const QByteArray utterance =
        wavSamples(librivoxWav(QStringLiteral("sense_and_sensibility_01_austen_64kb-0870"))).left(16000 * 2 * 5);
    if (utterance.isEmpty()) {
        std::fputs("bench_dictation_wayland: the LibriVox recordings are missing (pocketsphinx-testdata)\n", stderr);
        return 1;
    }

    Figures x11;
    {
        DictationDesktop desktop;
        QString error = desktop.start();
        TextEntry entry;
        if (error.isEmpty())
            error = entry.start();
        TolkaApp tolka(desktop.environment());
        if (error.isEmpty() && (!tolka.start().isEmpty() || !tolka.waitForTrace(QStringLiteral("app-ready"))))
            error = QStringLiteral("the app did not start on X11");
        if (!error.isEmpty()) {
            std::fprintf(stderr, "bench_dictation_wayland: %s\n", qUtf8Printable(error));
            return 1;
        }
        const bool done = dictate(
            tolka, desktop.pulse(), utterance, rounds,
            [] {
                DictationDesktop::pressHotkey();
                return true;
            },
            [] {
                const qint64 now = monotonicNs();
                DictationDesktop::releaseHotkey();
                return now;
            },
            &x11);
        if (!done)
            return 1;
    }

    Figures sway;
    {
        SwayDictationDesktop desktop;
        QString error = desktop.start(QStringLiteral(TOLKA_WAYLAND_KEY_CLIENT));
        TolkaApp tolka(desktop.environment());
        if (error.isEmpty() && (!tolka.start().isEmpty() || !tolka.waitForTrace(QStringLiteral("app-ready"))))
            error = QStringLiteral("the app did not start on sway");
        std::unique_ptr<QProcess> entry;
        if (error.isEmpty()) {
            entry = desktop.sway().clientProcess(QStringLiteral("zenity"), {QStringLiteral("--entry")});
            entry->start();
            if (!QTest::qWaitFor([&] { return desktop.toplevels().focusedAppId() == QLatin1String("zenity"); }, 20000))
                error = QStringLiteral("the entry did not get the focus on sway");
        }
        if (!error.isEmpty()) {
            std::fprintf(stderr, "bench_dictation_wayland: %s\n", qUtf8Printable(error));
            return 1;
        }
        auto stopEntry = qScopeGuard([&] {
            entry->kill();
            entry->waitForFinished(5000);
        });
        const bool done = dictate(
            tolka, desktop.pulse(), utterance, rounds, [&] { return desktop.pressF8(); },
            [&] {
                desktop.releaseF8();
                return desktop.lastKeySent();
            },
            &sway);
        if (!done)
            return 1;
    }

    Figures gnomeShell;
    {
        QTemporaryDir home;
        QDir().mkpath(home.filePath(QStringLiteral("config/tolka")));
        QFile settings(home.filePath(QStringLiteral("config/tolka/settings.json")));
        if (!home.isValid() || !settings.open(QIODevice::WriteOnly)) {
            std::fputs("bench_dictation_wayland: cannot write the settings for GNOME Shell\n", stderr);
            return 1;
        }
        settings.write(QJsonDocument(QJsonObject{{QStringLiteral("tolka.aiCleanupEnabled"), false}}).toJson());
        settings.close();
        PulseServer pulse;
        MutterServer shell(MutterServer::Compositor::GnomeShell);
        QString error = pulse.start();
        if (error.isEmpty())
            error = shell.start();
        const QProcessEnvironment environment = headlessWaylandEnvironment(home.path(), QStringLiteral("GNOME"));
        TolkaApp tolka(environment);
        if (error.isEmpty() && (!tolka.start().isEmpty() || !tolka.waitForTrace(QStringLiteral("app-ready"))))
            error = QStringLiteral("the app did not start on GNOME Shell");
        std::unique_ptr<QProcess> entry;
        if (error.isEmpty()) {
            entry = shell.clientProcess(QStringLiteral("zenity"), {QStringLiteral("--entry")});
            entry->start();
            if (!entry->waitForStarted(10000))
                error = QStringLiteral("the entry did not start on GNOME Shell");
            // The new window takes the focus once mapped.
            QTest::qWait(1500);
        }
        if (!error.isEmpty()) {
            std::fprintf(stderr, "bench_dictation_wayland: %s\n", qUtf8Printable(error));
            return 1;
        }
        auto stopEntry = qScopeGuard([&] {
            entry->kill();
            entry->waitForFinished(5000);
        });
        // Each toggle runs while the app's event loop, and this one, go on.
        std::vector<std::unique_ptr<QProcess>> toggles;
        const auto toggle = [&] {
            auto command = std::make_unique<QProcess>();
            command->setProcessEnvironment(environment);
            const qint64 now = monotonicNs();
            command->start(qEnvironmentVariable("TOLKA_BINARY"), {QStringLiteral("toggle")});
            toggles.push_back(std::move(command));
            return now;
        };
        const bool done = dictate(
            tolka, pulse, utterance, rounds,
            [&] {
                toggle();
                return true;
            },
            toggle, &gnomeShell, QStringLiteral("stop-recording"));
        for (const auto &command : toggles)
            command->waitForFinished(30000);
        if (!done)
            return 1;
    }

    std::printf("Tolka release-to-paste benchmark: %d dictations of a 5 s utterance per desktop, AI cleanup off\n",
                rounds);
    report("X11: key release to paste keystroke", x11.keyUpToPaste);
    report("X11: hotkey-up seen to paste keystroke", x11.hotkeyUpToPaste);
    report("sway: key release to paste keystroke", sway.keyUpToPaste);
    report("sway: release binding's call to paste keystroke", sway.hotkeyUpToPaste);
    report("GNOME Shell: stopping toggle to paste keystroke", gnomeShell.keyUpToPaste);
    report("GNOME Shell: recording stopped to paste keystroke", gnomeShell.hotkeyUpToPaste);
    return 0;
}
