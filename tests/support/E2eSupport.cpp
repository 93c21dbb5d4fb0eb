// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "E2eSupport.h"

#include "ProcessStop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <vector>

namespace tolka::test {

namespace {

// Everything outside a-z, 0-9, the apostrophe and the space separates words, so "Well-known, isn't
// it?" gives well, known, isn't, it. An accented letter splits a word too: "café" leaves only
// "caf".
QStringList normalizedWords(const QString &text)
{
    QString lower = text.toLower();
    // A space, not nothing, takes the place of each dropped character. Otherwise "well-known"
    // would become one word, and words on either side of a line break would run together, since
    // the split below knows only spaces.
    lower.replace(QRegularExpression(QStringLiteral("[^a-z0-9' ]")), QStringLiteral(" "));
    return lower.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

const QString librivoxDir = QStringLiteral("/usr/share/pocketsphinx/test/data/librivox");

} // namespace

// Blocks without running the caller's event loop. On a failed start or a timeout, out keeps its
// earlier content; after a crash or a non-zero exit it still receives what the program printed.
// The program inherits this process's environment.
int runProgram(const QString &program, const QStringList &arguments, QByteArray *out, std::chrono::milliseconds timeout)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return -1;
    // A program that reads standard input sees its end at once instead of waiting for the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(int(timeout.count()))) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    if (out)
        *out = process.readAllStandardOutput();
    // Death by a signal also counts as -1, because exitCode() means something only after a normal
    // exit.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Walks the RIFF chunks until it meets "data". The format chunk is skipped like the others, so the
// caller has to know the sample rate and width. The result is empty if the file cannot be read, is
// not a WAVE file or has no data chunk.
QByteArray wavSamples(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (!bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return {};
    // The first chunk follows "RIFF", a four-byte size and "WAVE": 12 bytes.
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        // mid() stops at the end of the file, so a data chunk cut short yields the bytes that are
        // there.
        if (id == "data")
            return bytes.mid(at + 8, size);
        // RIFF pads chunks to an even length, and the size leaves out the pad byte: a chunk of
        // size 5 takes 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    return {};
}

// Edit distance that keeps only two rows of the table. "the cat sat" against "the cat sat down"
// needs one insertion over three reference words, about 33.3. Many extra words can push the result
// above 100. An empty reference cannot be divided by, so it scores 0 against an empty hypothesis
// and 100 against anything else.
double wordErrorRate(const QString &reference, const QString &hypothesis)
{
    const QStringList ref = normalizedWords(reference);
    const QStringList hyp = normalizedWords(hypothesis);
    if (ref.isEmpty())
        return hyp.isEmpty() ? 0 : 100;
    // previous[j] is the distance between the reference words handled so far and the first j words
    // of the hypothesis. The additional element stands for j = 0, no words at all.
    std::vector<int> previous(hyp.size() + 1);
    std::vector<int> current(hyp.size() + 1);
    for (qsizetype j = 0; j <= hyp.size(); ++j)
        previous[j] = int(j);
    for (qsizetype i = 1; i <= ref.size(); ++i) {
        // Matching i reference words against nothing takes i deletions.
        current[0] = int(i);
        for (qsizetype j = 1; j <= hyp.size(); ++j) {
            // The diagonal step: free when the words are equal, one edit when they differ. The
            // line below weighs it against leaving out a reference word and adding a hypothesis
            // word.
            const int substitution = previous[j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1);
            current[j] = std::min({substitution, previous[j] + 1, current[j - 1] + 1});
        }
        // The finished row becomes previous, which is why the result is read from there after the
        // loop. The old row is overwritten in the next round.
        std::swap(previous, current);
    }
    return 100.0 * previous[hyp.size()] / ref.size();
}

// A failed QVERIFY2 returns from this function only. The calling test goes on unless it looks at
// QTest::currentTestFailed() itself. The check for empty text comes first because at(0) needs a
// character.
void checkDictatedText(const QString &text, const QString &reference, double engineWer)
{
    QVERIFY2(!text.isEmpty(), "nothing was pasted");
    QVERIFY2(text.at(0).isUpper(), qPrintable(text));
    QVERIFY2(text.endsWith(QLatin1Char('.')), qPrintable(text));
    const double wer = wordErrorRate(reference, text);
    QVERIFY2(wer <= engineWer + 5,
             qPrintable(
                 QStringLiteral("WER %1 against the engine's own %2: \"%3\"").arg(wer).arg(engineWer).arg(text)));
}

QString librivoxWav(const QString &fileId)
{
    return librivoxDir + QLatin1Char('/') + fileId + QStringLiteral(".wav");
}

// Reads the whole list anew on each call. The result is empty when the list cannot be opened or
// does not name the file.
QString librivoxReference(const QString &fileId)
{
    QFile file(librivoxDir + QStringLiteral("/transcription"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A line such as "<s> some words </s> (file-1)" gives "some words" as the first capture and
    // "file-1" as the second, which must equal fileId exactly.
    const QRegularExpression line(QStringLiteral("^<s> (.*) </s> \\((.*)\\)$"));
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const auto match = line.match(QString::fromUtf8(raw).trimmed());
        if (match.hasMatch() && match.captured(2) == fileId)
            return match.captured(1);
    }
    return {};
}

// simplified() joins the lines the engine prints with single spaces. The exit code is not passed
// on: if the engine cannot be started, the transcript is simply empty.
QString pocketsphinxTranscript(const QString &wavPath)
{
    QByteArray out;
    runProgram(QStringLiteral("pocketsphinx_continuous"),
               {QStringLiteral("-infile"), wavPath, QStringLiteral("-logfn"), QStringLiteral("/dev/null")}, &out,
               std::chrono::seconds(120));
    return QString::fromUtf8(out).simplified();
}

// Stops at the first step that fails and returns its error. The key mapping comes last because
// xmodmap needs a running X server.
QString DictationDesktop::start()
{
    if (!m_home.isValid())
        return QStringLiteral("no temporary directory");
    QDir().mkpath(m_home.filePath(QStringLiteral("runtime")));
    // The XDG rules want a runtime directory that only its owner can enter; mkpath() alone would
    // leave the mode to the umask.
    QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // writeSettings() does not create the directory, so it has to exist first.
    QDir().mkpath(configDir());
    writeSettings(QJsonObject{{QStringLiteral("tolka.aiCleanupEnabled"), false}});
    QString error = m_x.start();
    if (!error.isEmpty())
        return error;
    error = m_pulse.start();
    if (!error.isEmpty())
        return error;
    // A keycode no key of Xvfb's default keymap needs.
    if (runProgram(QStringLiteral("xmodmap"), {QStringLiteral("-e"), QStringLiteral("keycode 247 = ") + hotkeyKeysym})
        != 0)
        return QStringLiteral("xmodmap failed (Debian package x11-xserver-utils)");
    return {};
}

// A snapshot of this process's environment at the time of the call, with the private directories
// laid over it. XDG_CONFIG_HOME is the parent of configDir(), where writeSettings() puts its file.
QProcessEnvironment DictationDesktop::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), m_home.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("TOLKA_TRACE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("TOLKA_LOG_PRIVATE"), QStringLiteral("1"));
    // TOLKA_E2E_LOGGING_RULES replaces the default rules for a run that needs other log lines.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                       qEnvironmentVariable("TOLKA_E2E_LOGGING_RULES", QStringLiteral("tolka.dictation.debug=true")));
    // A language model configured in the shell that runs the tests must not reach the app.
    environment.remove(QStringLiteral("TOLKA_LLM_ENDPOINT"));
    environment.remove(QStringLiteral("TOLKA_LLM_MODEL"));
    return environment;
}

// Replaces the whole file, not single keys: a test that writes its own settings must repeat
// "tolka.aiCleanupEnabled": false to keep the value start() wrote.
void DictationDesktop::writeSettings(const QJsonObject &settings) const
{
    QFile file(configDir() + QStringLiteral("/settings.json"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(settings).toJson());
}

// The key stays down until releaseHotkey(). The keysym has a keycode to press because start()
// mapped it.
void DictationDesktop::pressHotkey()
{
    runProgram(QStringLiteral("xdotool"), {QStringLiteral("keydown"), hotkeyKeysym});
}

void DictationDesktop::releaseHotkey()
{
    runProgram(QStringLiteral("xdotool"), {QStringLiteral("keyup"), hotkeyKeysym});
}

// All taps go into one xdotool call, so the start-up time of a process does not stretch the gaps.
// Two taps run "key --delay 80 XF86Fn XF86Fn".
void DictationDesktop::tapHotkey(int times)
{
    QStringList arguments{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80")};
    for (int i = 0; i < times; ++i)
        arguments << hotkeyKeysym;
    runProgram(QStringLiteral("xdotool"), arguments);
}

TolkaApp::TolkaApp(QProcessEnvironment environment, QString program)
    : m_environment(std::move(environment)), m_program(std::move(program))
{ }

TolkaApp::~TolkaApp()
{
    // Stopping first also collects the last lines, so the dump below includes them.
    stop();
    // For a failed run's post-mortem: every line the app wrote.
    const QString dump = qEnvironmentVariable("TOLKA_E2E_STDERR");
    if (!dump.isEmpty()) {
        QFile file(dump);
        if (file.open(QIODevice::Append))
            file.write(m_stderr + "\n----\n");
    }
}

// Collected output is not cleared, so after stop() and another start() the trace counts go on from
// the earlier run.
QString TolkaApp::start()
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(m_environment);
    QObject::connect(m_process.get(), &QProcess::readyReadStandardError, [this] { readErrors(); });
    m_process->start(m_program.isEmpty() ? qEnvironmentVariable("TOLKA_BINARY") : m_program, {});
    if (!m_process->waitForStarted(10000))
        return QStringLiteral("tolka did not start: ") + m_process->errorString();
    return {};
}

// Reading empties the process's buffer, so the signal handler and the direct calls can both come
// here without storing a line twice. Needs a live m_process.
void TolkaApp::readErrors()
{
    m_stderr += m_process->readAllStandardError();
}

// Searches all the output again on each call. The event must be a whole word at its place: "paste"
// matches "tolka-trace 12 paste" and "tolka-trace 12 paste ok", but not "tolka-trace 12 pasted".
// Escaping keeps a dot in an event name literal.
int TolkaApp::traceCount(const QString &event) const
{
    const QRegularExpression line(QStringLiteral("^tolka-trace \\d+ %1( |$)").arg(QRegularExpression::escape(event)),
                                  QRegularExpression::MultilineOption);
    int count = 0;
    auto it = line.globalMatch(QString::fromUtf8(m_stderr));
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

QList<qint64> TolkaApp::traceTimes(const QString &event) const
{
    const QRegularExpression line(QStringLiteral("^tolka-trace (\\d+) %1( |$)").arg(QRegularExpression::escape(event)),
                                  QRegularExpression::MultilineOption);
    QList<qint64> times;
    auto it = line.globalMatch(QString::fromUtf8(m_stderr));
    while (it.hasNext())
        times.append(it.next().captured(1).toLongLong());
    return times;
}

qint64 TolkaApp::processId() const
{
    return m_process ? m_process->processId() : 0;
}

namespace {

// From "VmRSS:   5120 kB" it takes 5120 and drops the unit. The colon in the comparison keeps a
// field from matching a longer name that begins the same. A missing file or field gives 0.
qint64 statusField(const QString &path, const QByteArray &field)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

} // namespace

qint64 TolkaApp::residentKiB() const
{
    return statusField(QStringLiteral("/proc/%1/status").arg(processId()), "VmRSS");
}

// Threads come and go between two calls, so compare snapshots by thread id. A thread that ends
// after the listing but before its status is read appears with 0.
QMap<qint64, qint64> TolkaApp::contextSwitches() const
{
    QMap<qint64, qint64> switches;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(processId()));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString status = tasks.filePath(task) + QStringLiteral("/status");
        switches.insert(task.toLongLong(),
                        statusField(status, "voluntary_ctxt_switches")
                            + statusField(status, "nonvoluntary_ctxt_switches"));
    }
    return switches;
}

// Returns at once if enough lines have already arrived. To wait for a new occurrence, ask for one
// more than traceCount() gave before the action. An app that has ended cuts the wait short.
bool TolkaApp::waitForTrace(const QString &event, int count, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (traceCount(event) < count) {
        if (deadline.hasExpired() || !m_process || m_process->state() == QProcess::NotRunning)
            return traceCount(event) >= count;
        // Short waits let the deadline, the app's state and the test's own events be looked at
        // between them.
        m_process->waitForReadyRead(50);
        readErrors();
        QCoreApplication::processEvents();
    }
    return true;
}

// Does nothing without a process, so the destructor may follow an explicit call. The remaining
// output is read before the process object goes; traces stay available afterwards, while
// processId() becomes 0.
void TolkaApp::stop()
{
    if (!m_process)
        return;
    stopProcess(*m_process);
    readErrors();
    m_process.reset();
}

TextEntry::~TextEntry()
{
    if (m_process)
        killProcess(*m_process);
}

QString TextEntry::start()
{
    m_process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // GTK without a session bus or accessibility bus starts quietly.
    environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
    m_process->setProcessEnvironment(environment);
    m_process->start(QStringLiteral("zenity"),
                     {QStringLiteral("--entry"), QStringLiteral("--title=Dictation target"),
                      QStringLiteral("--text=Dictate here")});
    if (!m_process->waitForStarted(10000))
        return QStringLiteral("zenity did not start (Debian package zenity): ") + m_process->errorString();
    QByteArray out;
    // With --sync, xdotool itself waits for the window to show; the time limit of runProgram()
    // bounds that. The pattern must stay equal to the --title given above.
    const int status = runProgram(QStringLiteral("xdotool"),
                                  {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                   QStringLiteral("--name"), QStringLiteral("^Dictation target$")},
                                  &out, std::chrono::seconds(30));
    if (status != 0)
        return QStringLiteral("the zenity window never appeared");
    // xdotool prints one window id per line; the first is kept for the focus call and for
    // finish().
    m_window = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0).trimmed();
    runProgram(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), m_window});
    return {};
}

QString TextEntry::focusedWindow()
{
    QByteArray out;
    runProgram(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}, &out);
    return QString::fromUtf8(out).trimmed();
}

// Needs a successful start(). Return goes to the entry's own window, wherever the focus is by
// then. The text in angle brackets takes the place of the result on a timeout, so that a
// comparison in the test shows what happened.
QString TextEntry::finish()
{
    runProgram(QStringLiteral("xdotool"),
               {QStringLiteral("key"), QStringLiteral("--window"), m_window, QStringLiteral("Return")});
    if (!m_process->waitForFinished(10000))
        return QStringLiteral("<zenity did not finish>");
    QByteArray out = m_process->readAllStandardOutput();
    if (out.endsWith('\n'))
        out.chop(1); // zenity ends what it prints with a newline
    return QString::fromUtf8(out);
}

ClipboardSeed::~ClipboardSeed()
{
    if (m_process)
        killProcess(*m_process);
}

// Returns only once another client can read the data back, so a test may paste straight away.
QString ClipboardSeed::own(const QByteArray &data, const QString &type)
{
    m_process = std::make_unique<QProcess>();
    // -quiet keeps xclip in the foreground, owning the selection until it
    // is killed or another client takes it.
    m_process->start(QStringLiteral("xclip"),
                     {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                      QStringLiteral("-target"), type, QStringLiteral("-in")});
    if (!m_process->waitForStarted(10000))
        return QStringLiteral("xclip did not start (Debian package xclip): ") + m_process->errorString();
    m_process->write(data);
    // Nothing runs the event loop below, so hand the bytes over now.
    while (m_process->bytesToWrite() > 0 && m_process->waitForBytesWritten(10000)) { }
    // xclip reads its input to the end before it offers the selection.
    m_process->closeWriteChannel();
    QDeadlineTimer deadline(10000);
    // Owning the selection takes xclip a moment, so reading is tried again every 20 ms. A read
    // begun just before the deadline still has its own time limit, so the whole wait can exceed 10
    // seconds.
    while (!deadline.hasExpired()) {
        if (read(type) == data)
            return {};
        QThread::msleep(20);
    }
    return QStringLiteral("the seeded clipboard never read back");
}

// Empty both for an empty selection and for a failed read, such as a type the owner does not
// offer.
QByteArray ClipboardSeed::read(const QString &type)
{
    QByteArray out;
    if (runProgram(QStringLiteral("xclip"),
                   {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-target"), type,
                    QStringLiteral("-out")},
                   &out, std::chrono::seconds(10))
        != 0)
        return {};
    return out;
}

// TARGETS is the X11 request for the list of formats the selection's owner offers; xclip prints
// one per line.
QStringList ClipboardSeed::targets()
{
    return QString::fromUtf8(read(QStringLiteral("TARGETS"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The folders under home are only named here, not created. Variables not touched below,
// XDG_RUNTIME_DIR and WAYLAND_DISPLAY among them, come from this process, so they must be set
// before the call.
QProcessEnvironment headlessWaylandEnvironment(const QString &home, const QString &desktop)
{
    const QDir folder(home);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), folder.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
    // Without DISPLAY, neither the app nor a tool it starts can pick up an X server from the
    // surrounding session.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TOLKA_TRACE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("TOLKA_LOG_PRIVATE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                       QStringLiteral(
                           "tolka.dictation.debug=true\ntolka.insertion.debug=true\ntolka.cleanup.debug=true\n"
                           "tolka.platform.wayland.debug=true\ntolka.platform.kde.debug=true\n"
                           "tolka.platform.mutter.debug=true"));
    environment.remove(QStringLiteral("TOLKA_LLM_ENDPOINT"));
    environment.remove(QStringLiteral("TOLKA_LLM_MODEL"));
    return environment;
}

} // namespace tolka::test
