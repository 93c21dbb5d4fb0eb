// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/pocketsphinx/PocketSphinxEngine.h"
#include "speech/TranscriptAccumulator.h"

#include "platform/pocketsphinx/ModelProbe.h"

#include "core/Trace.h"

#include "platform/pocketsphinx/PocketSphinxLog.h"
#include "platform/xdg/XdgPaths.h"
#include "speech/AnalyzerInputStream.h"
#include "speech/TranscriptionService.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <pocketsphinx.h>

#include <atomic>

namespace tolka {

namespace {

// Turns audio into live and final text with PocketSphinx, and locates, checks and installs the
// models for it. makeAnalyzer() takes a decoder from decoderFor(), which reuses the locale's
// cached one if nobody else holds it, and otherwise finds the model files, has modelProblem()
// check them and loads a new decoder. The analyzer pulls buffers from its input stream, feeds them
// to that decoder utterance by utterance and passes on a transcript snapshot after each result. A
// locale without a model gets a CatalogInstallation if the catalog lists it, or else a
// TranscriptionError.
constexpr char debianEnglishModel[] = "/usr/share/pocketsphinx/model/en-us";
constexpr char defaultCatalogName[] = "tolka-model-catalog.json";

// Ends a started utterance on every path out of the decoding loop, so the
// cached decoder is ready for the next transcription.
class Utterance {
public:
    explicit Utterance(ps_decoder_t *decoder) : m_decoder(decoder) { }
    ~Utterance()
    {
        if (m_started)
            ps_end_utt(m_decoder);
    }
    void start()
    {
        if (ps_start_utt(m_decoder) < 0)
            throw SpeechModelError(QStringLiteral("The speech recognizer couldn't start an utterance."));
        m_started = true;
    }
    // The utterance's hypothesis after its final search.
    QString end()
    {
        // Cleared before the call, so when ending fails and the exception unwinds, the destructor
        // does not end the same utterance a second time.
        m_started = false;
        if (ps_end_utt(m_decoder) < 0)
            throw SpeechModelError(QStringLiteral("The speech recognizer couldn't finish an utterance."));
        return hypothesis();
    }
    QString hypothesis() const
    {
        // The library gives null while it has no hypothesis, and otherwise text that belongs to
        // the decoder, so it is copied at once. Callers see null as an empty string.
        const char *text = ps_get_hyp(m_decoder, nullptr);
        return text ? QString::fromUtf8(text) : QString();
    }

private:
    ps_decoder_t *m_decoder;
    bool m_started = false;
};

class PocketSphinxAnalyzer final : public SpeechAnalyzer {
public:
    PocketSphinxAnalyzer(std::shared_ptr<PocketSphinxDecoder> decoder, AudioFormat format,
                         std::function<void(qint64)> onBufferDecoded)
        : m_decoder(std::move(decoder)), m_format(format), m_onBufferDecoded(std::move(onBufferDecoded))
    { }

    // Runs until the input ends. Cancelling returns early, with no last final result and no saved
    // adaptation; errors leave as exceptions. Either way the Utterance's destructor ends an
    // utterance that is still open.
    void analyze(AnalyzerInputStream &input, const SnapshotHandler &onSnapshot) override
    {
        // Each utterance's text is final once the decoder has ended it;
        // only the utterance in progress is revised.
        TranscriptAccumulator transcript;
        const auto onResult = [&](const QString &text, bool isFinal) {
            transcript.apply(text, isFinal);
            onSnapshot(transcript.snapshot());
        };
        ps_decoder_t *decoder = m_decoder->get();
        ps_start_stream(decoder);
        Utterance utterance(decoder);
        utterance.start();
        bool inSpeech = false;
        QString volatileText;

        // Three outcomes: volatile "hello" and then "hello world" at the end makes the latter
        // final; volatile "uh" and then no text withdraws the "uh"; no text in either, as when the
        // input ends during a pause, reports nothing.
        auto endUtterance = [&] {
            const QString text = utterance.end();
            if (!text.isEmpty())
                onResult(text, true);
            else if (!volatileText.isEmpty())
                onResult(QString(), false);
            // Otherwise a next utterance whose first hypothesis equals the last one's would look
            // unchanged and go unreported.
            volatileText.clear();
        };

        PcmBuffer buffer;
        qint64 framesDecoded = 0;
        for (;;) {
            // The bounded wait lets the loop look at the cancel flag about once a second even when
            // no audio comes. The flag is tested before the result, so a buffer that arrives after
            // cancelling is dropped.
            const auto next = input.next(buffer, std::chrono::seconds(1));
            if (m_cancelled.load(std::memory_order_acquire))
                return;
            if (next == AnalyzerInputStream::Next::TimedOut)
                continue;
            if (next == AnalyzerInputStream::Next::End) {
                trace("recognizer-input-ended");
                break;
            }
            if (buffer.format() != m_format)
                throw TranscriptionError(TranscriptionError::Code::NoCompatibleAudioFormat);
            if (framesDecoded == 0)
                trace("first-buffer-to-engine");
            // The frame count can serve as the sample count because the format is mono: 128 ms at
            // 16 kHz are 2048 frames and 2048 samples. The two FALSE arguments ask for the search
            // to run now and mark the data as only part of an utterance.
            if (ps_process_raw(decoder, buffer.samples<int16>(), buffer.frameLength(), FALSE, FALSE) < 0)
                throw SpeechModelError(QStringLiteral("The speech recognizer failed to decode the audio."));
            framesDecoded += buffer.frameLength();
            if (m_onBufferDecoded)
                m_onBufferDecoded(framesDecoded);

            // Read once per buffer. Only the change from speech to silence ends an utterance, so a
            // long pause does not produce a row of empty ones.
            const bool speaking = ps_get_in_speech(decoder);
            if (inSpeech && !speaking) {
                // The voice-activity detector heard a pause: the utterance
                // is over.
                endUtterance();
                // The decoder accepts audio only inside a started utterance, so the next one is
                // opened before another buffer is read.
                utterance.start();
            } else if (speaking) {
                const QString text = utterance.hypothesis();
                if (text != volatileText) {
                    volatileText = text;
                    onResult(text, false);
                }
            }
            inSpeech = speaking;
        }
        endUtterance();
        trace("recognizer-utterance-ended");
        m_decoder->saveAdaptation();
    }

    // Takes effect once analyze() has finished its current wait or buffer, not at once. The flag
    // is not cleared again, so a cancelled analyzer stays cancelled.
    void cancel() override { m_cancelled.store(true, std::memory_order_release); }

private:
    std::shared_ptr<PocketSphinxDecoder> m_decoder;
    AudioFormat m_format;
    std::function<void(qint64)> m_onBufferDecoded;
    std::atomic<bool> m_cancelled{false};
};

class CatalogInstallation final : public AssetInstallationRequest {
public:
    CatalogInstallation(std::shared_ptr<ModelInstaller> installer, ModelCatalogEntry entry, QString target,
                        ModelInventory::ModelCheck check)
        : m_installer(std::move(installer)),
          m_entry(std::move(entry)),
          m_target(std::move(target)),
          m_check(std::move(check))
    { }
    void downloadAndInstall() override { m_installer->install(m_entry, m_target, m_check); }

private:
    std::shared_ptr<ModelInstaller> m_installer;
    ModelCatalogEntry m_entry;
    QString m_target;
    ModelInventory::ModelCheck m_check;
};

// Changes whenever a file of the model changes, so a model that passed the
// check is checked again once it is replaced.
QString filesStamp(const QString &directory)
{
    QString stamp;
    QDirIterator files(directory, QDir::Files, QDirIterator::Subdirectories);
    QStringList entries;
    while (files.hasNext()) {
        const QFileInfo info(files.next());
        // One line per file: /m/mdef with 2048 bytes, modified at 5000 ms, gives
        // "/m/mdef:2048:5000". Contents are not read, which keeps the stamp cheap for large
        // models.
        entries.append(info.filePath() + QLatin1Char(':') + QString::number(info.size()) + QLatin1Char(':')
                       + QString::number(info.lastModified().toMSecsSinceEpoch()));
    }
    // The iterator promises no order; unsorted, an unchanged directory could give a new stamp and
    // a needless check.
    entries.sort();
    return entries.join(QLatin1Char('\n'));
}

bool isPocketSphinxModel(const QString &directory)
{
    return PocketSphinxModelFiles::find(directory).has_value();
}

} // namespace

PocketSphinxEngine::PocketSphinxEngine(ModelInventory inventory, std::shared_ptr<ModelInstaller> installer,
                                       DecoderOptions options)
    : m_inventory(std::move(inventory)), m_installer(std::move(installer)), m_options(std::move(options))
{ }

std::unique_ptr<PocketSphinxEngine> PocketSphinxEngine::makeDefault(DecoderOptions options)
{
    QString catalogPath = qEnvironmentVariable("TOLKA_MODEL_CATALOG");
    if (catalogPath.isEmpty()) {
        // Beside the executable in a build tree; in share/tolka/ once installed.
        const QDir executable(QCoreApplication::applicationDirPath());
        catalogPath = executable.filePath(QLatin1String(defaultCatalogName));
        const QString installed =
            executable.filePath(QStringLiteral("../share/tolka/") + QLatin1String(defaultCatalogName));
        // With neither file present, the path beside the executable stays. For an executable in
        // /usr/bin the installed path is cleaned to /usr/share/tolka/tolka-model-catalog.json.
        if (!QFileInfo::exists(catalogPath) && QFileInfo::exists(installed))
            catalogPath = QDir::cleanPath(installed);
    }
    const QString modelsRoot = QDir(xdgDataHome()).filePath(QStringLiteral("tolka/models"));
    // An installation that was killed leaves its temporary directory behind.
    ModelInstaller::removeStaleStaging(modelsRoot);
    ModelInventory inventory(modelsRoot, {{QStringLiteral("en-US"), QString::fromLatin1(debianEnglishModel)}},
                             ModelCatalog::load(catalogPath), isPocketSphinxModel);
    return std::make_unique<PocketSphinxEngine>(std::move(inventory), std::make_shared<ModelInstaller>(),
                                                std::move(options));
}

AudioFormat PocketSphinxEngine::analyzerFormat()
{
    return AudioFormat{16000, 1, SampleType::Int16, true};
}

std::optional<QString> PocketSphinxEngine::supportedLocale(const QString &identifier)
{
    return m_inventory.supportedLocale(identifier);
}

bool PocketSphinxEngine::isInstalled(const QString &locale)
{
    return m_inventory.isInstalled(locale);
}

std::unique_ptr<AssetInstallationRequest> PocketSphinxEngine::assetInstallationRequest(const QString &locale)
{
    if (m_inventory.isInstalled(locale))
        return nullptr;
    const auto entry = m_inventory.catalog().entry(locale);
    if (!entry)
        throw TranscriptionError(TranscriptionError::Code::LocaleNotSupported);
    return std::make_unique<CatalogInstallation>(m_installer, *entry, m_inventory.installDirectory(locale),
                                                 m_inventory.modelCheck());
}

std::optional<AudioFormat> PocketSphinxEngine::bestAvailableAudioFormat(const QString &)
{
    return analyzerFormat();
}

std::shared_ptr<PocketSphinxDecoder> PocketSphinxEngine::decoderFor(const QString &locale)
{
    const auto directory = m_inventory.modelDirectory(locale);
    if (!directory)
        throw TranscriptionError(TranscriptionError::Code::ModelAssetsNotInstalled);
    auto cached = m_decoders.find(locale);
    // A decoder still held by a winding-down transcription is not shared;
    // the new one gets a fresh decoder instead.
    if (cached != m_decoders.end() && cached->directory == *directory && cached->decoder.use_count() == 1)
        return cached->decoder;
    const auto files = PocketSphinxModelFiles::find(*directory);
    if (!files)
        throw TranscriptionError(TranscriptionError::Code::ModelAssetsNotInstalled);
    if (const auto problem = modelProblem(*directory))
        throw SpeechModelError(*problem);
    auto decoder = std::make_shared<PocketSphinxDecoder>(*files, m_options);
    ++m_decodersLoaded;
    qCDebug(pocketSphinxLog, "loaded the speech model for %s", qUtf8Printable(locale));
    // If the cached decoder was merely busy, the new one is not stored: it goes away with its
    // analyzer, and the cached one serves again later. If the model's directory changed, the new
    // decoder takes over the entry, and the old one lives until its last user lets go.
    if (cached == m_decoders.end() || cached->directory != *directory)
        m_decoders.insert(locale, CachedDecoder{*directory, decoder});
    return decoder;
}

std::optional<QString> PocketSphinxEngine::modelProblem(const QString &directory)
{
    // Returning nothing here means the check does not apply, not that the model was tried;
    // decoderFor() then goes straight to loading it in this process.
    if (m_options.modelProbeProgram.isEmpty() || m_inventory.isBuiltInDirectory(directory))
        return std::nullopt;
    // Taken before the probe, so files that change while the child loads them no longer match the
    // stored stamp and are checked again next time.
    const QString stamp = filesStamp(directory);
    const auto probed = m_probedModels.constFind(directory);
    if (probed != m_probedModels.cend() && *probed == stamp)
        return std::nullopt;
    if (const auto reason = probeModel(m_options.modelProbeProgram, directory)) {
        qCWarning(pocketSphinxLog, "the speech model in %s cannot be loaded: %s", qUtf8Printable(directory),
                  qUtf8Printable(*reason));
        // The two-argument arg() fills both places in one pass, so a "%2" inside the directory
        // name is not taken for a placeholder.
        return QStringLiteral("The speech model in %1 is damaged and cannot be used: %2").arg(directory, *reason);
    }
    // Only a success is remembered; a model that failed is probed again at the next call.
    m_probedModels.insert(directory, stamp);
    return std::nullopt;
}

std::optional<QString> PocketSphinxEngine::checkModel(const QString &locale)
{
    const auto directory = m_inventory.modelDirectory(locale);
    if (!directory)
        return TranscriptionError::messageFor(TranscriptionError::Code::ModelAssetsNotInstalled);
    return modelProblem(*directory);
}

void PocketSphinxEngine::preload(const QString &locale)
{
    // The returned share is dropped at once, so the cache is again the only holder and the next
    // makeAnalyzer() can take this decoder.
    decoderFor(locale);
}

std::unique_ptr<SpeechAnalyzer> PocketSphinxEngine::makeAnalyzer(const QString &locale)
{
    return std::make_unique<PocketSphinxAnalyzer>(decoderFor(locale), analyzerFormat(), m_options.onBufferDecoded);
}

} // namespace tolka
