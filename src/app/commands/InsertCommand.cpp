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
#include "platform/x11/X11PasteKeystroke.h"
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

namespace tolka::cli {

namespace {

constexpr char usage[] =
    "Usage: tolka insert TEXT\n"
    "       tolka insert -\n"
    "\n"
    "Pastes TEXT, or standard input as it is with -, into the focused window,\n"
    "then puts back what the clipboard held. The previous contents stay\n"
    "available from a background tolka until another program copies something.\n"
    "Needs an X11 display with the XTest extension.\n"
    "\n"
    "Exit status: 0 when the focused window took the text; 3 when it never\n"
    "asked for it (nothing was pasted); 1 when it could not be pasted, or when\n"
    "standard input cannot be read or is not UTF-8; 2 for a usage error.\n";

// The focused window never asked for the text.
constexpr int notTakenStatus = 3;

void printError(const QString &message)
{
    cli::printError(QStringLiteral("insert"), message);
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
    explicit StatusReport(int fd) : m_fd(fd) {}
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
        while (::write(m_fd, &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(std::exchange(m_fd, -1));
    }

private:
    int m_fd;
};

QCoro::Task<> insertThenServe(QString text, std::shared_ptr<X11Clipboard> clipboard,
                              std::shared_ptr<X11Clipboard> primary, StatusReport &report)
{
    auto service = std::make_shared<ClipboardPasteInsertionService>(
        clipboard, std::make_shared<X11PasteKeystroke>(), systemTimers(), InsertionTimings{}, primary);
    int status = 0;
    try {
        co_await service->insert(text);
    } catch (const TextInsertionError &failure) {
        if (failure.code() != TextInsertionError::Code::NotTaken) {
            printError(failure.message());
            report.send(1);
            QCoreApplication::exit(1);
            co_return;
        }
        printError(QStringLiteral("the focused window did not ask for the text; nothing was pasted"));
        status = notTakenStatus;
    } catch (const Failure &failure) {
        printError(failure.message());
        report.send(1);
        QCoreApplication::exit(1);
        co_return;
    }
    report.send(status);

    // Serves what it put back until others own both selections and no
    // selection may still get the previous contents back. Qt's clipboard
    // hands the CLIPBOARD it owns to a clipboard manager on exit; PRIMARY
    // has no such keeper.
    const auto done = [service, clipboard = QPointer<X11Clipboard>(clipboard.get()),
                       primary = QPointer<X11Clipboard>(primary.get())] {
        if (!clipboard || !primary)
            return true;
        const bool clipboardKept = !clipboard->ownsContents() || clipboard->clipboardManagerRunning();
        return clipboardKept && !primary->ownsContents() && !service->restorePending();
    };
    if (done()) {
        QCoreApplication::exit(status);
        co_return;
    }
    auto *poll = new QTimer(clipboard.get());
    QObject::connect(poll, &QTimer::timeout, clipboard.get(), [done, status] {
        if (done())
            QCoreApplication::exit(status);
    });
    poll->start(500);
}

int runInChild(int &argc, char **argv, const QString &text, int reportFd)
{
    StatusReport report(reportFd);
    // The clipboard and the keystroke are X11's, whatever the session's
    // default platform is.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    auto clipboard = std::make_shared<X11Clipboard>();
    auto primary = std::make_shared<X11Clipboard>(X11Selection::Primary);
    auto task = insertThenServe(text, clipboard, primary, report);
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
    if (!x11CanPostKeystrokes()) {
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
    while ((got = ::read(report[0], &outcome, 1)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got != 1) {
        // The child ended without reporting.
        int childStatus = 0;
        ::waitpid(child, &childStatus, 0);
        return 1;
    }
    return outcome;
}

} // namespace tolka::cli
