// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "SwayDictationDesktop.h"

#include "ProcessStop.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <ctime>

namespace tolka::test {

namespace {

// Brings up a whole desktop for dictation tests and types on it. start() works in order of need:
// settings, sound server, bus, sway with the bus's address, key client, then this process's own
// Wayland connection with its tracker and clipboard; stop() takes them down again, clients before
// servers. Each key goes as a line of text to the key client, which must answer before the next is
// sent, and its time is taken from this clock, which changes to the wall clock do not move.
// environment() describes the running desktop to the app, so it is of use only after start() has
// succeeded.
qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

} // namespace

SwayDictationDesktop::SwayDictationDesktop() = default;

SwayDictationDesktop::~SwayDictationDesktop()
{
    stop();
}

QString SwayDictationDesktop::start(const QString &keyClient)
{
    if (!m_home.isValid())
        return QStringLiteral("no temporary directory");
    const QString runtime = m_home.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    // A runtime directory must be closed to other users, and mkpath() alone would leave its mode
    // to the umask.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(m_home.filePath(QStringLiteral("config/tolka")));
    QFile settings(m_home.filePath(QStringLiteral("config/tolka/settings.json")));
    if (!settings.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write the settings");
    // F8, as the README's bindings have it.
    settings.write(QJsonDocument(QJsonObject{{QStringLiteral("tolka.aiCleanupEnabled"), false},
                                             {QStringLiteral("tolka.hotkeyDisplayName"), QStringLiteral("F8")}})
                       .toJson());
    settings.close();

    QString error = m_pulse.start();
    if (!error.isEmpty())
        return error;
    // The bus has to run before sway, because the bindings learn its address from sway's
    // environment. AnyUser matters as root, when the bindings connect as the test user.
    error = m_bus.start(SessionBus::Activation::Installed, SessionBus::Access::AnyUser);
    if (!error.isEmpty())
        return error;
    // The README's lines, with the tolka staged where sway's user can run it.
    SwayServer::Options options;
    options.xwayland = true;
    options.environment = {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + m_bus.address()};
    error = m_sway.start(QStringLiteral("bindsym --no-repeat F8 exec @SCRATCH@/tolka hotkey press\n"
                                        "bindsym --release F8 exec @SCRATCH@/tolka hotkey release"),
                         options);
    if (!error.isEmpty())
        return error;
    // Staging needs the scratch folder that m_sway.start() makes. It can follow the start because
    // sway runs a bound command only when its key is pressed. An unset TOLKA_BINARY also ends
    // here, as an empty path.
    if (m_sway.stageExecutable(qEnvironmentVariable("TOLKA_BINARY")).isEmpty())
        return QStringLiteral("cannot stage the tolka binary for the bindings");
    qputenv("DISPLAY", m_sway.xDisplay().toLocal8Bit());
    if (!SwayServer::clientUser().isEmpty()) {
        // XWayland lets in only its own user; the app here is root.
        auto xhost = m_sway.clientProcess(QStringLiteral("xhost"), {QStringLiteral("+si:localuser:root")},
                                          {QStringLiteral("DISPLAY=") + m_sway.xDisplay()});
        xhost->start();
        // The permission stays with the X server after xhost exits, so it is enough to wait for
        // the end once. A missing xhost fails here as well.
        if (!xhost->waitForFinished(10000) || xhost->exitCode() != 0)
            return QStringLiteral("xhost could not let root into XWayland (Debian package x11-xserver-utils)");
    }

    const QString staged = m_sway.stageExecutable(keyClient);
    if (staged.isEmpty())
        return QStringLiteral("cannot stage the key client");
    m_keys = m_sway.clientProcess(staged, {});
    m_keys->start();
    // Keys may be sent only after the client has said "ready". Each check reads one line, and
    // other lines are dropped.
    if (!m_keys->waitForStarted(5000)
        || !QTest::qWaitFor([&] { return m_keys->canReadLine() && m_keys->readLine().trimmed() == "ready"; }, 10000))
        return QStringLiteral("the key client did not start");

    QString connectError;
    // The socket's full path is used, so this process's own XDG_RUNTIME_DIR need not be sway's.
    m_connection = tolka::wayland::WaylandConnection::connectTo(m_sway.socketPath(), &connectError);
    if (!m_connection)
        return connectError;
    m_toplevels = std::make_unique<tolka::wayland::WaylandToplevelTracker>(*m_connection);
    m_clipboard = std::make_unique<tolka::wayland::WaylandDataControlClipboard>(*m_connection);
    if (!QTest::qWaitFor([&] { return m_clipboard->isAvailable(); }, 10000))
        return QStringLiteral("sway offers no data-control to the test");
    return {};
}

void SwayDictationDesktop::stop()
{
    // The key client is missing when start() failed early. The rest may be reset or stopped in any
    // state.
    if (m_keys)
        stopProcess(*m_keys);
    m_keys.reset();
    // The clipboard and the tracker were built on the connection, so they go before it, and the
    // connection goes before the compositor that serves it.
    m_clipboard.reset();
    m_toplevels.reset();
    m_connection.reset();
    m_sway.stop();
    m_bus.stop();
    m_pulse.stop();
}

QProcessEnvironment SwayDictationDesktop::environment() const
{
    // The bus address is not inserted below: m_bus.start() set it for this process, and it is
    // copied from there.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
    // As an absolute path this does not depend on XDG_RUNTIME_DIR, which names the app's own
    // folder here and not the one holding sway's socket.
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_sway.socketPath());
    environment.insert(QStringLiteral("DISPLAY"), m_sway.xDisplay());
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("TOLKA_TRACE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("TOLKA_LOG_PRIVATE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                       QStringLiteral(
                           "tolka.dictation.debug=true\ntolka.insertion.debug=true\ntolka.cleanup.debug=true\n"
                           "tolka.platform.wayland.debug=true\ntolka.platform.kde.debug=true\n"
                           "tolka.platform.mutter.debug=true"));
    // Values set in the shell that runs the tests would otherwise be passed on to the app.
    environment.remove(QStringLiteral("TOLKA_LLM_ENDPOINT"));
    environment.remove(QStringLiteral("TOLKA_LLM_MODEL"));
    return environment;
}

bool SwayDictationDesktop::key(int code, bool down)
{
    // Taken before the write, so a delay measured from it includes the time the key spends in the
    // client and the compositor.
    m_lastKeySent = monotonicNs();
    // For F8 pressed the line is "down 66". start() must have succeeded, since m_keys is used
    // unchecked.
    m_keys->write((down ? "down " : "up ") + QByteArray::number(code) + '\n');
    return QTest::qWaitFor([&] { return m_keys->canReadLine() && m_keys->readLine().trimmed() == "ok"; }, 10000);
}

bool SwayDictationDesktop::tapF8(int times)
{
    // For two taps: down, up, 80 ms pause, down, up. Zero taps send nothing and count as success.
    for (int i = 0; i < times; ++i) {
        if (i > 0)
            QTest::qWait(80);
        if (!pressF8() || !releaseF8())
            return false;
    }
    return true;
}

} // namespace tolka::test
