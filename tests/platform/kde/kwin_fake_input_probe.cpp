// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Connects to the compositor WAYLAND_DISPLAY names and prints the state of
// KWin's fake input for this program ("Ready", "NotOffered", ...), or with
// the argument "windows" the state of its window management.

#include "platform/kde/KWinFakeInput.h"
#include "platform/kde/PlasmaWindowTracker.h"
#include "platform/wayland/WaylandConnection.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

// Prints the object's first state past Pending and ends the loop.
template <typename Granted>
void reportState(QCoreApplication &app, Granted &granted)
{
    auto report = [&app, &granted] {
        const char *name = QMetaEnum::fromType<typename Granted::State>().valueToKey(int(granted.state()));
        std::printf("%s\n", name);
        std::fflush(stdout);
        app.exit(0);
    };
    if (granted.state() != Granted::State::Pending)
        report();
    QObject::connect(&granted, &Granted::stateChanged, &app, report);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString error;
    auto connection = tolka::wayland::WaylandConnection::connectToSession(&error);
    if (!connection) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    tolka::kde::KWinFakeInput fakeInput(*connection);
    tolka::kde::PlasmaWindowTracker windows(*connection);
    if (argc > 1 && std::strcmp(argv[1], "windows") == 0)
        reportState(app, windows);
    else
        reportState(app, fakeInput);
    QTimer::singleShot(10000, &app, [&] { app.exit(3); });
    return app.exec();
}
