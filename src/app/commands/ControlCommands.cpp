// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// tolka hotkey press|release, tolka toggle, tolka paste-last and tolka
// history: thin clients of the running app's control interface on the
// session bus, for a compositor's key bindings or any hotkey daemon. Each
// exits 0 once the app has handled the call, and 1 when no app is running.

#include "app/commands/Commands.h"

#include "dictation/RecentDictations.h"
#include "platform/dbus/DBusControlClient.h"
#include "core/PrintableText.h"

#include <QCoreApplication>

#include <cstdio>

namespace tolka::app {

namespace {

// Turns a subcommand into one method call on the running app, and the outcome into an exit status.
// Each entry point answers a help request first, then checks its arguments, and only then goes
// through callApp(), which creates the Qt application object, makes the call and prints why it
// failed. Hotkey and toggle end there; paste-last and history also read the reply string. Status 0
// is success, 1 a call or output that failed, and 2 wrong arguments.
constexpr char hotkeyUsage[] =
    "Usage: tolka hotkey press\n"
    "       tolka hotkey release\n"
    "\n"
    "Presses or releases Tolka's hotkey in the running app, as the key would:\n"
    "held 150 ms it is push-to-talk, two presses within 300 ms start hands-free\n"
    "recording. Bind these to a key in the compositor, for example in sway:\n"
    "\n"
    "    bindsym --no-repeat F8 exec tolka hotkey press\n"
    "    bindsym --release F8 exec tolka hotkey release\n"
    "\n"
    "Exits 0 once the app has the call, 1 when Tolka is not running.\n";

constexpr char toggleUsage[] =
    "Usage: tolka toggle\n"
    "\n"
    "Starts a recording in the running app, or stops the one in progress, as the\n"
    "main button of Tolka's window does.\n"
    "\n"
    "Exits 0 once the app has the call, 1 when Tolka is not running.\n";

constexpr char pasteLastUsage[] =
    "Usage: tolka paste-last\n"
    "\n"
    "Pastes the latest of the running app's recent dictations into the focused\n"
    "window again, as a dictation is pasted.\n"
    "\n"
    "Exits 0 once the app has started the paste, 1 when there is no dictation\n"
    "to paste or Tolka is not running.\n";

constexpr char historyUsage[] =
    "Usage: tolka history\n"
    "\n"
    "Prints the running app's recent dictations, newest first: the time,\n"
    "whether it was pasted, and the text, its further lines indented.\n"
    "\n"
    "Exits 0 once printed, 1 when Tolka is not running.\n";

// Help wins wherever it stands among the arguments, so 'press --help' prints the usage and calls
// nothing.
bool wantsHelp(const QStringList &arguments)
{
    return arguments.contains(QLatin1String("-h")) || arguments.contains(QLatin1String("--help"));
}

// Calls one method of the running app and returns the exit status. *reply is written only when the
// call was delivered, so callers check the status before they read it. argc comes by reference
// because QCoreApplication keeps that reference for as long as it lives.
int callApp(int &argc, char **argv, const QString &method, QString *reply = nullptr)
{
    // QtDBus wants an application object.
    QCoreApplication app(argc, argv);
    const ControlCallResult result = callRunningTolka(method);
    switch (result.status) {
    case ControlCallResult::Status::Delivered:
        if (reply)
            *reply = result.reply;
        return 0;
    case ControlCallResult::Status::NotRunning:
        std::fputs("tolka: Tolka is not running\n", stderr);
        return 1;
    case ControlCallResult::Status::Failed:
        std::fprintf(stderr, "tolka: Tolka did not take the call: %s\n", qUtf8Printable(printableText(result.error)));
        return 1;
    }
    // Reached only by a status outside the enumeration; it counts as a failure.
    return 1;
}

} // namespace

int runHotkey(int &argc, char **argv, const QStringList &arguments)
{
    if (wantsHelp(arguments)) {
        std::fputs(hotkeyUsage, stdout);
        return 0;
    }
    // The whole list is compared, so a missing word, an extra one or another spelling falls
    // through to the usage text and status 2.
    if (arguments == QStringList{QStringLiteral("press")})
        return callApp(argc, argv, QStringLiteral("HotkeyPress"));
    if (arguments == QStringList{QStringLiteral("release")})
        return callApp(argc, argv, QStringLiteral("HotkeyRelease"));
    std::fputs(hotkeyUsage, stderr);
    return 2;
}

int runToggle(int &argc, char **argv, const QStringList &arguments)
{
    if (wantsHelp(arguments)) {
        std::fputs(toggleUsage, stdout);
        return 0;
    }
    if (!arguments.isEmpty()) {
        std::fputs(toggleUsage, stderr);
        return 2;
    }
    return callApp(argc, argv, QStringLiteral("Toggle"));
}

int runPasteLast(int &argc, char **argv, const QStringList &arguments)
{
    if (wantsHelp(arguments)) {
        std::fputs(pasteLastUsage, stdout);
        return 0;
    }
    if (!arguments.isEmpty()) {
        std::fputs(pasteLastUsage, stderr);
        return 2;
    }
    QString whyNot;
    const int status = callApp(argc, argv, QStringLiteral("PasteLast"), &whyNot);
    if (status != 0)
        return status;
    // A delivered call can still have pasted nothing: the app then replies with the reason, and an
    // empty reply means that the paste has started.
    if (!whyNot.isEmpty()) {
        std::fprintf(stderr, "tolka paste-last: %s\n", qUtf8Printable(printableText(whyNot)));
        return 1;
    }
    return 0;
}

int runHistory(int &argc, char **argv, const QStringList &arguments)
{
    if (wantsHelp(arguments)) {
        std::fputs(historyUsage, stdout);
        return 0;
    }
    if (!arguments.isEmpty()) {
        std::fputs(historyUsage, stderr);
        return 2;
    }
    QString json;
    const int status = callApp(argc, argv, QStringLiteral("History"), &json);
    if (status != 0)
        return status;
    // An empty list prints nothing and still ends in status 0.
    for (const RecentDictation &entry : RecentDictations::fromJson(json.toUtf8())) {
        // Both outcome columns are 14 characters wide, which with the 19 of the time makes a head
        // of 33, so the texts line up.
        const QString head = entry.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
            + (entry.landed ? QStringLiteral("  pasted      ") : QStringLiteral("  not pasted  "));
        // The app's answer, from a bus any process of the user can claim a
        // name on.
        QString text = printableText(entry.text, LineBreaks::KeepLineFeedsAndTabs);
        text.replace(QLatin1Char('\t'), QLatin1Char(' '));
        // The indent is the head's own length, 33 spaces, so further lines start under the first.
        // Tabs are gone by now, as they would jump to the terminal's own stops.
        text.replace(QLatin1Char('\n'), QLatin1Char('\n') + QString(head.size(), QLatin1Char(' ')));
        std::printf("%s%s\n", qUtf8Printable(head), qUtf8Printable(text));
    }
    // printf() may only fill a buffer, so a full disk or closed pipe can show first at the flush.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace tolka::app
