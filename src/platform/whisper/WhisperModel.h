// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The whisper encoder-decoder, run over a model folder's mapped weights.
//
// The weights are read in place: every layer below is a set of views into
// the mapped model.safetensors (fp32, as the hub ships them; nothing is
// converted or copied at load), taken once after WhisperConfig::checkAgainst
// has held every tensor to the shape the config implies.
//
// encode() runs the encoder over one window of log-mel frames: conv1 (pad 1)
// and GELU, conv2 (stride 2, pad 1) and GELU, plus the first frames/2 rows of
// embed_positions, then the pre-norm blocks and the final layer norm. A
// window shorter than 30 s is a shortened encoder: its positions attend only
// over each other. It also computes every decoder layer's cross-attention
// keys and values, once for the window, and sizes the window's scratch.
//
// decode() feeds tokens to the decoder at a position, keeping each layer's
// self-attention keys and values in a cache of max_target_positions rows, and
// returns the logits after the last token: layer_norm(x) · embed_tokensᵀ (the
// output projection is tied to the embedding). Feeding at a position below
// what the cache holds drops the rest, so a retry can restart after a prompt.
//
// One WhisperModel is used by one thread at a time.

#include "platform/whisper/Kernels.h"
#include "platform/whisper/WhisperFiles.h"

#include <QString>

#include <memory>
#include <span>
#include <vector>

namespace tolka::whisper {

// A linear layer as stored: weight [outputs, inputs]; bias [outputs], or
// null where the model has none (k_proj).
struct Linear {
    const float *weight = nullptr;
    const float *bias = nullptr;
    int outputs = 0;
    int inputs = 0;
};

struct LayerNorm {
    const float *weight = nullptr;
    const float *bias = nullptr;
};

struct Attention {
    Linear qProj, kProj, vProj, outProj;
    int heads = 0;
};

// weight [outChannels, inChannels, kernel].
struct Conv1d {
    const float *weight = nullptr;
    const float *bias = nullptr;
    int outChannels = 0;
    int inChannels = 0;
    int kernel = 0;
};

struct EncoderLayer {
    LayerNorm selfAttnLayerNorm;
    Attention selfAttn;
    LayerNorm finalLayerNorm;
    Linear fc1, fc2;
};

struct DecoderLayer {
    LayerNorm selfAttnLayerNorm;
    Attention selfAttn;
    LayerNorm encoderAttnLayerNorm;
    Attention encoderAttn;
    LayerNorm finalLayerNorm;
    Linear fc1, fc2;
};

// Views of every tensor the forward pass reads, named as the hub names them.
struct WhisperWeights {
    Conv1d conv1, conv2;
    const float *encoderEmbedPositions = nullptr; // [max_source_positions, d]
    std::vector<EncoderLayer> encoderLayers;
    LayerNorm encoderLayerNorm;
    const float *embedTokens = nullptr; // [vocab, d]
    const float *decoderEmbedPositions = nullptr; // [max_target_positions, d]
    std::vector<DecoderLayer> decoderLayers;
    LayerNorm decoderLayerNorm;
    const float *projOut = nullptr; // [vocab, d]: embedTokens unless stored apart

    // Nothing, with *error naming the tensor, when one is missing or its
    // shape is not the config's.
    static std::optional<WhisperWeights> view(const SafetensorsFile &file, const WhisperConfig &config, QString *error);
};

class WhisperModel {
public:
    // Loads a model folder (WhisperFiles::load) and views its weights.
    static std::unique_ptr<WhisperModel> load(const QString &folder, QString *error);
    static std::unique_ptr<WhisperModel> fromFiles(WhisperFiles files, QString *error);
    ~WhisperModel();

    const WhisperConfig &config() const { return m_files.config; }
    const WhisperTokenizer &tokenizer() const { return m_files.tokenizer; }
    Kernels &kernels() { return m_kernels; }
    int dModel() const { return m_files.config.dModel; }
    int vocabularySize() const { return m_files.config.vocabSize; }
    // The most frames one window holds: 2 × max_source_positions (3000).
    int maxFrames() const { return 2 * m_files.config.maxSourcePositions; }

    // Runs the encoder over logMel, [num_mel_bins][frames] mel-major as LogMel
    // writes it, with frames even and 2..maxFrames(). Resets the decoder.
    // False, with nothing run, when the sizes are wrong.
    bool encode(std::span<const float> logMel, int frames);
    // Rows of the last encode(): frames / 2.
    int encoderPositions() const { return m_positions; }
    // [encoderPositions(), d], after the final layer norm.
    std::span<const float> encoderStates() const;

    // Feeds tokens at positions position, position + 1, ... and returns the
    // vocabulary's logits after the last one, valid until the next call.
    // position must be at most cachedPositions(), and the tokens must fit in
    // max_target_positions; otherwise nothing runs and the span is empty.
    std::span<const float> decode(std::span<const int> tokens, int position);
    std::span<const float> decoderStep(int token, int position) { return decode({&token, 1}, position); }
    // Decoder positions whose keys and values are cached.
    int cachedPositions() const { return m_cached; }

private:
    WhisperModel(WhisperFiles files, WhisperWeights weights);

    WhisperFiles m_files;
    WhisperWeights m_weights;
    Kernels m_kernels;
    int m_positions = 0;
    int m_cached = 0;

    struct Scratch;
    std::unique_ptr<Scratch> m_scratch;
};

} // namespace tolka::whisper
