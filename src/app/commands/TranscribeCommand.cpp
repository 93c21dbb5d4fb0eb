// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// tolka transcribe FILE: the dictation path with an audio file in place of
// the microphone. The file is captured by the same DictationRecording as a
// dictation, after the same speech-model check.

#include "core/Failure.h"
#include "core/ProcessLocale.h"
#include "app/commands/Commands.h"
#include "app/commands/CommandLine.h"
#include "app/commands/StandardStreams.h"
#include "app/composition/Composition.h"
#include "speech/SpeechEngine.h"
#include "platform/sndfile/SoundFileEngine.h"
#include "dictation/DictationRecording.h"
#include "speech/SpeechTranscriptionService.h"
#include "core/PrintableText.h"
#include "platform/xdg/JsonSettingsFile.h"
#include "settings/TolkaSettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroSignal>
#include <QFileInfo>

#include <cstdio>

namespace tolka::app {

namespace {

// Runs one audio file through recognition and cleanup and prints the resulting text. runTranscribe
// turns the arguments and stored settings into TranscribeOptions, then runs an event loop in which
// the transcribe coroutine does its waiting and finally sets the exit status. The end of the file
// and recognition errors arrive through callbacks that meet in one shared Progress, whose signal
// wakes the coroutine. Only the final text goes to standard output; live updates and errors go to
// stderr.
const char usageStart[] =
    "Usage: tolka transcribe [OPTIONS] FILE\n"
    "\n"
    "Transcribes an audio file (WAV, FLAC, ... at 4 kHz to 384 kHz and any\n"
    "channel count) on the device and prints the cleaned text.\n"
    "\n"
    "Options:\n"
    "  --raw                      print the raw transcript instead of the cleaned text\n"
    "  --live                     also write each live transcript update to stderr\n"
    "  --locale ID                the language to recognize (default: the process\n"
    "                             locale)\n"
    "  --model ID                 the recognizer: pocketsphinx, a model of the\n"
    "                             Hugging Face hub (openai/whisper-base) or a\n"
    "                             folder holding one (default: tolka.speechModel)\n"
    "  -h, --help                 show this help\n"
    "\n"
    "The cleanup takes the stored settings and the options of 'tolka clean':\n";
const char usageEnd[] =
    "\n"
    "Exit status: 0 on success; 1 when the file cannot be read or transcribed, or\n"
    "standard output cannot be written; 2 for a usage error.\n";

const QString command = QStringLiteral("transcribe");

// Passed by value into the coroutines, so each has its own copy that lasts across its suspensions.
struct TranscribeOptions {
    QString file;
    QString locale;
    QString model;
    bool raw = false;
    bool live = false;
    CleanupSettings cleanup;
};

// Signals the end of the file on the main thread.
class EndOfFile : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void reached();
};

// Only prints; the caller still has to return the status. Messages can contain file names, hence
// printableText.
void fail(const QString &message)
{
    std::fprintf(stderr, "tolka transcribe: %s\n", qUtf8Printable(printableText(message)));
}

// What the command prints: the raw transcript with --raw, otherwise the text
// as `tolka clean` cleans it.
QCoro::Task<QString> textForOutput(QString raw, TranscribeOptions options)
{
    // An empty transcript has nothing to clean, so the cleanup is not started for it.
    if (options.raw || raw.isEmpty())
        co_return raw;
    co_return co_await cleanForCommand(raw, options.cleanup, QStringLiteral("tolka transcribe"));
}

// Opens the file, records it to its end and prints the text. A file in which nothing is recognized
// prints nothing and still gives 0; an exception from any step in the try block becomes one
// message and status 1.
QCoro::Task<int> transcribe(TranscribeOptions options)
{
    // Shared with the callbacks, which may outlive a failed run by an
    // event; declared first, so it goes after the file reader has stopped.
    struct Progress {
        EndOfFile endOfFile;
        // Needed beside the signal, which is lost if nobody waits for it yet: a short file can end
        // while the recording is still being started.
        bool ended = false;
        std::exception_ptr failure;
    };
    auto progress = std::make_shared<Progress>();
    QString error;
    // Opened before the recognizer is made, so an unreadable file fails without loading a model.
    std::unique_ptr<SoundFileEngine> file = SoundFileEngine::open(options.file, &error);
    if (!file) {
        fail(QStringLiteral("cannot read %1: %2").arg(options.file, error));
        co_return 1;
    }
    SoundFileEngine *source = file.get();
    // Only the model is set, so keepAdaptation stays false and audio from a file does not go into
    // the adaptation kept for the microphone.
    SpeechTranscriptionService service(makeSpeechEngine({.model = options.model}));

    // Weak, so that a callback which is still held somewhere does not keep the progress alive, and
    // finds nothing once the run is over.
    std::weak_ptr<Progress> weakProgress = progress;
    source->setOnEnd([weakProgress] {
        // On the reader thread; the progress lives until the main thread
        // has let go of the file.
        if (auto progress = weakProgress.lock())
            QMetaObject::invokeMethod(
                &progress->endOfFile,
                [weakProgress] {
                    if (auto progress = weakProgress.lock()) {
                        // Set before the signal, for a coroutine that has not reached its wait and
                        // will look at the flag instead.
                        progress->ended = true;
                        Q_EMIT progress->endOfFile.reached();
                    }
                },
                Qt::QueuedConnection);
    });
    // Live text goes to stderr, so standard output can be piped on and holds nothing but the
    // result.
    auto onTranscript = [live = options.live](const QString &text) {
        if (live)
            std::fprintf(stderr, "%s\n", qUtf8Printable(printableText(text, LineBreaks::KeepLineFeedsAndTabs)));
    };
    auto onError = [weakProgress](std::exception_ptr error) {
        if (auto progress = weakProgress.lock()) {
            // An error wakes the same wait as the end of the file; the stored exception is what
            // tells the two apart afterwards.
            progress->failure = error;
            Q_EMIT progress->endOfFile.reached();
        }
    };

    std::exception_ptr failure;
    try {
        co_await ensureSpeechModel(service, options.locale);
        std::unique_ptr<DictationRecording> recording =
            co_await DictationRecording::start(service, *source, options.locale, onTranscript, onError);
        // Waiting after either event has already happened would hang, as the signal does not come
        // again. The flag for the end is set by an event on the main thread, so it cannot change
        // between this test and the wait.
        if (!progress->ended && !progress->failure)
            co_await qCoro(&progress->endOfFile, &EndOfFile::reached);
        // Rethrown here so that an error from the callback takes the same path to the user as one
        // thrown by an awaited step.
        if (progress->failure)
            std::rethrow_exception(progress->failure);
        const QString raw = co_await recording->finish();
        const QString text = co_await textForOutput(raw, options);
        if (!text.isEmpty()) {
            QString error;
            // The words come from the model's dictionary, a file like any other.
            const QString printable = printableText(text, LineBreaks::KeepLineFeedsAndTabs);
            if (!writeStandardOutput(printable.toUtf8() + '\n', &error)) {
                fail(error);
                co_return 1;
            }
        }
        co_return 0;
    } catch (...) {
        failure = std::current_exception();
    }
    fail(userMessage(failure));
    co_return 1;
}

} // namespace

// Checks every argument before the application object is built, so a usage error starts neither an
// event loop nor a recognizer.
int runTranscribe(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOptions({
        {QStringLiteral("raw"), QString()},
        {QStringLiteral("live"), QString()},
        {QStringLiteral("locale"), QString(), QStringLiteral("ID")},
        {QStringLiteral("model"), QString(), QStringLiteral("ID")},
    });
    addCleanupOptions(parser);
    QString error;
    if (!parseArguments(parser, command, arguments, &error))
        return usageError(command, error);
    // Comes before the count of files, so that --help works without one.
    if (parser.isSet(QStringLiteral("help")))
        return printHelp(command, (QByteArray(usageStart) + cleanupOptionsHelp + usageEnd).constData());
    if (parser.positionalArguments().size() != 1)
        return usageError(command, QStringLiteral("expected one audio file"));

    TranscribeOptions options;
    options.file = parser.positionalArguments().constFirst();
    options.raw = parser.isSet(QStringLiteral("raw"));
    options.live = parser.isSet(QStringLiteral("live"));
    options.locale = parser.value(QStringLiteral("locale"));
    // The settings file is read for the model only when --model is absent. An empty value given to
    // --model counts as set and selects PocketSphinx.
    options.model = parser.isSet(QStringLiteral("model"))
        ? parser.value(QStringLiteral("model"))
        : TolkaSettings(std::make_unique<JsonSettingsFile>(JsonSettingsFile::standardPath())).speechModel();
    // A folder given on the command line may be relative; the engine knows
    // a folder by its absolute path.
    if (!isPocketSphinx(options.model) && QFileInfo(options.model).isDir())
        options.model = QFileInfo(options.model).absoluteFilePath();
    const auto cleanup = cleanupSettingsFromOptions(parser, &error);
    if (!cleanup)
        return usageError(command, error);
    options.cleanup = *cleanup;
    if (options.locale.isEmpty())
        options.locale = processLocaleIdentifier();

    int argc = 1;
    char name[] = "tolka";
    char *argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    // Stays 1 if the loop is ended by something other than the coroutine, so an unfinished run
    // does not pass for a success.
    int status = 1;
    // The suspended coroutine reaches its captures through this lambda object, so it has to be a
    // named local that outlives exec(); a temporary would leave it with dangling references.
    auto run = [&]() -> QCoro::Task<> {
        status = co_await transcribe(options);
        QCoreApplication::exit(status);
    };
    // Queued, so that it starts inside the running loop. With an unreadable file, transcribe
    // finishes without ever suspending; called directly, its exit() would come before exec() and
    // have no effect, and the loop would never end.
    QMetaObject::invokeMethod(
        &application, [&] { run(); }, Qt::QueuedConnection);
    application.exec();
    return status;
}

} // namespace tolka::app

#include "TranscribeCommand.moc"
