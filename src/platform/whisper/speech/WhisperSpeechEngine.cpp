// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/whisper/speech/WhisperSpeechEngine.h"

#include "core/Failure.h"
#include "platform/hfhub/HubDownloader.h"
#include "platform/whisper/WhisperConfig.h"
#include "platform/whisper/WhisperDecoder.h"
#include "platform/whisper/WhisperFiles.h"
#include "platform/whisper/WhisperModel.h"
#include "speech/AnalyzerInputStream.h"
#include "speech/SegmentedTranscript.h"
#include "speech/TranscriptionService.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <vector>

namespace tolka::whisper {

namespace {

// Turns 16-bit mono PCM into text with a Whisper model read from a folder or the hub's cache.
// modelFolder() settles where the files are, and loading, checking and the language test all start
// from it. Analyzers share the loaded model through a shared_ptr, so it outlives the engine while
// one of them still holds it. Two locks divide the work: m_loadMutex covers loading,
// Loaded::decoding covers a single transcription. Loading and decoding report trouble by throwing,
// whereas checkModel() returns the reason as text.
constexpr int sampleRate = 16000;

// "en_US", "en-US", "pt_BR.UTF-8" → "en", "pt".
QString languageOf(const QString &identifier)
{
    // The cuts run in turn, and the last one matters when no underscore comes first: "C.UTF-8"
    // becomes "C.UTF" at the hyphen, then "C" at the dot, and "c" in lower case.
    QString language = identifier.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0);
    language = language.section(QLatin1Char('.'), 0, 0).toLower();
    return language;
}

bool englishOnly(const QString &model)
{
    // Judged by the name alone, for folders too, so it works before any file is there.
    return model.endsWith(QLatin1String(".en"), Qt::CaseInsensitive);
}

// Keeps its own copies of the configuration and the repository name, so it does not depend on the
// engine that made it.
class HubInstall final : public AssetInstallationRequest {
public:
    HubInstall(hfhub::HubConfig config, QString repo) : m_config(std::move(config)), m_repo(std::move(repo)) { }
    void downloadAndInstall() override
    {
        hfhub::HubDownloader downloader(m_config);
        // The same list modelFolder() looks up in the cache.
        downloader.fetch({m_repo, WhisperFiles::requiredFiles()});
    }

private:
    hfhub::HubConfig m_config;
    QString m_repo;
};

} // namespace

// Members are destroyed in reverse order, so the decoder goes before the model it was built on.
struct WhisperSpeechEngine::Loaded {
    std::unique_ptr<WhisperModel> model;
    std::unique_ptr<WhisperDecoder> decoder;
    // One decoding at a time: the model's caches and scratch are shared.
    std::mutex decoding;
};

class WhisperSpeechEngine::Analyzer final : public SpeechAnalyzer {
public:
    Analyzer(std::shared_ptr<Loaded> loaded, QString language, QStringList words)
        : m_loaded(std::move(loaded)), m_language(std::move(language)), m_words(std::move(words))
    { }

    void analyze(AnalyzerInputStream &input, const SnapshotHandler &onSnapshot) override
    {
        DecodeOptions options;
        options.language = m_language;
        options.promptWords = m_words;
        const auto decode = [this, options](const float *samples, std::size_t count, const QString &) {
            // Held for one segment, not for the whole session, so analyzers sharing the model can
            // take turns.
            const std::lock_guard lock(m_loaded->decoding);
            const Transcript transcript = m_loaded->decoder->transcribe(samples, count, options);
            if (!transcript.error.isEmpty())
                throw Failure(transcript.error);
            return transcript.text;
        };
        SegmentedTranscript transcript({}, decode);
        PcmBuffer buffer;
        std::vector<float> samples;
        for (;;) {
            // The wait is bounded because cancel() only sets a flag: with no audio arriving, the
            // flag is still looked at about once a second.
            const auto next = input.next(buffer, std::chrono::seconds(1));
            if (m_cancelled.load(std::memory_order_acquire))
                return;
            if (next == AnalyzerInputStream::Next::TimedOut)
                continue;
            if (next == AnalyzerInputStream::Next::End)
                break;
            const qint16 *pcm = buffer.samples<qint16>();
            // The audio is mono, so a frame is one sample. Dividing by 32768 maps -32768 to -1.0
            // and 16384 to 0.5; 32767 stays just below 1.0.
            samples.resize(buffer.frameLength());
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = float(pcm[i]) / 32768.0f;
            // A recognizer behind the microphone decodes the newest audio
            // once it has caught up, not every block on the way.
            const bool moreQueued = input.queuedBuffers() > 0;
            if (const auto snapshot = transcript.append(samples.data(), samples.size(), moreQueued))
                onSnapshot(*snapshot);
        }
        // A cancel() that came after the loop's last check still ends the run without a final
        // snapshot.
        if (m_cancelled.load(std::memory_order_acquire))
            return;
        onSnapshot(transcript.finish());
    }

    // Does not interrupt a decoding under way; analyze() sees the flag after its next wait for
    // input.
    void cancel() override { m_cancelled.store(true, std::memory_order_release); }

private:
    std::shared_ptr<Loaded> m_loaded;
    QString m_language;
    QStringList m_words;
    std::atomic<bool> m_cancelled{false};
};

WhisperSpeechEngine::WhisperSpeechEngine(Options options) : m_options(std::move(options))
{ }

WhisperSpeechEngine::~WhisperSpeechEngine() = default;

bool WhisperSpeechEngine::isFolder(const QString &model)
{
    // Only a leading slash counts: a relative path such as "models/base" is taken for a
    // repository.
    return model.startsWith(QLatin1Char('/'));
}

std::optional<QString> WhisperSpeechEngine::modelFolder() const
{
    // Returned without looking at the disk, so a value here does not prove the files exist;
    // isInstalled() checks them one by one.
    if (isFolder(m_options.model))
        return m_options.model;
    return hfhub::HubCache(m_options.hub.cacheDir).snapshot(m_options.model, WhisperFiles::requiredFiles());
}

std::optional<QString> WhisperSpeechEngine::supportedLocale(const QString &identifier)
{
    const QString language = languageOf(identifier);
    if (language.isEmpty())
        return std::nullopt;
    // "en_GB" gives "en" here, and "de_DE" gives nothing.
    if (englishOnly(m_options.model))
        return language == QLatin1String("en") ? std::optional(language) : std::nullopt;
    // The model's own list, once its files are here; before, any language
    // the installed model will be asked about.
    if (const auto folder = modelFolder()) {
        const QDir dir(*folder);
        QString error;
        const auto config = WhisperConfig::load(dir.filePath(QStringLiteral("config.json")),
                                                dir.filePath(QStringLiteral("generation_config.json")), &error);
        // A configuration that cannot be read does not rule the language out; the error is dropped
        // here, and loading the model reports its own.
        if (config && config->isMultilingual && !config->languageToken(language))
            return std::nullopt;
    }
    return language;
}

bool WhisperSpeechEngine::isInstalled(const QString &)
{
    if (isFolder(m_options.model)) {
        const QDir dir(m_options.model);
        for (const QString &file : WhisperFiles::requiredFiles())
            if (!QFileInfo::exists(dir.filePath(file)))
                return false;
        return true;
    }
    return modelFolder().has_value();
}

std::unique_ptr<AssetInstallationRequest> WhisperSpeechEngine::assetInstallationRequest(const QString &locale)
{
    if (isInstalled(locale))
        return nullptr;
    // There is no repository to download from when the model is a folder, so the missing files are
    // reported instead.
    if (isFolder(m_options.model))
        throw Failure(QStringLiteral("The speech model folder %1 lacks the model's files (%2).")
                          .arg(m_options.model, WhisperFiles::requiredFiles().join(QStringLiteral(", "))));
    return std::make_unique<HubInstall>(m_options.hub, m_options.model);
}

std::optional<AudioFormat> WhisperSpeechEngine::bestAvailableAudioFormat(const QString &)
{
    // analyze() relies on this format: it reads the buffer as qint16, one sample per frame.
    return AudioFormat{sampleRate, 1, SampleType::Int16, true};
}

WhisperSpeechEngine::Loaded &WhisperSpeechEngine::loaded()
{
    // Held through the whole load, so a second caller waits and then finds the finished model
    // instead of loading another.
    const std::lock_guard lock(m_loadMutex);
    if (m_loaded)
        return *m_loaded;
    const auto folder = modelFolder();
    if (!folder)
        throw TranscriptionError(TranscriptionError::Code::ModelAssetsNotInstalled);
    QString error;
    auto model = WhisperModel::load(*folder, &error);
    if (!model)
        throw Failure(QStringLiteral("The speech model in %1 cannot be used: %2").arg(*folder, error));
    auto loaded = std::make_shared<Loaded>();
    loaded->decoder = std::make_unique<WhisperDecoder>(*model);
    // oneDNN makes its primitives at their first use and the weights are
    // paged in by the first pass: done here, when the app starts, rather
    // than in the first dictation.
    loaded->decoder->warmUp();
    // Moving the pointer leaves the model object at its address, so the decoder made from it above
    // is not affected.
    loaded->model = std::move(model);
    // Stored last: if loading or the warm-up throws, m_loaded stays null and the next call starts
    // afresh.
    m_loaded = std::move(loaded);
    return *m_loaded;
}

std::unique_ptr<SpeechAnalyzer> WhisperSpeechEngine::makeAnalyzer(const QString &locale)
{
    loaded();
    // The locale is passed on uncut, so "en_US" would reach the decoder as such; supportedLocale()
    // returns the short form.
    return std::make_unique<Analyzer>(m_loaded, locale, m_options.userWords);
}

void WhisperSpeechEngine::preload(const QString &)
{
    loaded();
}

std::optional<QString> WhisperSpeechEngine::checkModel(const QString &)
{
    const auto folder = modelFolder();
    if (!folder)
        return QStringLiteral("not installed");
    QString error;
    // Only the files are loaded, and the result is dropped: no decoder is built and m_loaded is
    // left alone.
    if (!WhisperFiles::load(*folder, &error))
        return error;
    return std::nullopt;
}

} // namespace tolka::whisper
