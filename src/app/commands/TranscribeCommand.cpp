// tolka transcribe FILE: the dictation path with an audio file in place of
// the microphone. The file is captured by the same DictationRecording as a
// dictation, after the same speech-model check.

#include "core/Failure.h"
#include "core/ProcessLocale.h"
#include "app/commands/Commands.h"
#include "platform/pocketsphinx/PocketSphinxEngine.h"
#include "platform/sndfile/SoundFileEngine.h"
#include "dictation/DictationRecording.h"
#include "speech/SpeechTranscriptionService.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QFileInfo>

#include <cstdio>

namespace tolka::cli {

namespace {

constexpr char usage[] =
    "Usage: tolka transcribe [OPTIONS] FILE\n"
    "\n"
    "Transcribes an audio file (WAV, FLAC, ... at any rate and channel count)\n"
    "on the device and prints the cleaned text.\n"
    "\n"
    "Options:\n"
    "  --raw            print the raw transcript instead of the cleaned text\n"
    "  --live           also write each live transcript update to stderr\n"
    "  --locale ID      the language to recognize (default: the process locale)\n"
    "  -h, --help       show this help\n"
    "\n"
    "The cleanup takes the stored settings and the options of 'tolka clean':\n"
    "  --ai, --no-ai, --concise, --no-concise, --tone TONE, --word WORD\n";

struct TranscribeOptions {
    QString file;
    QString locale;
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

void fail(const QString &message)
{
    std::fprintf(stderr, "tolka transcribe: %s\n", qUtf8Printable(message));
}

// What the command prints: the raw transcript with --raw, otherwise the text
// as `tolka clean` cleans it.
QCoro::Task<QString> textForOutput(QString raw, TranscribeOptions options)
{
    if (options.raw || raw.isEmpty())
        co_return raw;
    co_return co_await cleanForCommand(raw, options.cleanup, QStringLiteral("tolka transcribe"));
}

QCoro::Task<int> transcribe(TranscribeOptions options)
{
    // Shared with the callbacks, which may outlive a failed run by an
    // event; declared first, so it goes after the file reader has stopped.
    struct Progress {
        EndOfFile endOfFile;
        bool ended = false;
        std::exception_ptr failure;
    };
    auto progress = std::make_shared<Progress>();
    QString error;
    std::unique_ptr<SoundFileEngine> file = SoundFileEngine::open(options.file, &error);
    if (!file) {
        fail(QStringLiteral("cannot read %1: %2").arg(options.file, error));
        co_return 1;
    }
    SoundFileEngine *source = file.get();
    SpeechTranscriptionService service(PocketSphinxEngine::makeDefault());

    std::weak_ptr<Progress> weakProgress = progress;
    source->setOnEnd([weakProgress] {
        // On the reader thread; the progress lives until the main thread
        // has let go of the file.
        if (auto progress = weakProgress.lock())
            QMetaObject::invokeMethod(&progress->endOfFile, [weakProgress] {
                if (auto progress = weakProgress.lock()) {
                    progress->ended = true;
                    Q_EMIT progress->endOfFile.reached();
                }
            }, Qt::QueuedConnection);
    });
    auto onTranscript = [live = options.live](const QString &text) {
        if (live)
            std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    };
    auto onError = [weakProgress](std::exception_ptr error) {
        if (auto progress = weakProgress.lock()) {
            progress->failure = error;
            Q_EMIT progress->endOfFile.reached();
        }
    };

    std::exception_ptr failure;
    try {
        co_await ensureSpeechModel(service, options.locale);
        std::unique_ptr<DictationRecording> recording =
            co_await DictationRecording::start(service, *source, options.locale, onTranscript, onError);
        if (!progress->ended && !progress->failure)
            co_await qCoro(&progress->endOfFile, &EndOfFile::reached);
        if (progress->failure)
            std::rethrow_exception(progress->failure);
        const QString raw = co_await recording->finish();
        const QString text = co_await textForOutput(raw, options);
        if (!text.isEmpty())
            std::fprintf(stdout, "%s\n", qUtf8Printable(text));
        co_return 0;
    } catch (...) {
        failure = std::current_exception();
    }
    fail(userMessage(failure));
    co_return 1;
}

} // namespace

int runTranscribe(const QStringList &arguments)
{
    TranscribeOptions options;
    QStringList files;
    QStringList cleanupFlags;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (argument == QLatin1String("--raw")) {
            options.raw = true;
        } else if (argument == QLatin1String("--live")) {
            options.live = true;
        } else if (argument == QLatin1String("--locale") && i + 1 < arguments.size()) {
            options.locale = arguments.at(++i);
        } else if (argument.startsWith(QLatin1String("--locale="))) {
            options.locale = argument.mid(9);
        } else if ((argument == QLatin1String("--tone") || argument == QLatin1String("--word")) && i + 1 < arguments.size()) {
            cleanupFlags << argument << arguments.at(++i);
        } else if (argument == QLatin1String("--ai") || argument == QLatin1String("--no-ai")
                   || argument == QLatin1String("--concise") || argument == QLatin1String("--no-concise")
                   || argument.startsWith(QLatin1String("--tone=")) || argument.startsWith(QLatin1String("--word="))) {
            cleanupFlags << argument;
        } else if (argument.startsWith(QLatin1Char('-')) && argument != QLatin1String("-")) {
            fail(QStringLiteral("unknown option '%1'; see 'tolka transcribe --help'").arg(argument));
            return 2;
        } else {
            files.append(argument);
        }
    }
    if (files.size() != 1) {
        fail(QStringLiteral("expected one audio file; see 'tolka transcribe --help'"));
        return 2;
    }
    options.file = files.first();
    QString flagError;
    const auto cleanup = cleanupSettingsFromFlags(cleanupFlags, &flagError);
    if (!cleanup) {
        fail(flagError + QStringLiteral("; see 'tolka transcribe --help'"));
        return 2;
    }
    options.cleanup = *cleanup;
    if (options.locale.isEmpty())
        options.locale = processLocaleIdentifier();

    int argc = 1;
    char name[] = "tolka";
    char *argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    int status = 1;
    auto run = [&]() -> QCoro::Task<> {
        status = co_await transcribe(options);
        QCoreApplication::exit(status);
    };
    QMetaObject::invokeMethod(&application, [&] { run(); }, Qt::QueuedConnection);
    application.exec();
    return status;
}

} // namespace tolka::cli

#include "TranscribeCommand.moc"
