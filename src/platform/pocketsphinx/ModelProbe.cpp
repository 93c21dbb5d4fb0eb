// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/pocketsphinx/ModelProbe.h"

#include "platform/pocketsphinx/PocketSphinxDecoder.h"
#include "core/PrintableText.h"

#include <QProcess>
#include <QRegularExpression>

#include <cstdio>

namespace tolka {

// Checks in a child process whether a model loads. probeModel starts the program with the probe
// command and the directory, waits, and turns the exit status and error output into a message;
// runModelProbe is the child's half, which builds a decoder and drops it again. The two share only
// the exit status and the lines on stderr, so the "ERROR: " printed here must keep matching the
// pattern in libraryReason.
int runModelProbe(const QString &directory)
{
    const auto files = PocketSphinxModelFiles::find(directory);
    if (!files) {
        std::fputs("ERROR: no speech model in the directory\n", stderr);
        return 2;
    }
    try {
        DecoderOptions options;
        // The library's log goes to stderr, the one way its reason for a failure reaches the
        // parent.
        options.libraryLog = true;
        PocketSphinxDecoder decoder(*files, options);
    } catch (const SpeechModelError &error) {
        std::fprintf(stderr, "ERROR: %s\n", error.what());
        return 1;
    }
    return 0;
}

namespace {

// The library's error lines read FATAL: "file.c", line 12: what went wrong
// (or ERROR:, FATAL_ERROR:).
QString libraryReason(const QByteArray &output)
{
    static const QRegularExpression errorLine(QStringLiteral(
                                                  R"(^(?:FATAL|FATAL_ERROR|ERROR): (?:"[^"]*", line \d+: )?(.*)$)"),
                                              QRegularExpression::MultilineOption);
    // Each match replaces the one before, so the last error line wins; without any the reason
    // stays empty and the caller uses a general sentence.
    QString reason;
    auto matches = errorLine.globalMatch(QString::fromLocal8Bit(output));
    while (matches.hasNext())
        reason = matches.next().captured(1).trimmed();
    // The library quotes the damaged file's bytes in its errors.
    return printableText(reason);
}

} // namespace

std::optional<QString> probeModel(const QString &program, const QString &directory, std::chrono::milliseconds timeout)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setStandardInputFile(QProcess::nullDevice());
    child.setStandardOutputFile(QProcess::nullDevice());
    child.start(program, {QString::fromLatin1(modelProbeCommand), directory});
    if (!child.waitForStarted(int(timeout.count())))
        return QStringLiteral("the model check could not run: ") + child.errorString();
    if (!child.waitForFinished(int(timeout.count()))) {
        // The child is killed and then given up to a second to end, so that it is gone before the
        // QProcess is destroyed.
        child.kill();
        child.waitForFinished(1000);
        return QStringLiteral("loading it took longer than %1 s").arg(timeout.count() / 1000);
    }
    // The exit code means something only after a normal exit, so both are tested.
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)
        return std::nullopt;
    const QString reason = libraryReason(child.readAllStandardError());
    if (child.exitStatus() == QProcess::CrashExit)
        return reason.isEmpty()
            ? QStringLiteral("the recognizer crashed while loading it")
            : QStringLiteral("the recognizer crashed while loading it (") + reason + QLatin1Char(')');
    return reason.isEmpty() ? QStringLiteral("the recognizer could not load it") : reason;
}

} // namespace tolka
