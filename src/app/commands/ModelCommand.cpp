// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// tolka model list|install|remove: the speech models, kept in the Hugging
// Face hub's own cache (shared with other tools that use it).

#include "app/commands/CommandLine.h"
#include "app/commands/Commands.h"
#include "app/commands/StandardStreams.h"
#include "app/composition/Composition.h"
#include "core/PrintableText.h"
#include "platform/hfhub/HubCache.h"
#include "platform/hfhub/HubDownloader.h"
#include "platform/whisper/WhisperFiles.h"
#include "platform/xdg/JsonSettingsFile.h"
#include "settings/TolkaSettings.h"

#include <QCoreApplication>
#include <QScopeGuard>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace tolka::app {

namespace {

// Lists, downloads and deletes speech models from the command line and turns each outcome into an
// exit status. runModel picks the action from the first argument and hands over to list, install
// or remove, which each read the hub's configuration from the environment anew, so nothing is
// carried from one to another. The only state shared beyond a function's own locals is
// cancelOnSignal, through which the signal handlers reach a running download. What counts as
// installed and what gets downloaded rest on the same list, WhisperFiles::requiredFiles, so the
// two must change together.
constexpr char usage[] =
    "Usage: tolka model list\n"
    "       tolka model install [ID]\n"
    "       tolka model remove ID\n"
    "\n"
    "The speech models. ID names a model of the Hugging Face hub, such as\n"
    "openai/whisper-base; install without an ID installs openai/whisper-base.\n"
    "Models are kept in the hub's cache ($HF_HUB_CACHE, $HF_HOME/hub, or\n"
    "~/.cache/huggingface/hub), where other tools find them too. Set\n"
    "\"tolka.speechModel\" in the settings file to the model to dictate with.\n"
    "\n"
    "Exit status: 0 on success; 1 when a model cannot be installed or removed,\n"
    "or the list cannot be written; 2 for a usage error.\n";

const QString command = QStringLiteral("model");

struct KnownModel {
    const char *id;
    // Shown by list only while the model is not installed; after that the size measured on disk
    // takes its place.
    qint64 downloadBytes;
    const char *note;
};

// The sizes are those of the hub's files (model.safetensors and the rest).
constexpr KnownModel knownModels[] = {
    {"openai/whisper-tiny", 152'000'000, "fastest, least accurate"},
    {"openai/whisper-base", 292'000'000, "fast, accurate on clear speech"},
    {"openai/whisper-small", 969'000'000, "most accurate, needs a fast CPU"},
};

// Decimal megabytes, rounded to a whole number: 152'000'000 bytes give 152 MB, and 400'000 bytes
// give 0 MB.
QString megabytes(qint64 bytes)
{
    return QStringLiteral("%1 MB").arg(double(bytes) / 1e6, 0, 'f', 0);
}

// The download's cancel flag, for the signal handlers: a lock-free atomic
// store is safe in a handler.
std::atomic_bool *cancelOnSignal = nullptr;

// Prints the rows in a fixed order: pocketsphinx, the known models, other usable models in the
// cache, and last a chosen model that is in none of these places.
int list()
{
    const TolkaSettings settings(std::make_unique<JsonSettingsFile>(JsonSettingsFile::standardPath()));
    const hfhub::HubConfig hub = hfhub::HubConfig::fromEnvironment();
    const hfhub::HubCache cache(hub.cacheDir);
    const QString chosen = settings.speechModel();
    const auto line = [&](const QString &id, const QString &size, bool installed, const QString &note) {
        // Case is ignored, so a setting of "PocketSphinx" still marks the pocketsphinx row.
        const QString mark = id.compare(chosen, Qt::CaseInsensitive) == 0 ? QStringLiteral("*") : QStringLiteral(" ");
        // The id can come from the settings file or from the cache, so it passes through
        // printableText before it reaches a terminal. The widths pad but do not cut: an id longer
        // than 28 characters pushes the rest of its row to the right.
        std::printf("%s %-28s %-10s %-14s %s\n", qUtf8Printable(mark), qUtf8Printable(printableText(id)),
                    qUtf8Printable(size), installed ? "installed" : "not installed", qUtf8Printable(note));
    };
    line(QStringLiteral("pocketsphinx"), QStringLiteral("-"), true,
         QStringLiteral("light, least accurate (Debian's model)"));
    // The ids that already have a row, so that the pass over the cache does not print them a
    // second time.
    QStringList listed;
    for (const KnownModel &known : knownModels) {
        const QString id = QString::fromLatin1(known.id);
        listed << id;
        // A repo's mere entry in the cache is not enough: installed means that the cache can give
        // a snapshot for the files Whisper needs.
        const bool installed = cache.snapshot(id, whisper::WhisperFiles::requiredFiles()).has_value();
        QString note = QString::fromLatin1(known.note);
        // Compared with the constant that install falls back on, so the note moves along when that
        // default changes.
        if (id == recommendedSpeechModel)
            note += QStringLiteral(" (installed by default)");
        line(id, megabytes(installed ? cache.sizeOnDisk(id) : known.downloadBytes), installed, note);
    }
    // The cache is shared, so it may hold repos that have nothing to do with speech. Those without
    // a snapshot of the needed files are left out.
    for (const QString &repo : cache.repos()) {
        if (listed.contains(repo) || !cache.snapshot(repo, whisper::WhisperFiles::requiredFiles()))
            continue;
        line(repo, megabytes(cache.sizeOnDisk(repo)), true, QString());
    }
    // Without this row, a setting that names a model absent from the cache would leave the list
    // with no marked line to explain it.
    if (!isPocketSphinx(chosen) && !listed.contains(chosen) && !cache.repos().contains(chosen))
        line(chosen, QStringLiteral("-"), false, QStringLiteral("(the setting names it)"));
    std::printf("\n* the model tolka.speechModel names; models are kept in %s\n",
                qUtf8Printable(printableText(hub.cacheDir)));
    QString error;
    // The results of the printf calls above are not checked one by one; a failure in any of them
    // shows up here, so a list sent to a full disk ends with status 1.
    if (!flushStandardOutput(&error)) {
        printError(command, error);
        return 1;
    }
    return 0;
}

// A bar on a terminal, a line per tenth otherwise.
class ProgressReport {
public:
    // Progress goes to stderr, so that stream alone decides the form; redirecting standard output
    // does not change it.
    ProgressReport() : m_terminal(::isatty(STDERR_FILENO) == 1) { }
    // The bar is redrawn in place and leaves the cursor on its own line, so a newline is owed, but
    // only if a bar was drawn.
    ~ProgressReport()
    {
        if (m_terminal && m_shown)
            std::fputc('\n', stderr);
    }
    void operator()(qint64 done, qint64 total)
    {
        // A total of zero would divide by zero below, so nothing is shown until the total is
        // known.
        if (total <= 0)
            return;
        const int percent = int(done * 100 / total);
        if (m_terminal) {
            // The bar is 30 cells wide whatever the progress: 73 MB of 292 MB is 25%, which gives
            // 25 * 30 / 100 = 7 marks and 23 blanks. The carriage return then lets the next report
            // overwrite it.
            const int filled = percent * 30 / 100;
            std::fprintf(stderr, "\r[%s%s] %3d%% %s of %s", QByteArray(filled, '#').constData(),
                         QByteArray(30 - filled, ' ').constData(), percent, qUtf8Printable(megabytes(done)),
                         qUtf8Printable(megabytes(total)));
            m_shown = true;
        } else if (percent / 10 > m_lastTenth) {
            // Tenths may be skipped: going from 9% straight to 34% prints only "30%", and reports
            // up to 39% then print nothing.
            m_lastTenth = percent / 10;
            std::fprintf(stderr, "%d%%\n", m_lastTenth * 10);
        }
        std::fflush(stderr);
    }

private:
    bool m_terminal;
    bool m_shown = false;
    // Below tenth 0, so that the first report prints "0%".
    int m_lastTenth = -1;
};

// Downloads the model and then loads it once before claiming success, so files that arrive but
// cannot be used end in status 1.
int install(const QString &id)
{
    // An empty ID also ends here, because isPocketSphinx counts it as PocketSphinx.
    if (isPocketSphinx(id)) {
        std::puts("PocketSphinx's model comes with Debian's pocketsphinx-en-us package.");
        return 0;
    }
    if (!hfhub::isValidRepo(id))
        return usageError(command, QStringLiteral("'%1' is not a model of the hub (like openai/whisper-base)").arg(id));
    // Ctrl+C stops the download cleanly: nothing half-written looks installed.
    auto cancel = std::make_shared<std::atomic_bool>(false);
    // std::signal takes a plain function, which cannot capture the flag, so the handlers reach it
    // through this global. It must be set before they are installed, or an early signal would
    // store through a null pointer.
    cancelOnSignal = cancel.get();
    std::signal(SIGINT, [](int) { cancelOnSignal->store(true); });
    std::signal(SIGTERM, [](int) { cancelOnSignal->store(true); });
    // The default actions come back before the pointer is cleared, so no handler of ours is left
    // to use it once it is null. The guard is declared after the flag and therefore runs while the
    // flag still exists.
    const auto restoreSignals = qScopeGuard([] {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        cancelOnSignal = nullptr;
    });
    ProgressReport progress;
    hfhub::HubDownloader downloader(hfhub::HubConfig::fromEnvironment());
    try {
        const QString folder = downloader.fetch(
            {id, whisper::WhisperFiles::requiredFiles()},
            [&](qint64 done, qint64 total) { progress(done, total); },
            cancel);
        QString error;
        if (!whisper::WhisperFiles::load(folder, &error)) {
            printError(command, QStringLiteral("%1 was downloaded but cannot be used: %2").arg(id, error));
            return 1;
        }
        std::printf("%s is installed in %s\n", qUtf8Printable(id), qUtf8Printable(printableText(folder)));
    } catch (const Failure &failure) {
        printError(command, failure.message());
        return 1;
    }
    QString error;
    if (!flushStandardOutput(&error)) {
        printError(command, error);
        return 1;
    }
    return 0;
}

int remove(const QString &id)
{
    const hfhub::HubCache cache(hfhub::HubConfig::fromEnvironment().cacheDir);
    // Only an ID that passes this check reaches the code that deletes from the cache.
    if (!hfhub::isValidRepo(id))
        return usageError(command, QStringLiteral("'%1' is not a model of the hub (like openai/whisper-base)").arg(id));
    try {
        // A false result means there was nothing to remove, which is reported as a failure with
        // status 1; problems during the removal arrive as a Failure instead.
        if (!cache.remove(id)) {
            printError(command, QStringLiteral("%1 is not installed").arg(id));
            return 1;
        }
    } catch (const Failure &failure) {
        printError(command, failure.message());
        return 1;
    }
    std::printf("%s is removed\n", qUtf8Printable(id));
    return 0;
}

} // namespace

// Help is answered before the application object is built. Surplus arguments match none of the
// actions, so "list extra" falls through to the usage error at the end.
int runModel(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return usageError(command, QStringLiteral("expected list, install or remove"));
    const QString action = arguments.first();
    if (action == QLatin1String("-h") || action == QLatin1String("--help"))
        return printHelp(command, usage);
    // QCoreApplication keeps a reference to argc and uses argv for its whole life, so these locals
    // are declared before it. The real arguments are already in the list and are not passed on.
    int argc = 1;
    char name[] = "tolka";
    char *argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    if (action == QLatin1String("list") && arguments.size() == 1)
        return list();
    // The size counts the action itself: 1 means no ID and selects the recommended model, 2 means
    // an ID follows.
    if (action == QLatin1String("install") && arguments.size() <= 2)
        return install(arguments.size() == 2 ? arguments.at(1) : recommendedSpeechModel);
    if (action == QLatin1String("remove") && arguments.size() == 2)
        return remove(arguments.at(1));
    return usageError(command, QStringLiteral("expected list, install [ID] or remove ID"));
}

} // namespace tolka::app
