// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The speech engine on Linux: PocketSphinx decoders over the models of a
// ModelInventory, installed by a ModelInstaller. Decoders stay loaded per
// locale across transcriptions, so a dictation starts decoding at once.
//
// Results: the decoder's partial hypothesis is the volatile result,
// reported whenever it changes; when its voice-activity detection ends an
// utterance (a pause), and at the end of the input, the utterance's
// hypothesis is a final result. An utterance that ends with no words after
// a volatile result reports an empty volatile result instead, so the live
// text drops the provisional words without gaining a space.

#include "platform/pocketsphinx/ModelInstaller.h"
#include "platform/pocketsphinx/PocketSphinxDecoder.h"
#include "speech/ModelInventory.h"
#include "speech/SpeechEngine.h"

#include <QHash>
#include <QMap>

#include <memory>

namespace tolka {

class PocketSphinxEngine final : public SpeechEngine {
public:
    PocketSphinxEngine(ModelInventory inventory, std::shared_ptr<ModelInstaller> installer,
                       DecoderOptions options = {});

    // Debian's en-us model, ours under $XDG_DATA_HOME/tolka/models, and the
    // catalog from TOLKA_MODEL_CATALOG or beside the executable.
    static std::unique_ptr<PocketSphinxEngine> makeDefault(DecoderOptions options = {});
    // The analyzer's format: 16 kHz mono 16-bit, what the acoustic models
    // are trained on.
    static AudioFormat analyzerFormat();

    std::optional<QString> supportedLocale(const QString &identifier) override;
    bool isInstalled(const QString &locale) override;
    std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(const QString &locale) override;
    std::optional<AudioFormat> bestAvailableAudioFormat(const QString &locale) override;
    std::unique_ptr<SpeechAnalyzer> makeAnalyzer(const QString &locale) override;

    // Loads the locale's decoder ahead of the first transcription.
    void preload(const QString &locale) override;
    // Nothing when the locale's model can be loaded; otherwise why not. A
    // model that did not come with the system is loaded in a child process
    // (DecoderOptions::modelProbeProgram), so a damaged one cannot end this
    // one.
    std::optional<QString> checkModel(const QString &locale) override;
    // How many decoders were loaded so far, for tests of the cache.
    int decodersLoaded() const { return m_decodersLoaded; }

private:
    std::shared_ptr<PocketSphinxDecoder> decoderFor(const QString &locale);
    std::optional<QString> modelProblem(const QString &directory);

    ModelInventory m_inventory;
    std::shared_ptr<ModelInstaller> m_installer;
    DecoderOptions m_options;
    struct CachedDecoder {
        QString directory;
        std::shared_ptr<PocketSphinxDecoder> decoder;
    };
    // Touched on the transcription thread only, like the rest of the engine.
    QMap<QString, CachedDecoder> m_decoders;
    int m_decodersLoaded = 0;
    // Directories whose model loaded in the child, with the stamp of their
    // files then.
    QHash<QString, QString> m_probedModels;
};

} // namespace tolka
