// Connects to the compositor WAYLAND_DISPLAY names and prints the state of
// KWin's fake input for this program ("Ready", "NotOffered", ...).

#include "platform/kde/KWinFakeInput.h"
#include "platform/wayland/WaylandConnection.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QTimer>

#include <cstdio>

// Connects to the session's compositor and exits 2, with the reason on stderr, if that fails.
// While the state is Pending it waits for stateChanged, then prints the state's enum key and
// flushes it for a parent reading the pipe. A 10-second timer exits 3, so a compositor that never
// answers can't hang the caller.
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
    auto report = [&] {
        const char *name = QMetaEnum::fromType<tolka::kde::KWinFakeInput::State>().valueToKey(int(fakeInput.state()));
        std::printf("%s\n", name);
        std::fflush(stdout);
        app.exit(0);
    };
    if (fakeInput.state() != tolka::kde::KWinFakeInput::State::Pending)
        report();
    QObject::connect(&fakeInput, &tolka::kde::KWinFakeInput::stateChanged, &app, report);
    QTimer::singleShot(10000, &app, [&] { app.exit(3); });
    return app.exec();
}
