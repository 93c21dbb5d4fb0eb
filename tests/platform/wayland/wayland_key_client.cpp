// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// A long-lived virtual-keyboard client for the tests: it holds keys down
// for as long as it is told to, as a user's finger would, which a one-shot
// tool cannot. Commands, one a line on standard input:
//   down CODE    press the evdev key CODE
//   up CODE      release it
//   mods MASK    set the depressed modifiers (a mask of this keyboard's map)
//   paste        Ctrl+V
//   paste-shift  Ctrl+Shift+V
// After "ready" (the keyboard exists) and after each command it prints "ok"
// once the compositor has handled it. At the end of input it exits; the
// compositor then drops the keyboard, and with it every key still down.

#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandVirtualKeyboard.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

using namespace tolka::wayland;

namespace {

QCoro::Task<> confirm(WaylandConnection &connection, const char *word)
{
    const bool handled = co_await connection.roundTrip(std::chrono::seconds(5));
    std::printf("%s\n", handled ? word : "lost");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString error;
    auto connection = WaylandConnection::connectToSession(&error);
    if (!connection) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    WaylandVirtualKeyboard keyboard(*connection);
    QObject::connect(connection.get(), &WaylandConnection::disconnected, &app, [] { QCoreApplication::exit(3); });
    QObject::connect(&keyboard, &WaylandVirtualKeyboard::stateChanged, &app, [&](WaylandVirtualKeyboard::State state) {
        if (state == WaylandVirtualKeyboard::State::Ready)
            confirm(*connection, "ready");
        else
            QCoreApplication::exit(4);
    });

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, got);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = pending.left(end).trimmed().split(' ');
            pending.remove(0, end + 1);
            const QByteArray command = words.value(0);
            const uint32_t value = words.value(1).toUInt();
            bool done = false;
            if (command == "down" || command == "up")
                done = keyboard.sendKey(value, command == "down");
            else if (command == "mods")
                done = keyboard.sendModifiers(value);
            else if (command == "paste")
                done = keyboard.postPaste(tolka::PasteChord::ControlV);
            else if (command == "paste-shift")
                done = keyboard.postPaste(tolka::PasteChord::ControlShiftV);
            if (done)
                confirm(*connection, "ok");
            else
                std::printf("refused %s\n", command.constData()), std::fflush(stdout);
        }
    });
    return app.exec();
}
