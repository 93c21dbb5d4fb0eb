// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A whisper model as the transcription service's recognizer. The model is
// named as the hub names it ("openai/whisper-base"), kept in the hub's own
// cache, or a folder holding the same files. The process locale's language
// picks the model's language token; an English-only model (".en") takes
// English alone.
//
// The analyzer decodes whole segments (SegmentedTranscript): the open one
// again on its newest audio as tentative text, a finished one once more
// with all its audio, then committed. One model is loaded, on the first
// analyzer or preload(), and serves one decoding at a time.

#include "platform/hfhub/HubCache.h"
#include "speech/SpeechEngine.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

namespace tolka::whisper {

class WhisperDecoder;
class WhisperModel;

class WhisperSpeechEngine final : public SpeechEngine {
public:
    struct Options {
        // A hub repository ("openai/whisper-base") or an absolute folder.
        QString model;
        // Spelt the user's way: given to the model as the text before.
        QStringList userWords;
        hfhub::HubConfig hub = hfhub::HubConfig::fromEnvironment();
    };

    explicit WhisperSpeechEngine(Options options);
    ~WhisperSpeechEngine() override;

    // Whether a setting's value names a folder rather than a repository.
    static bool isFolder(const QString &model);

    std::optional<QString> supportedLocale(const QString &identifier) override;
    bool isInstalled(const QString &locale) override;
    std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(const QString &locale) override;
    std::optional<AudioFormat> bestAvailableAudioFormat(const QString &locale) override;
    std::unique_ptr<SpeechAnalyzer> makeAnalyzer(const QString &locale) override;
    void preload(const QString &locale) override;
    std::optional<QString> checkModel(const QString &locale) override;

    // The folder the model is read from, once installed.
    std::optional<QString> modelFolder() const;

private:
    class Analyzer;
    struct Loaded;
    // Loads the model once; throws a Failure naming the damaged file.
    Loaded &loaded();

    Options m_options;
    std::mutex m_loadMutex;
    std::shared_ptr<Loaded> m_loaded;
};

} // namespace tolka::whisper
