// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A loaded PocketSphinx decoder (the Debian 0.8+5prealpha API) and the files
// of a model directory. Loading reads the acoustic model, the language model
// and the dictionary, which takes a few tenths of a second; a decoder is
// therefore loaded once and reused for every utterance.

#include "core/Failure.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct cmd_ln_s;
struct ps_decoder_s;

namespace tolka {

// A model directory: an acoustic model (the directory, or one directly in
// it, holding "mdef"), a language model (*.lm.bin, *.lm or *.lm.dmp; a
// phonetic "-phone" one is never taken) and a pronunciation dictionary
// (*.dict or *.dic).
struct PocketSphinxModelFiles {
    QString acousticModel;
    QString languageModel;
    QString dictionary;

    static std::optional<PocketSphinxModelFiles> find(const QString &directory);
};

class SpeechModelError : public Failure {
public:
    using Failure::Failure;
};

struct DecoderOptions {
    // The forward-flat and best-path passes rerun the search over the whole
    // utterance at its end: on Debian's LibriVox recordings they put about
    // 0.2 s between the end of the input and the final text, against about
    // 30 ms without, for no better word error rate. Off by default.
    bool secondPasses = false;
    // Benchmarks only: called on the decoding thread after each buffer is
    // decoded, with the frames decoded so far in the transcription.
    std::function<void(qint64 framesDecoded)> onBufferDecoded;
    // The search's bounds. PocketSphinx's own default lets up to 30,000
    // HMMs be active per frame, and at speech onset and in dense passages a
    // 128 ms block then takes several times its length to decode, so the
    // live text falls behind. The default here is the bound measured by
    // bench_decoder_limits to keep the lag short at the same word error
    // rate (see the README's table).
    int maxHmmsPerFrame = defaultMaxHmmsPerFrame;
    static constexpr int defaultMaxHmmsPerFrame = 5000;
    // The library's own log (settings, statistics, errors) on stderr; off
    // except where its errors are wanted, as in the model check's child.
    bool libraryLog = false;
    // Where set, the directory of the cepstral means the decoders adapted
    // to, one file per acoustic model (see CepstralMean.h): a decoder starts
    // from the saved mean, and saveAdaptation() saves it. Empty starts every
    // decoder from the model's initial mean and saves nothing.
    QString adaptationDirectory;
    // Load only the dictionary words the language model knows, plus
    // userWords, from a copy cached under $XDG_CACHE_HOME/tolka/dictionaries
    // (see LimitedDictionary.h). The search never proposes a word the model
    // does not know, so the text stays the same; the decoder takes about
    // 12 MiB less with Debian's en-us model.
    bool limitDictionary = true;
    // The user's own dictionary words, kept in the limited dictionary.
    QStringList userWords;
    // Where set, a model that did not come with the system is first loaded
    // by this program (the tolka executable) in a child process; see
    // ModelProbe.h. Empty loads every model in this process.
    QString modelProbeProgram;
};

class PocketSphinxDecoder {
public:
    // Throws SpeechModelError.
    PocketSphinxDecoder(const PocketSphinxModelFiles &files, DecoderOptions options);
    ~PocketSphinxDecoder();
    PocketSphinxDecoder(const PocketSphinxDecoder &) = delete;
    PocketSphinxDecoder &operator=(const PocketSphinxDecoder &) = delete;

    ps_decoder_s *get() const { return m_decoder; }

    // The cepstral mean of what the decoder heard so far (starting from the
    // model's initial mean, or the saved one).
    std::vector<float> cepstralMean() const;
    // Saves cepstralMean() for the next decoder of this model, when
    // DecoderOptions::adaptationDirectory is set. Call on the decoding
    // thread at the end of a transcription; the file is written on a
    // thread of its own, since syncing it to disk can take a while.
    void saveAdaptation();
    // Waits until every saveAdaptation() so far is on disk.
    static void waitForSavedAdaptation();
    // Whether the decoder started from a saved mean.
    bool startedFromSavedAdaptation() const { return m_startedFromSavedMean; }
    // The dictionary the decoder loaded.
    const QString &dictionary() const { return m_dictionary; }

private:
    cmd_ln_s *m_config = nullptr;
    ps_decoder_s *m_decoder = nullptr;
    QString m_adaptationFile;
    QString m_dictionary;
    bool m_startedFromSavedMean = false;
};

} // namespace tolka
