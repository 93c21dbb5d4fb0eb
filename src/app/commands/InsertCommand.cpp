// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// tolka insert: pastes a text into the focused window through the same
// insertion service as a dictation, and puts the clipboard back.
//
// An X11 clipboard lives in the program that owns it. Once the previous
// contents are back, they are Tolka's, and would vanish when this command
// exits. So the work runs in a child process, which reports the outcome to
// the command (the exit status) and then, detached, keeps serving the
// restored contents until another program copies something, or hands them
// to a clipboard manager when one runs.

#include "app/commands/Commands.h"
#include "app/commands/CommandLine.h"
#include "app/commands/StandardStreams.h"

#include "platform/x11/X11Clipboard.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11SyntheticKeys.h"
#include "readiness/ReadinessBackend.h"
#include "app/composition/Composition.h"
#include "insertion/ClipboardPasteInsertionService.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolka::app {

namespace {

constexpr char usage[] =
    "Usage: tolka insert TEXT\n"
    "       tolka insert -\n"
    "\n"
    "Pastes TEXT, or standard input as it is with -, into the focused window,\n"
    "then puts back what the clipboard held. The previous contents stay\n"
    "available from a background tolka until another program copies something.\n"
    "Needs an X11 display with the XTest extension, or a Wayland compositor\n"
    "Tolka can paste through (see tolka diagnose).\n"
    "\n"
    "Exit status: 0 when the focused window took the text; 3 when it never\n"
    "asked for it (nothing was pasted); 1 when it could not be pasted, or when\n"
    "standard input cannot be read, is not UTF-8 or holds a NUL; 2 for a usage\n"
    "error.\n";

// The focused window never asked for the text.
constexpr int notTakenStatus = 3;

void printError(const QString &message)
{
    app::printError(QStringLiteral("insert"), message);
}

// Standard input or the one argument; nullopt after a usage error, or after
// the help. rawLast is the last argument as the process got it, which is the
// text when it comes from the command line.
std::optional<QString> textFrom(const QStringList &arguments, const char *rawLast, int &status)
{
    QStringList rest = arguments;
    if (!rest.isEmpty() && rest.first() == QLatin1String("--")) {
        rest.removeFirst();
    } else if (!rest.isEmpty() && (rest.first() == QLatin1String("-h") || rest.first() == QLatin1String("--help"))) {
        status = printHelp(QStringLiteral("insert"), usage);
        return std::nullopt;
    } else if (rest.size() == 1 && rest.first() == QLatin1String("-")) {
        QString error;
        const std::optional<QByteArray> bytes = readStandardInput(&error);
        if (!bytes) {
            printError(error);
            status = 1;
            return std::nullopt;
        }
        // Pasting replacement characters in place of what could not be
        // read would report a mangled text as inserted.
        std::optional<QString> text = decodeUtf8(*bytes);
        if (!text) {
            printError(QStringLiteral("standard input is not valid UTF-8"));
            status = 1;
        } else if (text->contains(QChar(u'\0'))) {
            // Applications read the pasted text as a C string and would take
            // only what comes before the NUL, while the paste reports success.
            printError(
                QStringLiteral("standard input holds a NUL character; the window would get only the text "
                               "before it"));
            status = 1;
            return std::nullopt;
        }
        return text;
    }
    if (rest.size() != 1) {
        std::fputs(usage, stderr);
        status = 2;
        return std::nullopt;
    }
    // The shell hands the argument over as bytes; the same rule as for
    // standard input.
    if (!decodeUtf8(QByteArray(rawLast))) {
        printError(QStringLiteral("the text is not valid UTF-8"));
        status = 1;
        return std::nullopt;
    }
    return rest.first();
}

// Tells the waiting command the outcome, once, after letting go of its
// standard streams so a caller reading them is not kept waiting.
class StatusReport {
public:
    explicit StatusReport(int fd) : m_fd(fd) { }
    ~StatusReport() { send(1); }

    void send(int status)
    {
        if (m_fd < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
                ::dup2(null, fd);
            ::close(null);
        }
        const char byte = char(status);
        while (::write(m_fd, &byte, 1) < 0 && errno == EINTR) { }
        ::close(std::exchange(m_fd, -1));
    }

private:
    int m_fd;
};

QCoro::Task<> insertThenServe(QString text, SessionBackends backends, StatusReport &report)
{
    const auto fail = [&report](const QString &message) {
        printError(message);
        report.send(1);
        QCoreApplication::exit(1);
    };
    // The desktop's mechanism may still be opening (Mutter's session, KWin's
    // globals); the check waits for it, bounded.
    const ReadinessFacts facts = co_await backends.readiness->check();
    if (!facts.pasteKeystrokes.available) {
        fail(facts.pasteKeystrokes.reason);
        co_return;
    }
    std::shared_ptr<ClipboardPasteInsertionService> service = makeInsertionService(backends);
    int status = 0;
    try {
        co_await service->insert(text);
    } catch (const TextInsertionError &failure) {
        if (failure.code() != TextInsertionError::Code::NotTaken) {
            fail(failure.message());
            co_return;
        }
        printError(QStringLiteral("the focused window did not ask for the text; nothing was pasted"));
        status = notTakenStatus;
    } catch (const Failure &failure) {
        fail(failure.message());
        co_return;
    }
    report.send(status);

    // Serves what it put back until others own both selections and no
    // selection may still get the previous contents back. Qt's clipboard
    // hands the X11 CLIPBOARD it owns to a clipboard manager on exit; PRIMARY,
    // and a Wayland selection, have no such keeper.
    const std::shared_ptr<Clipboard> clipboard = backends.clipboard;
    const std::shared_ptr<Clipboard> primary = backends.primarySelection;
    const auto done = [service, clipboard, primary] {
        auto *x11 = dynamic_cast<X11Clipboard *>(clipboard.get());
        const bool clipboardKept = !clipboard->ownsContents() || (x11 && x11->clipboardManagerRunning());
        return clipboardKept && !(primary && primary->ownsContents()) && !service->restorePending();
    };
    if (done()) {
        QCoreApplication::exit(status);
        co_return;
    }
    auto *poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, QCoreApplication::instance(), [done, status] {
        if (done())
            QCoreApplication::exit(status);
    });
    poll->start(500);
}

int runInChild(int &argc, char **argv, const QString &text, int reportFd)
{
    StatusReport report(reportFd);
    // The X11 backends go through Qt's xcb plugin, also under XWayland; a
    // Wayland session without X reaches its compositor on connections of
    // its own, and Qt needs no display at all.
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    qputenv("QT_QPA_PLATFORM", x11 ? "xcb" : "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    SessionBackends backends = openSessionBackends(std::make_shared<X11SyntheticKeys>(), std::nullopt);
    auto task = insertThenServe(text, std::move(backends), report);
    return app.exec();
}

} // namespace

int runInsert(int &argc, char **argv, const QStringList &arguments)
{
    int status = 0;
    const std::optional<QString> text = textFrom(arguments, argc > 0 ? argv[argc - 1] : "", status);
    if (!text)
        return status;
    // Checked here as the service checks them, so no display means an error
    // message rather than Qt refusing to start.
    if (text->isEmpty()) {
        printError(TextInsertionError::messageFor(TextInsertionError::Code::EmptyText));
        return 1;
    }
    // Outside a Wayland session the X display must take synthetic keys; a
    // Wayland session's mechanism is checked once it is open.
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !x11CanPostKeystrokes()) {
        printError(TextInsertionError::messageFor(TextInsertionError::Code::AccessibilityNotGranted));
        return 1;
    }

    int report[2];
    if (::pipe2(report, O_CLOEXEC) < 0) {
        printError(QString::fromLocal8Bit(std::strerror(errno)));
        return 1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0) {
        printError(QString::fromLocal8Bit(std::strerror(errno)));
        return 1;
    }
    if (child == 0) {
        ::close(report[0]);
        // Not ended with the terminal or the caller's process group.
        ::setsid();
        std::exit(runInChild(argc, argv, *text, report[1]));
    }

    ::close(report[1]);
    char outcome = 1;
    ssize_t got;
    while ((got = ::read(report[0], &outcome, 1)) < 0 && errno == EINTR) { }
    ::close(report[0]);
    if (got != 1) {
        // The child ended without reporting.
        int childStatus = 0;
        ::waitpid(child, &childStatus, 0);
        return 1;
    }
    return outcome;
}

} // namespace tolka::app
