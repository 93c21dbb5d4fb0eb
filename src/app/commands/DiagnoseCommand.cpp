// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// tolka diagnose: one report of everything a dictation needs, a line per
// check with its result and, for a failure, what to do. Exit status 0 when
// a dictation can run, 1 otherwise.

#include "app/commands/Commands.h"
#include "app/commands/CommandLine.h"
#include "app/commands/StandardStreams.h"

#include "core/ProcessLocale.h"
#include "settings/TolkaSettings.h"
#include "readiness/ReadinessFacts.h"
#include "app/composition/Composition.h"
#include "insertion/PasteMethod.h"
#include "platform/atspi/AtspiFocusedApplication.h"
#include "platform/linux/PseudoTerminal.h"
#include "platform/kde/KWinFakeInput.h"
#include "platform/kde/PlasmaWindowTracker.h"
#include "platform/linux/LinuxReadinessBackend.h"
#include "platform/mutter/GnomeCustomShortcut.h"
#include "platform/mutter/MutterRemoteDesktop.h"
#include "platform/portal/PortalGlobalShortcuts.h"
#include "platform/portal/PortalRemoteDesktop.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/llm/LanguageModelConfig.h"
#include "platform/llm/LocalServerLanguageModel.h"
#include "speech/SpeechEngine.h"
#include "platform/pulse/PulseProbe.h"
#include "platform/wayland/adapters/WaylandDiagnostics.h"
#include "platform/wayland/adapters/WaylandReadinessBackend.h"
#include "platform/x11/X11Diagnostics.h"
#include "platform/x11/X11KeySource.h"
#include "platform/xdg/JsonSettingsFile.h"
#include "cleanup/TextCleanupService.h"
#include "core/PrintableText.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QRegularExpression>
#include <QFileInfo>

#include <cstdio>
#include <optional>

namespace tolka::app {

namespace {

// Checks one by one what a dictation depends on and prints a line for each result, with advice
// under the lines that need it. runDiagnose() collects facts from the settings, the X display, the
// Wayland compositor and the sound server and hands them to the check functions; the KDE and GNOME
// checks also ask the portal, KWin, Mutter or the accessibility bus themselves. The kind of
// session decides which hotkey, clipboard and paste checks run. Results go through one Report,
// whose record of failures gives the closing sentence and the exit status.
constexpr char usage[] =
    "Usage: tolka diagnose\n"
    "\n"
    "Checks what a dictation needs and prints one line per check: the session,\n"
    "the X display, XInput and XTest (on Wayland: the compositor's clipboard and\n"
    "virtual keyboard, and the key-binding lines for the hotkey; on KDE Plasma and\n"
    "GNOME: the desktop portal's global shortcuts, KWin's fake input or Mutter's\n"
    "remote desktop, else the RemoteDesktop portal, and the custom-shortcut\n"
    "commands), the hotkey, the\n"
    "sound server and microphone, the speech model, the local language model,\n"
    "the permissions and the settings file.\n"
    "Exit status 0 when a dictation can run, 1 otherwise or when the report\n"
    "cannot be written, 2 for a usage error.\n";

// Prints the result lines and remembers whether one of them was a failure. Lines appear as they
// are reported, so the order of the checks is the order of the report, and advice such as "See the
// X display line above" depends on it.
class Report {
public:
    void ok(const char *check, const QString &detail) { line("ok", check, detail, {}); }
    // Reported, but a dictation runs without it.
    void note(const char *check, const QString &detail, const QString &advice = {})
    {
        line("note", check, detail, advice);
    }
    // The one place that clears m_canDictate. Use it just for what stops a dictation, since a
    // single call makes the whole command exit with 1; a lack that leaves dictation possible
    // belongs in note().
    void fail(const char *check, const QString &detail, const QString &advice)
    {
        m_canDictate = false;
        line("FAIL", check, detail, advice);
    }
    bool canDictate() const { return m_canDictate; }

private:
    // Advice may hold several lines, for instance key bindings to copy; each gets its own arrow
    // and blank ones are dropped, so empty advice prints nothing. The two formats agree in width:
    // 5 + 1 + 20 + 1 characters stand before the detail and 6 + 20 + 1 before the arrow, 27 in
    // both.
    static void line(const char *status, const char *check, const QString &detail, const QString &advice)
    {
        // Details quote files, servers and other programs.
        std::printf("%-5s %-20s %s\n", status, check, qUtf8Printable(printableText(detail)));
        for (const QString &adviceLine : advice.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            std::printf("      %-20s -> %s\n", "", qUtf8Printable(printableText(adviceLine)));
    }

    // Starts true and is never set back to true, so a later ok() cannot undo a failure.
    bool m_canDictate = true;
};

QString sampleTypeName(SampleType type)
{
    switch (type) {
    case SampleType::Int16:
        return QStringLiteral("16-bit");
    case SampleType::Int32:
        return QStringLiteral("32-bit");
    case SampleType::Float32:
        return QStringLiteral("float");
    }
    return {};
}

// The hotkey needs the raw key events of XInput 2.1: versions 2.1 and 3.0 pass, 2.0 and 1.5 do
// not. The minor number counts only under major version 2.
bool xinputUsable(const X11Facts &x11)
{
    return x11.xinputMajor > 2 || (x11.xinputMajor == 2 && x11.xinputMinor >= 1);
}

QString statusName(SimpleStatus status)
{
    switch (status) {
    case SimpleStatus::Granted:
        return QStringLiteral("granted");
    case SimpleStatus::Denied:
        return QStringLiteral("denied");
    case SimpleStatus::NotDetermined:
        break;
    }
    return QStringLiteral("not determined");
}

// Reports the display and, in an X11 session, the two extensions that carry the hotkey and the
// paste. With onWayland set the extensions are left out, as other functions check the hotkey and
// the paste there, but an unreachable display still fails the report.
void checkDisplay(Report &report, const X11Facts &x11, bool onWayland)
{
    if (onWayland) {
        // Only the windows use X there, through XWayland.
        if (x11.displayReachable)
            report.ok("X display", x11.displayName + QStringLiteral(" (XWayland, for the windows)"));
        else
            report.fail("X display",
                        x11.displayName.isEmpty() ? QStringLiteral("DISPLAY is not set")
                                                  : QStringLiteral("cannot open %1").arg(x11.displayName),
                        QStringLiteral("Tolka's windows run on XWayland; enable it in the compositor (sway: "
                                       "xwayland enable)."));
        return;
    }
    // Without a display the XInput and XTest facts say nothing, so one failure stands for all
    // three lines.
    if (!x11.displayReachable) {
        report.fail("X display",
                    x11.displayName.isEmpty() ? QStringLiteral("DISPLAY is not set")
                                              : QStringLiteral("cannot open %1").arg(x11.displayName),
                    QStringLiteral("Run Tolka in an X11 session (Xorg, or XWayland under Wayland) with DISPLAY set."));
        return;
    }
    report.ok("X display", x11.displayName);
    if (xinputUsable(x11))
        report.ok("XInput", QStringLiteral("%1.%2").arg(x11.xinputMajor).arg(x11.xinputMinor));
    else
        report.fail("XInput",
                    QStringLiteral("version %1.%2; 2.1 or later is needed").arg(x11.xinputMajor).arg(x11.xinputMinor),
                    QStringLiteral(
                        "The hotkey is watched through XInput 2.1 raw key events; use an X server that has them."));
    if (x11.xtest)
        report.ok("XTest", QStringLiteral("present"));
    else
        report.fail("XTest", QStringLiteral("missing"),
                    QStringLiteral(
                        "The paste keystroke is sent through the XTest extension; enable it in the X server."));
}

// From the display's facts rather than a key source of its own: one
// connection for the whole report, and no start-up warning of the key
// source's to hide.
void checkHotkey(Report &report, const X11Facts &x11, const QString &hotkeyName, const QString &settingsPath)
{
    // The tests run from the general cause to the particular one and stop at the first that fails,
    // so a missing display is not also reported as a key that nothing sends.
    if (!x11.displayReachable) {
        report.fail("hotkey", QStringLiteral("\"%1\": needs an X display").arg(hotkeyName),
                    QStringLiteral("See the X display line above."));
        return;
    }
    if (!xinputUsable(x11)) {
        report.fail("hotkey", QStringLiteral("\"%1\": the key cannot be watched").arg(hotkeyName),
                    QStringLiteral("See the X display and XInput lines above."));
        return;
    }
    if (x11.hotkeyKeycodes.isEmpty()) {
        report.fail("hotkey", QStringLiteral("\"%1\": no key sends it").arg(hotkeyName),
                    X11KeySource::unusableHotkeyMessage(hotkeyName, settingsPath));
        return;
    }
    // Several keys can send one hotkey: codes 37 and 105 are printed as '37, 105'.
    QStringList codes;
    for (int code : x11.hotkeyKeycodes)
        codes << QString::number(code);
    report.ok("hotkey", QStringLiteral("\"%1\" on keycode %2").arg(hotkeyName, codes.join(QStringLiteral(", "))));
}

// Prints one failing line when no server answers or no input exists. A server with an input gets
// its own line and then one for the microphone's format.
void checkSound(Report &report, const SoundServerFacts &sound)
{
    switch (sound.state) {
    case SoundServerState::NotAnswering:
        report.fail("sound server", QStringLiteral("no server answers"),
                    QStringLiteral("Start PulseAudio, or PipeWire with pipewire-pulse; PULSE_SERVER names another "
                                   "server."));
        return;
    case SoundServerState::NoInput:
        report.fail("microphone", QStringLiteral("the default source is missing or only an output's monitor"),
                    QStringLiteral("Connect a microphone and make it the default input (pavucontrol, or your "
                                   "desktop's sound settings)."));
        return;
    case SoundServerState::HasInput:
        break;
    }
    report.ok("sound server", QStringLiteral("answers"));
    const AudioFormat &format = sound.inputFormat;
    // Nothing can be recorded at a rate or channel count of zero or below. The rate is tested as
    // 'not above zero' so that a NaN, should its type allow one, is turned away as well.
    if (!(format.sampleRate > 0) || format.channelCount <= 0) {
        report.fail("microphone", QStringLiteral("the default source reports no usable format"),
                    QStringLiteral("Pick another default input in your sound settings."));
        return;
    }
    // For 44100, 1 and Int16 the detail reads '44100 Hz, 1 channel, 16-bit'; two channels give '2
    // channels'.
    report.ok("microphone",
              QStringLiteral("%1 Hz, %2 channel%3, %4")
                  .arg(format.sampleRate)
                  .arg(format.channelCount)
                  .arg(format.channelCount == 1 ? QString() : QStringLiteral("s"))
                  .arg(sampleTypeName(format.sampleType)));
}

// Asks the engine for the chosen model three things in a fixed order: can it write the process's
// language, is the model installed, and is the installed model sound. The last two are asked about
// the locale that the first returns, so an empty answer has to end the check. A model not yet
// installed is a failure here, even where the advice says that the first dictation installs it.
void checkSpeechModel(Report &report, const QString &model)
{
    const QString identifier = processLocaleIdentifier();
    const std::unique_ptr<SpeechEngine> engine = makeSpeechEngine({.model = model});
    const auto locale = engine->supportedLocale(identifier);
    if (!isPocketSphinx(model)) {
        // A whisper model: from the hub's cache, or a folder.
        if (!locale)
            report.fail("speech model", QStringLiteral("%1 cannot write %2").arg(model, identifier),
                        QStringLiteral("Choose a multilingual model in tolka.speechModel, or run Tolka with "
                                       "LANG=en_US.UTF-8."));
        else if (!engine->isInstalled(*locale))
            report.fail(
                "speech model", QStringLiteral("%1: not installed").arg(model),
                QStringLiteral("Run tolka model install %1, or let the first dictation install it.").arg(model));
        else if (const auto problem = engine->checkModel(*locale))
            report.fail("speech model", QStringLiteral("%1: %2").arg(model, *problem),
                        QStringLiteral("Remove it with tolka model remove %1 and install it again.").arg(model));
        else
            report.ok("speech model", QStringLiteral("%1 installed, language %2").arg(model, *locale));
        return;
    }
    if (!locale) {
        report.fail("speech model", QStringLiteral("locale %1 is not supported").arg(identifier),
                    QStringLiteral("Install a model for it under $XDG_DATA_HOME/tolka/models/<locale>/, or run "
                                   "Tolka with LANG=en_US.UTF-8."));
        return;
    }
    if (!engine->isInstalled(*locale)) {
        report.fail("speech model", QStringLiteral("%1 (%2): not installed").arg(identifier, *locale),
                    QStringLiteral("The first dictation installs it from the model catalog; for English install "
                                   "Debian's pocketsphinx-en-us."));
        return;
    }
    if (const auto problem = engine->checkModel(*locale)) {
        report.fail("speech model", QStringLiteral("%1 (%2): %3").arg(identifier, *locale, *problem),
                    QStringLiteral("Remove or replace the damaged model directory; for English install Debian's "
                                   "pocketsphinx-en-us."));
        return;
    }
    report.ok("speech model", QStringLiteral("%1 (%2) installed").arg(identifier, *locale));
}

// Reports through ok() and note() alone, since a dictation runs with basic formatting when no
// language model is there. The coroutine keeps a reference to the report, so the caller has to
// wait for it while the report still exists.
QCoro::Task<> checkLanguageModel(Report &report)
{
    const LanguageModelConfig config = LanguageModelConfig::load();
    // Without a usable endpoint the check asks no server.
    auto model = std::make_shared<LocalServerLanguageModel>(config);
    // Awaited before the service is asked, so that the message and the state read below come from
    // this refresh.
    co_await model->refreshAvailability();
    TextCleanupService cleanup(model);
    const auto message = cleanup.availabilityMessage();
    if (!message) {
        report.ok("language model", model->displayEndpoint());
        co_return;
    }
    // The most specific cause gives the advice: first a problem found in the configuration, then a
    // missing endpoint, and otherwise the server itself.
    QString advice = config.problem;
    if (advice.isEmpty() && model->state() == LanguageModelState::NotConfigured)
        advice = QStringLiteral(
            "Set \"endpoint\" to a llama.cpp or Ollama server on this machine; AI cleanup uses "
            "basic formatting until then.");
    else if (advice.isEmpty())
        advice = QStringLiteral("Start the server, or check the endpoint in %1.").arg(model->configurationFile());
    report.note("language model", *message, advice);
}

// --- Wayland sessions: which compositor, and the mechanism behind each
// capability there. The hotkey is the compositor's binding calling Tolka
// over D-Bus; the clipboard is wlr data-control; the paste keystroke comes
// from Tolka's virtual keyboard.
void checkSession(Report &report, const wayland::SessionEnvironment &session,
                  const std::optional<wayland::WaylandSessionFacts> &facts)
{
    if (!facts) {
        report.ok("session", QStringLiteral("x11"));
        return;
    }
    // The variable can name a socket that cannot be opened. This is a note, as the X11 checks that
    // follow decide whether a dictation can run.
    if (!facts->connected) {
        report.note("session", QStringLiteral("WAYLAND_DISPLAY is set, but %1").arg(facts->error),
                    QStringLiteral("Tolka uses its X11 backends, which reach only X11 windows under Wayland."));
        return;
    }
    const QString compositor = wayland::compositorName(session);
    report.ok("session",
              compositor.isEmpty() ? QStringLiteral("wayland") : QStringLiteral("wayland (%1)").arg(compositor));
}

// Covers the Wayland compositors that are neither KDE's nor GNOME's. Hotkey, clipboard and virtual
// keyboard can fail the report; an unknown focus is a note, because it only costs terminals their
// own paste keystroke.
void checkWaylandCapabilities(Report &report, const wayland::SessionEnvironment &session,
                              const wayland::WaylandSessionFacts &facts, const QString &hotkeyName)
{
    const wayland::WlrCompositor compositor = wayland::wlrCompositor(session);
    // The binding runs 'tolka hotkey press', which reaches the app over the session bus. Without
    // the bus no binding can work, so the lines to copy are not shown.
    if (!QDBusConnection::sessionBus().isConnected()) {
        report.fail("hotkey",
                    QStringLiteral("\"%1\": no session bus for the compositor's binding to call").arg(hotkeyName),
                    QStringLiteral("Start the session with a D-Bus session bus (your login manager, or "
                                   "dbus-run-session sway)."));
    } else {
        const QStringList lines = wayland::hotkeyBindingLines(compositor, hotkeyName);
        QString advice;
        if (compositor == wayland::WlrCompositor::Sway)
            advice =
                QStringLiteral("Add these lines to sway's configuration (~/.config/sway/config), then reload it:\n");
        else if (compositor == wayland::WlrCompositor::Hyprland)
            advice = QStringLiteral("Add these lines to ~/.config/hypr/hyprland.conf:\n");
        else
            advice = QStringLiteral(
                "Bind the key in your compositor to run 'tolka hotkey press' when it goes down "
                "and 'tolka hotkey release' when it comes up.");
        advice += lines.join(QLatin1Char('\n'));
        // Compared without regard to case, so 'Fn', 'FN' and 'fn' all get the warning.
        if (hotkeyName.compare(QLatin1String("fn"), Qt::CaseInsensitive) == 0)
            advice += QStringLiteral(
                "\nMost Fn keys send no key at all; pick another hotkey in the settings if this "
                "binding never fires.");
        // A note and not ok, because nothing here reads the compositor's configuration: the advice
        // is shown whether or not the key is already bound.
        report.note("hotkey", QStringLiteral("\"%1\": compositor binding over D-Bus").arg(hotkeyName), advice);
    }
    if (facts.dataControl)
        report.ok("clipboard", QStringLiteral("wlr data-control"));
    else
        report.fail("clipboard", QStringLiteral("the compositor offers no wlr data-control"),
                    QStringLiteral("Tolka reads and sets the clipboard through zwlr_data_control_manager_v1; use a "
                                   "compositor that offers it (sway, Hyprland, and other wlroots compositors)."));
    if (facts.keyboardProblem.isEmpty())
        report.ok("paste", QStringLiteral("virtual keyboard"));
    else
        report.fail("paste", QStringLiteral("no virtual keyboard: %1").arg(facts.keyboardProblem),
                    QStringLiteral("The paste keystroke comes from a virtual keyboard (zwp_virtual_keyboard_v1); use "
                                   "a compositor that lets clients make one."));
    if (facts.foreignToplevels)
        report.ok("focused window", QStringLiteral("wlr foreign-toplevel (terminals get Ctrl+Shift+V)"));
    else
        report.note("focused window", QStringLiteral("the compositor does not say which window has the focus"),
                    QStringLiteral("Every paste is Ctrl+V, which terminals do not take as a paste."));
}

// --- KDE Plasma and GNOME: the hotkey through the desktop portal, the
// paste through KWin's fake input or Mutter's remote-desktop session.

// The GlobalShortcuts version the desktop portal offers; 0 with the reason
// when none.
uint portalShortcutsVersion(QString *reason)
{
    // Reading the version property shows whether the interface exists without binding a shortcut
    // or opening a dialog.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        *reason = QStringLiteral("there is no session bus");
        return 0;
    }
    QDBusMessage get =
        QDBusMessage::createMethodCall(QString::fromLatin1(portal::portalService),
                                       QString::fromLatin1(portal::portalPath),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(portal::globalShortcutsInterface) << QStringLiteral("version");
    // A command-line report: waiting here blocks no window.
    const QDBusMessage reply = bus.call(get, QDBus::Block, 3000);
    // A call that gets no answer within the 3000 ms also arrives here as an error message, and
    // ends in the second reason.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        *reason = QDBusError(reply).name() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
            ? QStringLiteral("no desktop portal is running (xdg-desktop-portal)")
            : QStringLiteral("the desktop portal offers no global shortcuts");
        return 0;
    }
    // The property comes wrapped in a variant, hence the two steps. A missing argument or another
    // type comes out as 0 instead of failing, and 0 is treated as no interface.
    const uint version = reply.arguments().value(0).value<QDBusVariant>().variant().toUInt();
    if (version == 0)
        *reason = QStringLiteral("the desktop portal offers no global shortcuts");
    return version;
}

// GNOME's custom shortcuts as `gsettings get` lists them ("['/a/', '/b/']",
// or "@as []"); empty when gsettings is missing or says nothing.
QStringList gnomeCustomShortcutPaths()
{
    QProcess gsettings;
    gsettings.start(QStringLiteral("gsettings"),
                    {QStringLiteral("get"), QStringLiteral("org.gnome.settings-daemon.plugins.media-keys"),
                     QStringLiteral("custom-keybindings")});
    // A false result covers a program that could not be started as well as one that needs over 3
    // seconds. The exit code has to be 0 too, as gsettings ends with an error when the schema is
    // not installed.
    if (!gsettings.waitForFinished(3000) || gsettings.exitStatus() != QProcess::NormalExit || gsettings.exitCode() != 0)
        return {};
    QStringList paths;
    // Takes what stands between single quotes: ['/a/', '/b/'] gives /a/ and /b/, while '@as []'
    // has no quotes and gives nothing.
    static const QRegularExpression quoted(QStringLiteral("'([^']*)'"));
    for (const auto &match : quoted.globalMatch(QString::fromUtf8(gsettings.readAllStandardOutput())))
        paths.append(match.captured(1));
    return paths;
}

// Shared by KDE and GNOME, both of which prefer the portal's global shortcuts. Without them KDE
// fails, as it has no other route here, while GNOME gets a note with commands that bind 'tolka
// toggle', or a failure when the key cannot be bound that way.
void checkPortalHotkey(Report &report, SessionDesktop desktop, const QString &hotkeyName)
{
    QString reason;
    const uint version = portalShortcutsVersion(&reason);
    if (version > 0) {
        report.ok("hotkey",
                  QStringLiteral("\"%1\": desktop portal global shortcuts (version %2)").arg(hotkeyName).arg(version));
        return;
    }
    if (desktop == SessionDesktop::Kde) {
        report.fail("hotkey", QStringLiteral("\"%1\": %2").arg(hotkeyName, reason),
                    QStringLiteral("Install and start xdg-desktop-portal and xdg-desktop-portal-kde (Plasma 5.27 or "
                                   "later); Tolka takes the hotkey from their GlobalShortcuts interface."));
        return;
    }
    // GNOME 43 to 47: a custom shortcut running `tolka toggle`.
    const QStringList commands = mutter::gnomeCustomShortcutCommands(hotkeyName, gnomeCustomShortcutPaths());
    if (commands.isEmpty()) {
        report.fail("hotkey",
                    QStringLiteral("\"%1\": %2, and a custom shortcut cannot bind this key").arg(hotkeyName, reason),
                    QStringLiteral("Pick another hotkey in the settings (a key such as F8), then run tolka diagnose "
                                   "again for the commands that bind it."));
        return;
    }
    // A note, since a dictation can run through toggle presses, though holding the key does not
    // work this way.
    report.note("hotkey", QStringLiteral("\"%1\": %2; a custom shortcut runs 'tolka toggle'").arg(hotkeyName, reason),
                QStringLiteral("GNOME before 48 has no global shortcuts for apps. Bind the key to 'tolka toggle' with "
                               "these commands; each press then starts or stops a recording (no hold):\n")
                    + commands.join(QLatin1Char('\n')));
}

// The RemoteDesktop version the desktop portal offers with a keyboard; 0
// with the reason when none. No session is asked for, so no dialog shows.
uint portalRemoteDesktopVersion(QString *reason)
{
    // Two properties are read in turn: the version shows that the interface is there, and the
    // device types whether it can press keys.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        *reason = QStringLiteral("there is no session bus");
        return 0;
    }
    const auto property = [&bus](const QString &name) {
        QDBusMessage get =
            QDBusMessage::createMethodCall(QString::fromLatin1(portal::portalService),
                                           QString::fromLatin1(portal::portalPath),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QString::fromLatin1(portal::remoteDesktopInterface) << name;
        // A command-line report: waiting here blocks no window.
        return bus.call(get, QDBus::Block, 3000);
    };
    const QDBusMessage version = property(QStringLiteral("version"));
    if (version.type() == QDBusMessage::ErrorMessage) {
        *reason = portal::isMissingService(QDBusError(version))
            ? QStringLiteral("no desktop portal is running (xdg-desktop-portal)")
            : QStringLiteral("the desktop portal offers no remote desktop");
        return 0;
    }
    const QDBusMessage devices = property(QStringLiteral("AvailableDeviceTypes"));
    // The device types are a bit mask, so the keyboard's bit is tested by itself and other devices
    // offered next to it do not matter. An answer that is no number counts as 0 and so as no
    // keyboard.
    if (devices.type() == QDBusMessage::ErrorMessage
        || !(devices.arguments().value(0).value<QDBusVariant>().variant().toUInt() & portal::keyboardDevice)) {
        *reason = QStringLiteral("the desktop portal's remote desktop offers no keyboard");
        return 0;
    }
    return version.arguments().value(0).value<QDBusVariant>().variant().toUInt();
}

// The paste line where the desktop's own mechanism is missing: the
// RemoteDesktop portal when it is there, with what it will ask; a failure
// when not. Returns the paste's problem; empty when the portal can press
// the keys once the user consents, which detail then says.
QString checkPortalFallback(Report &report, const QString &problem, const QString &advice, QString *detail)
{
    // problem must not be empty, because it is also the return value that tells the caller the
    // paste cannot work. Both callers put a text of their own in front of the reason, which keeps
    // this true.
    QString reason;
    const uint version = portalRemoteDesktopVersion(&reason);
    if (version == 0) {
        report.fail("paste", QStringLiteral("%1; no RemoteDesktop portal either: %2").arg(problem, reason), advice);
        return problem;
    }
    // Whether the desktop shows a dialog is its own choice (Plasma 5.27
    // starts a keyboard-only session with a notification alone); version
    // 1 remembers no answer, so any dialog comes back at each start.
    const QString consent = version >= 2 ? QStringLiteral("a consent, once given, is remembered")
                                         : QStringLiteral("the desktop may ask for consent at each start");
    // This line does not fail the report by itself. The advice is still about the desktop's own
    // mechanism, which is the first choice.
    report.note("paste", QStringLiteral("RemoteDesktop portal (version %1; %2); %3").arg(version).arg(consent, problem),
                advice);
    *detail = QStringLiteral("available through the RemoteDesktop portal once its dialog is answered");
    // Empty although the desktop's own mechanism is missing: the caller reads this as keystrokes
    // being available.
    return QString();
}

// What KWin grants this program: fake input for the keystroke, and window
// management for the focused window's app id. KWin lists its globals to a
// connection once, which a round trip waits for.
struct KWinGrants {
    // Empty when granted.
    QString fakeInputProblem;
    // Follows the same rule. Lacking this costs only the telling of terminals from other windows,
    // so it is reported as a note.
    QString windowsProblem;
};

// Opens a connection of its own for the two questions and closes it on return. Without a
// connection both grants carry the same error.
KWinGrants kwinGrants(std::chrono::milliseconds bound)
{
    QString error;
    std::unique_ptr<wayland::WaylandConnection> connection = wayland::WaylandConnection::connectToSession(&error);
    if (!connection)
        return {error, error};
    // Both objects have to exist before the round trip, or they would miss the list of globals.
    // Declared after the connection, they are also destroyed before it.
    kde::KWinFakeInput fakeInput(*connection);
    kde::PlasmaWindowTracker windows(*connection);
    QCoro::waitFor(connection->roundTrip(bound));
    return {fakeInput.reason(), windows.reason()};
}

// Returns the paste's problem for the permissions line; empty when none.
QString checkKdeCapabilities(Report &report, const wayland::WaylandSessionFacts &facts, const QString &hotkeyName,
                             QString *pasteDetail)
{
    checkPortalHotkey(report, SessionDesktop::Kde, hotkeyName);
    if (facts.dataControl)
        report.ok("clipboard", QStringLiteral("wlr data-control"));
    else
        report.fail("clipboard", QStringLiteral("KWin offers no wlr data-control"),
                    QStringLiteral("KWin offers it from Plasma 5.27; update Plasma."));
    const KWinGrants grants = kwinGrants(std::chrono::milliseconds(1500));
    const QString &problem = grants.fakeInputProblem;
    // Stays false when fake input is granted or when the portal can stand in for it. pasteDetail
    // tells the two apart, as only the portal route fills it.
    bool keystrokeMissing = false;
    if (problem.isEmpty()) {
        report.ok("paste", QStringLiteral("KWin fake input"));
    } else {
        const QString advice = QStringLiteral(
            "Start Tolka through its desktop entry (app.tolka.Tolka.desktop), "
            "installed with Exec naming this program, so that KWin's fake "
            "input pastes, which needs no consent.");
        keystrokeMissing =
            !checkPortalFallback(report, QStringLiteral("no fake input: %1").arg(problem), advice, pasteDetail)
                 .isEmpty();
    }
    if (grants.windowsProblem.isEmpty())
        report.ok("focused window", QStringLiteral("KWin window management (terminals get Ctrl+Shift+V)"));
    else
        report.note("focused window", QStringLiteral("not granted: %1").arg(grants.windowsProblem),
                    QStringLiteral("Every paste is Ctrl+V, which terminals do not take as a paste. Start Tolka "
                                   "through its desktop entry (app.tolka.Tolka.desktop), which lists "
                                   "org_kde_plasma_window_management in X-KDE-Wayland-Interfaces."));
    // The permissions line has room for one cause, so a missing keystroke goes before a missing
    // clipboard. Without fake input but with the portal and data-control the result is empty, and
    // the paste counts as available.
    return keystrokeMissing  ? QStringLiteral("No fake input: %1").arg(problem)
        : !facts.dataControl ? QStringLiteral("The compositor offers no clipboard access (wlr data-control)")
                             : QString();
}

// " (a terminal: its process holds a pseudo-terminal master)"; empty for a
// window that is none.
QString terminalNote(const PasteChoice &choice)
{
    if (choice.terminal == TerminalEvidence::None)
        return {};
    return QStringLiteral(" (a terminal: %1)").arg(describeTerminalEvidence(choice.terminal));
}

// The window a paste would reach now, as the paste finds it: its WM_CLASS,
// its _NET_WM_PID, and what these choose. Run from a terminal, the terminal
// is what it finds.
void checkX11FocusedWindow(Report &report, const FocusedWindow &window)
{
    if (window.names.isEmpty()) {
        report.note("focused window", QStringLiteral("none has a WM_CLASS"),
                    QStringLiteral("Where no window is named the paste is Ctrl+V, which terminals do not take as a "
                                   "paste."));
        return;
    }
    // Evidence besides the window's name: a process holding the master side of a pseudo-terminal
    // is taken for a terminal.
    const bool holdsPty = procfs::holdsPseudoTerminalMaster(window.pid);
    // The last argument is true here and false in the GNOME check, because an X11 terminal can
    // read the PRIMARY selection that Tolka sets.
    const PasteChoice choice = choosePasteMethod(window.names, holdsPty, true);
    // Windows need not set _NET_WM_PID; a pid of 0 or below stands for one without it.
    const QString process =
        window.pid > 0 ? QStringLiteral("pid %1").arg(window.pid) : QStringLiteral("no _NET_WM_PID");
    report.ok("focused window",
              QStringLiteral("%1 (%2), pasted with %3%4")
                  .arg(window.names.join(QLatin1Char('/')), process, describePaste(choice.method),
                       choice.terminal == TerminalEvidence::None ? QStringLiteral(" (no terminal)")
                                                                 : terminalNote(choice)));
}

// Mutter names the focused window to no client; the accessibility bus
// does, within the bound the paste allows it. Run from a terminal, the
// terminal is what it finds.
void checkGnomeFocusedApplication(Report &report)
{
    // A report waits longer than a paste would: a busy machine answers
    // slower than the paste's bound, and this line should say what the
    // accessibility bus knows, not how fast.
    atspi::AtspiFocusedApplication focus(QDBusConnection::sessionBus(), std::chrono::seconds(1));
    const atspi::FocusedApplication found = QCoro::waitFor(focus.lookUp());
    if (!found.names.isEmpty()) {
        // As the paste chooses: a Wayland session's terminal reads no
        // PRIMARY that Tolka sets.
        const PasteChoice choice = choosePasteMethod(found.names, procfs::holdsPseudoTerminalMaster(found.pid), false);
        report.ok("focused window",
                  QStringLiteral("accessibility bus (AT-SPI): %1, pasted with %2%3")
                      .arg(found.names.join(QLatin1Char('/')), describePaste(choice.method), terminalNote(choice)));
        return;
    }
    report.note("focused window", QStringLiteral("the accessibility bus names none: %1").arg(found.reason),
                QStringLiteral(
                    "Tolka learns which application has the focus from the accessibility bus (at-spi2-core), "
                    "which GNOME runs and GTK applications join on their own; Qt applications join it only "
                    "while accessibility is on. Where none is named the paste is Ctrl+V, which terminals do "
                    "not take as a paste."));
}

// Sets *pasteProblem to the reason Mutter's session cannot be used, then clears it when the portal
// can press the keys instead. The clipboard has no such second route here: its failure stands, so
// the report then ends in 'cannot run' even though the paste line is only a note.
void checkGnomeCapabilities(Report &report, const QString &hotkeyName, QString *pasteProblem, QString *pasteDetail)
{
    checkPortalHotkey(report, SessionDesktop::Gnome, hotkeyName);
    // The check opens a remote-desktop session, so it tries what a paste needs instead of reading
    // a version. The object lasts until the end of the function.
    mutter::MutterRemoteDesktop desktop;
    const mutter::MutterRemoteDesktop::State state = QCoro::waitFor(desktop.open());
    *pasteProblem = state.works ? QString() : state.reason;
    if (state.works) {
        report.ok("clipboard", QStringLiteral("Mutter remote desktop (org.gnome.Mutter.RemoteDesktop)"));
        report.ok("paste", QStringLiteral("Mutter remote desktop keysyms"));
    } else {
        const QString advice = QStringLiteral(
            "Tolka pastes on GNOME through Mutter's own remote-desktop interface; "
            "run it in a GNOME session with mutter 43 or later.");
        report.fail("clipboard", QStringLiteral("no Mutter remote desktop: %1").arg(state.reason), advice);
        // The keystroke has the portal to fall back on; the clipboard
        // stays X11's, through XWayland.
        if (checkPortalFallback(report, QStringLiteral("no Mutter remote desktop: %1").arg(state.reason), advice,
                                pasteDetail)
                .isEmpty())
            pasteProblem->clear();
    }
    checkGnomeFocusedApplication(report);
}

// The permissions as the app derives them, from the facts found above
// rather than by asking the servers again.
void checkPermissions(Report &report, const X11Facts &x11, const SoundServerFacts &sound,
                      const wayland::WaylandSessionFacts *wayland, const std::optional<QString> &desktopPasteProblem,
                      const QString &pasteDetail)
{
    ReadinessFacts facts;
    facts.soundInput = soundInputFor(sound.state);
    // The first match decides. An engaged desktopPasteProblem means KDE or GNOME, where an empty
    // text says that keystrokes work; nullopt leaves the choice to the other Wayland sessions and
    // then to X11. So an X11 session without XTest gives 'The X display lacks XTest', while a KDE
    // session is never asked about X here.
    facts.pasteKeystrokes = desktopPasteProblem
        ? (desktopPasteProblem->isEmpty() ? PasteKeystrokes::yes() : PasteKeystrokes::no(*desktopPasteProblem))
        : wayland               ? wayland::waylandPasteKeystrokes(wayland->keyboardProblem, wayland->dataControl)
        : !x11.displayReachable ? PasteKeystrokes::no(QStringLiteral("No X display"))
        : !x11.xtest            ? PasteKeystrokes::no(QStringLiteral("The X display lacks XTest"))
                                : PasteKeystrokes::yes();
    // Turns a yes or no into an ok or FAIL line. A denied permission fails the report again beside
    // the check it came from, and the advice points back to that line.
    const auto line = [&report](const char *check, bool granted, const QString &detail, const QString &advice) {
        if (granted)
            report.ok(check, detail);
        else
            report.fail(check, detail, advice);
    };
    const SimpleStatus microphone = microphoneStatusFor(facts.soundInput);
    line("microphone access", microphone == SimpleStatus::Granted, statusName(microphone),
         QStringLiteral("See the sound server line above."));
    // Recognition runs here and needs nobody's consent.
    report.ok("speech recognition", statusName(SimpleStatus::Granted));
    const PasteKeystrokes &keystrokes = facts.pasteKeystrokes;
    // The detail left by checkPortalFallback() is shown only when keystrokes are available;
    // otherwise the reason takes its place.
    line("paste keystrokes", keystrokes.available,
         !keystrokes.available       ? keystrokes.reason
             : pasteDetail.isEmpty() ? QStringLiteral("available")
                                     : pasteDetail,
         wayland ? QStringLiteral("See the clipboard and paste lines above.")
                 : QStringLiteral("See the X display and XTest lines above."));
}

// Reports on the settings file and hands out the hotkey name and the speech model, which later
// checks need. Both are set however bad the file is, since unreadable values fall back to
// defaults; for the same reason no outcome here fails the report.
void checkSettings(Report &report, QString *hotkeyName, QString *speechModel)
{
    const QString path = JsonSettingsFile::standardPath();
    // The store reads the file as the app does (no wait on a FIFO, nothing
    // over its limit, UTF-8 only) and the settings note each value that
    // does not read as its type, so this line says what the app will do.
    auto owned = std::make_unique<JsonSettingsFile>(path);
    // Taken before the store is handed over. Moving the unique_ptr changes the owner and not the
    // object's address, so the reference stays good for as long as settings keeps the store.
    const JsonSettingsFile &file = *owned;
    const TolkaSettings settings(std::move(owned));
    *hotkeyName = settings.hotkeyDisplayName();
    *speechModel = settings.speechModel();
    // exists() follows links and says no for one whose target is gone; isSymLink() keeps such a
    // path from being reported as not written yet.
    const bool exists = QFileInfo(path).exists() || QFileInfo(path).isSymLink();
    if (!exists) {
        report.ok("settings", path + QStringLiteral(" (not written yet; defaults apply)"));
    } else if (const std::optional<QString> &problem = file.loadProblem()) {
        report.note("settings", QStringLiteral("%1: %2; defaults apply").arg(path, *problem),
                    QStringLiteral("Tolka keeps it as settings.json.bad when it next saves a setting."));
    } else if (!file.unreadableKeys().isEmpty()) {
        QStringList keys = file.unreadableKeys().values();
        // Sorted so that two runs over the same file print the same line.
        keys.sort();
        report.note("settings",
                    QStringLiteral("%1: %2 of the wrong type; defaults apply to %3")
                        .arg(path, keys.join(QStringLiteral(", ")),
                             keys.size() == 1 ? QStringLiteral("it") : QStringLiteral("them")),
                    QStringLiteral("Tolka keeps the file as settings.json.bad when it next saves one of them."));
    } else {
        report.ok("settings", path);
    }
}

} // namespace

// Runs the checks in the order their data needs: the settings give the hotkey name, the X probe
// takes that name, the session picks the desktop checks, and the permissions use the facts found
// before. Returns 0 when nothing failed, 1 for a failure or a report that cannot be written, and 2
// for an argument it does not know.
int runDiagnose(int &argc, char **argv, const QStringList &arguments)
{
    // The command takes no arguments besides help, so the first one settles the outcome before any
    // check has run.
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help"))
            return printHelp(QStringLiteral("diagnose"), usage);
        std::fprintf(stderr, "tolka diagnose: unknown option '%s'; see 'tolka diagnose --help'\n",
                     qUtf8Printable(argument));
        return 2;
    }
    // Has to exist before the checks, which use D-Bus, a child process and event loops.
    QCoreApplication application(argc, argv);
    Report report;
    std::printf("Tolka %s\n", TOLKA_VERSION);

    QString hotkeyName;
    QString speechModel;
    checkSettings(report, &hotkeyName, &speechModel);
    // Each server is asked once; every line below reads these facts.
    const X11Facts x11 = probeX11(hotkeyName);
    // --- Wayland session: its compositor is asked once too.
    const wayland::SessionEnvironment session = wayland::SessionEnvironment::current();
    // The variable shares its name with the namespace. That works because a name in front of '::'
    // is looked up among namespaces and types only.
    std::optional<wayland::WaylandSessionFacts> wayland;
    if (!session.waylandDisplay.isEmpty())
        wayland = QCoro::waitFor(wayland::probeWaylandSession(std::chrono::milliseconds(1500)));
    checkSession(report, session, wayland);
    // Null in an X11 session and also when the compositor could not be reached; both then get the
    // X11 checks. It points into the optional above, which must not be assigned again while the
    // pointer is in use. checkDisplay() takes it as a bool.
    const wayland::WaylandSessionFacts *onWayland = wayland && wayland->connected ? &*wayland : nullptr;
    checkDisplay(report, x11, onWayland);
    // The paste's readiness on KDE and GNOME, from their own mechanisms.
    std::optional<QString> desktopPasteProblem;
    // How the paste keystrokes are available, when not the usual way.
    QString pasteDetail;
    // The desktop's name matters only with a working Wayland connection: Plasma or GNOME on Xorg
    // is checked as X11.
    const SessionDesktop desktop = onWayland ? sessionDesktop(session.currentDesktop) : SessionDesktop::X11;
    if (desktop == SessionDesktop::Kde) {
        desktopPasteProblem = checkKdeCapabilities(report, *onWayland, hotkeyName, &pasteDetail);
    } else if (desktop == SessionDesktop::Gnome) {
        QString problem;
        checkGnomeCapabilities(report, hotkeyName, &problem, &pasteDetail);
        // An empty problem is passed on as it is, because checkPermissions() reads an engaged
        // empty text as working keystrokes; a prefix here would turn it into a failure.
        desktopPasteProblem =
            problem.isEmpty() ? problem : QStringLiteral("No Mutter remote-desktop session: %1").arg(problem);
    } else if (onWayland)
        checkWaylandCapabilities(report, session, *onWayland, hotkeyName);
    else
        checkHotkey(report, x11, hotkeyName, JsonSettingsFile::standardPath());
    // In a connected Wayland session the X display knows only XWayland's windows, so its focused
    // window could mislead. The Wayland checks have reported on the focus themselves.
    if (!onWayland && x11.displayReachable)
        checkX11FocusedWindow(report, x11.focusedWindow);
    const SoundServerFacts sound = probeSoundServerFacts(std::chrono::milliseconds(1500));
    checkSound(report, sound);
    // Printed past the Report with an empty status, as the locale is no check and cannot fail; it
    // explains the speech model line that follows.
    std::printf("%-5s %-20s %s\n", "", "locale", qUtf8Printable(printableText(processLocaleIdentifier())));
    checkSpeechModel(report, speechModel);
    QCoro::waitFor(checkLanguageModel(report));
    checkPermissions(report, x11, sound, onWayland, desktopPasteProblem, pasteDetail);

    std::printf("\n%s\n", report.canDictate() ? "A dictation can run." : "A dictation cannot run; see FAIL above.");
    QString error;
    // Buffered output may fail only when it is written out. A report that could not be written in
    // full ends in 1, even if every check passed.
    if (!flushStandardOutput(&error)) {
        printError(QStringLiteral("diagnose"), error);
        return 1;
    }
    return report.canDictate() ? 0 : 1;
}

} // namespace tolka::app
