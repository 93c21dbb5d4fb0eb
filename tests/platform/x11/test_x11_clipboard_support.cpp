// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "test_x11_clipboard_support.h"

#include "ProcessStop.h"
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>

#include <QCoroCore>

namespace tolka::test {

// Runs the clipboard owners, readers and desktop tools of a test as child processes, and waits for
// them while the test's own event loop keeps turning. A helper is started, its standard output
// gathers in one buffer through a signal, and waits look in that buffer for a line or watch for
// the process to end. Clipboard data travels through files in a temporary directory, while the
// buffer carries only status lines and the list of types. Failures come back as text, with an
// empty string for success, so a caller checks the error before it trusts a result.
bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

QString runTask(QCoro::Task<> task, int timeoutMs)
{
    // Shared, so a task that outlives the timeout writes into live memory.
    struct Outcome {
        bool finished = false;
        QString error;
    };
    auto outcome = std::make_shared<Outcome>();
    // The lambda captures nothing and takes both values as parameters, because parameters are kept
    // in the coroutine frame while captures would die with the temporary closure at the first
    // suspension.
    auto runner = [](QCoro::Task<> inner, std::shared_ptr<Outcome> result) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (const std::exception &e) {
            result->error = QString::fromUtf8(e.what());
            // An exception with an empty message would otherwise look like success to the caller.
            if (result->error.isEmpty())
                result->error = QStringLiteral("exception");
        }
        result->finished = true;
    }(std::move(task), outcome);
    if (!spinUntil([&] { return outcome->finished; }, timeoutMs))
        return QStringLiteral("timed out");
    return outcome->error;
}

ClipboardHelper::ClipboardHelper(const QString &selection) : m_selection(selection)
{ }

ClipboardHelper::~ClipboardHelper()
{
    stop();
}

QString ClipboardHelper::start(const QStringList &arguments, bool waitReady)
{
    // One object drives one process at a time, so starting again ends the previous owner or
    // reader. The buffer is emptied too, or an old "ready" would satisfy the new wait.
    stop();
    m_output.clear();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TOLKA_TEST_SELECTION"), m_selection);
    m_process->setProcessEnvironment(environment);
    // The process is also the context object, so the connection goes away with it. The output
    // arrives only while events are processed, which is why waits go through spinUntil.
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, m_process.get(),
                     [this] { m_output += m_process->readAllStandardOutput(); });
    m_process->start(QStringLiteral(TOLKA_CLIPBOARD_HELPER), arguments);
    if (!m_process->waitForStarted(10000))
        return QStringLiteral("clipboard helper did not start: ") + m_process->errorString();
    if (waitReady && !waitForLine("ready", 20000))
        return QStringLiteral("clipboard helper never became ready: ") + QString::fromUtf8(m_output);
    return {};
}

bool ClipboardHelper::waitForLine(const QByteArray &line, int timeoutMs)
{
    // Compares whole lines over everything printed since the start, so a line that came before
    // this call counts as well.
    return spinUntil([&] { return m_output.split('\n').contains(line); }, timeoutMs);
}

QString ClipboardHelper::own(const ClipboardContents &contents)
{
    QStringList arguments{QStringLiteral("own")};
    for (int i = 0; i < contents.size(); ++i) {
        // The "own" prefix keeps these files apart from a reader's dumps in the same directory,
        // which are named by bare numbers such as "0". Each file closes at the end of its loop
        // pass, so its data is on disk before the helper opens it.
        const QString path = m_dir.filePath(QStringLiteral("own%1").arg(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(contents[i].second) != contents[i].second.size())
            return QStringLiteral("cannot write ") + path;
        arguments << QStringLiteral("--format") << contents[i].first << path;
    }
    return start(arguments, true);
}

QString ClipboardHelper::rawOwner(const QString &mode)
{
    return start({mode}, true);
}

QString ClipboardHelper::startRead(int delayMs)
{
    QStringList arguments{QStringLiteral("read"), m_dir.path()};
    if (delayMs > 0)
        arguments << QStringLiteral("--delay") << QString::number(delayMs);
    return start(arguments, false);
}

std::optional<ClipboardContents> ClipboardHelper::finishRead(QString &error, int timeoutMs)
{
    if (!m_process) {
        error = QStringLiteral("no read started");
        return std::nullopt;
    }
    if (!spinUntil([&] { return m_process->state() == QProcess::NotRunning; }, timeoutMs)) {
        error = QStringLiteral("reading the clipboard timed out");
        return std::nullopt;
    }
    // Takes whatever the signal has not delivered yet; bytes it already took are not read twice.
    m_output += m_process->readAllStandardOutput();
    if (m_process->exitCode() != 0) {
        error = QStringLiteral("reading the clipboard failed");
        return std::nullopt;
    }
    // Leaves the error untouched, so nullopt with an empty error means no owner, and nullopt with
    // a text means failure. The caller has to pass in an empty error for that to hold.
    if (m_output.trimmed() == "no owner")
        return std::nullopt;
    ClipboardContents contents;
    for (const QByteArray &line : m_output.split('\n')) {
        // A line "0<TAB>text/plain" gives file "0" and type "text/plain". The empty piece after
        // the last newline has no tab and is skipped. An owner that offers no types yields an
        // empty list, not nullopt.
        const int tab = line.indexOf('\t');
        if (tab < 0)
            continue;
        QFile file(m_dir.filePath(QString::fromLatin1(line.left(tab))));
        if (!file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("missing dump ") + file.fileName();
            return std::nullopt;
        }
        contents.append({QString::fromUtf8(line.mid(tab + 1)), file.readAll()});
    }
    return contents;
}

void ClipboardHelper::stop()
{
    if (!m_process)
        return;
    killProcess(*m_process);
    m_process.reset();
}

std::optional<ClipboardContents> readClipboard(QString &error, const QString &selection)
{
    ClipboardHelper reader(selection);
    error = reader.startRead();
    if (!error.isEmpty())
        return std::nullopt;
    return reader.finishRead(error);
}

QString runProgram(const QString &program, const QStringList &arguments, QString *error, int timeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    bool ok =
        process.waitForStarted(10000) && spinUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (!ok) {
        process.kill();
        process.waitForFinished(5000);
    }
    // Written only on failure, so the caller's string must start empty. Standard output is
    // returned either way.
    if (error && (!ok || process.exitCode() != 0))
        *error = program + QStringLiteral(" failed: ") + QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput());
}

ZenityEntry::~ZenityEntry()
{
    if (m_process)
        killProcess(*m_process);
}

QString ZenityEntry::start()
{
    for (const char *program : {"zenity", "xdotool"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            return QStringLiteral("%1 is not installed (Debian package %1); run scripts/install-deps.sh --test")
                .arg(QString::fromLatin1(program));
    }
    m_process = std::make_unique<QProcess>();
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    // Forces an X11 window even in a Wayland session, since xdotool can find and drive only X
    // windows.
    environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
    m_process->setProcessEnvironment(environment);
    m_process->start(QStringLiteral("zenity"), {QStringLiteral("--entry"), QStringLiteral("--title=tolka-target")});
    if (!m_process->waitForStarted(10000))
        return QStringLiteral("zenity did not start");
    QString error;
    // Searches by the title given to zenity above and keeps the first window id printed; no output
    // gives an empty string, handled below.
    m_window = runProgram(QStringLiteral("xdotool"),
                          {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                           QStringLiteral("--name"), QStringLiteral("tolka-target")},
                          &error)
                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                   .value(0);
    if (m_window.isEmpty())
        return QStringLiteral("zenity's window did not appear ") + error;
    return focus();
}

QString ZenityEntry::focus()
{
    QString error;
    runProgram(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), m_window}, &error);
    return error;
}

QString ZenityEntry::submit(QString &printed)
{
    QString error;
    // No window is named, so the key goes to whichever has the focus; start() or focus() must have
    // put it on the entry.
    runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}, &error);
    if (!error.isEmpty())
        return error;
    if (!spinUntil([&] { return m_process->state() == QProcess::NotRunning; }, 20000))
        return QStringLiteral("zenity did not finish after Return");
    printed = QString::fromUtf8(m_process->readAllStandardOutput());
    // Removes just the one newline zenity adds, so "hello\n" becomes "hello" and other trailing
    // whitespace stays visible to the test.
    if (printed.endsWith(QLatin1Char('\n')))
        printed.chop(1);
    return {};
}

QString describe(const std::optional<ClipboardContents> &contents)
{
    if (!contents)
        return QStringLiteral("<no owner>");
    QStringList parts;
    // For "kept" as text/plain this gives "text/plain (4 bytes: 6b657074)". At most 24 bytes are
    // shown, as 48 hex digits, while the count is of the full data.
    for (const auto &[format, data] : *contents)
        parts << QStringLiteral("%1 (%2 bytes: %3)")
                     .arg(format)
                     .arg(data.size())
                     .arg(QString::fromLatin1(data.left(24).toHex()));
    return parts.join(QStringLiteral(", "));
}

// The first match wins. No owner, a missing type and a type with empty data all give the same
// empty result.
QByteArray entry(const std::optional<ClipboardContents> &contents, const QString &format)
{
    if (contents) {
        for (const auto &[name, data] : *contents) {
            if (name == format)
                return data;
        }
    }
    return {};
}

QString startPrivateDisplay(XvfbServer &xvfb)
{
    QFile::setPermissions(qEnvironmentVariable("XDG_RUNTIME_DIR"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return xvfb.start();
}

} // namespace tolka::test
