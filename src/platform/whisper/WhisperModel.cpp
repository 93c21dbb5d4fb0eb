// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/whisper/WhisperModel.h"

#include <algorithm>
#include <cmath>

namespace tolka::whisper {

namespace {

// The tensors' data, by name; the config check has already held every
// shape, so a miss here is a tensor the check does not know.
class TensorReader {
public:
    TensorReader(const SafetensorsFile &file, QString *error) : m_file(file), m_error(error) { }

    const float *operator()(const QString &name)
    {
        const std::optional<TensorView> view = m_file.tensor(name);
        if (!view || view->dtype != DType::F32) {
            if (m_ok && m_error)
                *m_error = QStringLiteral("tensor %1 is missing or not F32").arg(name);
            m_ok = false;
            return nullptr;
        }
        return view->f32().data();
    }

    Linear linear(const QString &name, int outputs, int inputs, bool bias = true)
    {
        return {(*this)(name + QStringLiteral(".weight")), bias ? (*this)(name + QStringLiteral(".bias")) : nullptr,
                outputs, inputs};
    }
    LayerNorm layerNorm(const QString &name)
    {
        return {(*this)(name + QStringLiteral(".weight")), (*this)(name + QStringLiteral(".bias"))};
    }
    Attention attention(const QString &name, int d, int heads)
    {
        // k_proj has no bias: it would add the same amount to every score
        // of a query, which the softmax cancels.
        return {linear(name + QStringLiteral(".q_proj"), d, d), linear(name + QStringLiteral(".k_proj"), d, d, false),
                linear(name + QStringLiteral(".v_proj"), d, d), linear(name + QStringLiteral(".out_proj"), d, d),
                heads};
    }
    Conv1d conv1d(const QString &name, int outChannels, int inChannels, int kernel)
    {
        return {(*this)(name + QStringLiteral(".weight")), (*this)(name + QStringLiteral(".bias")), outChannels,
                inChannels, kernel};
    }

    bool ok() const { return m_ok; }

private:
    const SafetensorsFile &m_file;
    QString *m_error;
    bool m_ok = true;
};

} // namespace

std::optional<WhisperWeights> WhisperWeights::view(const SafetensorsFile &file, const WhisperConfig &config,
                                                   QString *error)
{
    if (std::optional<QString> wrong = config.checkAgainst(file)) {
        if (error)
            *error = *wrong;
        return std::nullopt;
    }
    const int d = config.dModel;
    TensorReader tensor(file, error);
    WhisperWeights w;
    w.conv1 = tensor.conv1d(QStringLiteral("model.encoder.conv1"), d, config.numMelBins, 3);
    w.conv2 = tensor.conv1d(QStringLiteral("model.encoder.conv2"), d, d, 3);
    w.encoderEmbedPositions = tensor(QStringLiteral("model.encoder.embed_positions.weight"));
    for (int i = 0; i < config.encoderLayers; ++i) {
        const QString layer = QStringLiteral("model.encoder.layers.%1.").arg(i);
        w.encoderLayers.push_back({
            tensor.layerNorm(layer + QStringLiteral("self_attn_layer_norm")),
            tensor.attention(layer + QStringLiteral("self_attn"), d, config.encoderAttentionHeads),
            tensor.layerNorm(layer + QStringLiteral("final_layer_norm")),
            tensor.linear(layer + QStringLiteral("fc1"), config.encoderFfnDim, d),
            tensor.linear(layer + QStringLiteral("fc2"), d, config.encoderFfnDim),
        });
    }
    w.encoderLayerNorm = tensor.layerNorm(QStringLiteral("model.encoder.layer_norm"));
    w.embedTokens = tensor(QStringLiteral("model.decoder.embed_tokens.weight"));
    w.decoderEmbedPositions = tensor(QStringLiteral("model.decoder.embed_positions.weight"));
    for (int i = 0; i < config.decoderLayers; ++i) {
        const QString layer = QStringLiteral("model.decoder.layers.%1.").arg(i);
        w.decoderLayers.push_back({
            tensor.layerNorm(layer + QStringLiteral("self_attn_layer_norm")),
            tensor.attention(layer + QStringLiteral("self_attn"), d, config.decoderAttentionHeads),
            tensor.layerNorm(layer + QStringLiteral("encoder_attn_layer_norm")),
            tensor.attention(layer + QStringLiteral("encoder_attn"), d, config.decoderAttentionHeads),
            tensor.layerNorm(layer + QStringLiteral("final_layer_norm")),
            tensor.linear(layer + QStringLiteral("fc1"), config.decoderFfnDim, d),
            tensor.linear(layer + QStringLiteral("fc2"), d, config.decoderFfnDim),
        });
    }
    w.decoderLayerNorm = tensor.layerNorm(QStringLiteral("model.decoder.layer_norm"));
    // The hub's whisper ties the output projection to the token embedding
    // and leaves proj_out out of the file; a file that stores it is read.
    const QString projection = QStringLiteral("proj_out.weight");
    w.projOut = file.tensor(projection) ? tensor(projection) : w.embedTokens;
    if (!tensor.ok())
        return std::nullopt;
    return w;
}

// The buffers one window needs, sized by encode() for its positions and for
// the decoder's longest feed, so that no step allocates.
struct WhisperModel::Scratch {
    std::vector<float> columns; // conv im2col
    std::vector<float> conv1Out; // [frames, d]
    std::vector<float> encoderX; // [positions, d]: the encoder states at the end
    std::vector<float> decoderX; // [rows, d]
    std::vector<float> norm; // [rows, d]
    std::vector<float> q, k, v; // [rows, d]
    std::vector<float> context; // [rows, d]
    std::vector<float> projected; // [rows, d]
    std::vector<float> hidden; // [rows, ffn]
    std::vector<float> scores; // [heads, rows, keys]
    std::vector<float> logits; // [vocab]
    std::vector<std::vector<float>> selfKey, selfValue; // per decoder layer, [max_target_positions, d]
    std::vector<std::vector<float>> crossKey, crossValue; // per decoder layer, [positions, d]
};

namespace {

struct Buffers {
    float *norm, *q, *k, *v, *context, *projected, *hidden, *scores;
};

void linear(Kernels &kernels, const Linear &layer, const float *in, int rows, float *out)
{
    kernels.linear(in, rows, layer.inputs, layer.weight, layer.bias, layer.outputs, out);
}

void layerNorm(Kernels &kernels, const LayerNorm &norm, const float *in, int rows, int d, float *out)
{
    kernels.layerNorm(in, rows, d, norm.weight, norm.bias, out);
}

// context[rows, d] = softmax(q kᵀ · head_dim^-0.5) v for each head, where
// head h is columns h·head_dim.. of q, k, v and context. k and v are [keys, d].
// Causal: the rows are the last rows positions of the keys, each seeing
// itself and what came before. The scale is applied to the scores, which
// is the same as scaling q.
void attend(Kernels &kernels, int heads, int d, const float *q, int rows, const float *k, const float *v, int keys,
            bool causal, float *scores, float *context)
{
    const int headDim = d / heads;
    MatmulShape qk;
    qk.batch = heads;
    qk.m = rows;
    qk.n = keys;
    qk.k = headDim;
    qk.a = {headDim, d, 1};
    qk.b = {headDim, 1, d}; // kᵀ, read in place
    qk.c = {int64_t(rows) * keys, keys, 1};
    qk.scale = 1.0f / std::sqrt(float(headDim));
    kernels.matmul(qk, q, k, scores);
    kernels.softmax(scores, heads, rows, keys, causal);
    MatmulShape sv;
    sv.batch = heads;
    sv.m = rows;
    sv.n = headDim;
    sv.k = keys;
    sv.a = {int64_t(rows) * keys, keys, 1};
    sv.b = {headDim, d, 1};
    sv.c = {headDim, d, 1}; // written back side by side
    kernels.matmul(sv, scores, v, context);
}

// x += fc2(gelu(fc1(final_layer_norm(x)))).
void mlp(Kernels &kernels, const LayerNorm &finalLayerNorm, const Linear &fc1, const Linear &fc2, float *x, int rows,
         int d, const Buffers &s)
{
    layerNorm(kernels, finalLayerNorm, x, rows, d, s.norm);
    linear(kernels, fc1, s.norm, rows, s.hidden);
    kernels.gelu(s.hidden, std::size_t(rows) * fc1.outputs);
    linear(kernels, fc2, s.hidden, rows, s.projected);
    kernels.addInPlace(x, s.projected, std::size_t(rows) * d);
}

// conv1 and GELU, conv2 and GELU, and the positions: x is [frames / 2, d].
// columns is the im2col scratch, conv1Out [frames, d].
void encoderFront(Kernels &kernels, const WhisperWeights &w, const float *logMel, int frames, int d,
                  std::span<float> columns, float *conv1Out, float *x)
{
    kernels.conv1d(logMel, w.conv1.inChannels, frames, frames, 1, w.conv1.weight, w.conv1.bias, d, w.conv1.kernel, 1, 1,
                   columns, conv1Out);
    kernels.gelu(conv1Out, std::size_t(frames) * d);
    kernels.conv1d(conv1Out, d, frames, 1, d, w.conv2.weight, w.conv2.bias, d, w.conv2.kernel, 2, 1, columns, x);
    const int positions = frames / 2;
    kernels.gelu(x, std::size_t(positions) * d);
    // The shortened encoder takes the first rows of embed_positions: the
    // positions the audio it has would hold in a full window.
    kernels.addInPlace(x, w.encoderEmbedPositions, std::size_t(positions) * d);
}

// x += self_attn(self_attn_layer_norm(x)) over all positions; then the MLP.
void encoderBlock(Kernels &kernels, const EncoderLayer &layer, float *x, int positions, int d, const Buffers &s)
{
    layerNorm(kernels, layer.selfAttnLayerNorm, x, positions, d, s.norm);
    linear(kernels, layer.selfAttn.qProj, s.norm, positions, s.q);
    linear(kernels, layer.selfAttn.kProj, s.norm, positions, s.k);
    linear(kernels, layer.selfAttn.vProj, s.norm, positions, s.v);
    attend(kernels, layer.selfAttn.heads, d, s.q, positions, s.k, s.v, positions, false, s.scores, s.context);
    linear(kernels, layer.selfAttn.outProj, s.context, positions, s.projected);
    kernels.addInPlace(x, s.projected, std::size_t(positions) * d);
    mlp(kernels, layer.finalLayerNorm, layer.fc1, layer.fc2, x, positions, d, s);
}

// The decoder's causal self-attention over the cache: the new rows' keys and
// values are written into the cache at position, then the rows attend over
// positions 0..position + rows.
void selfAttention(Kernels &kernels, const Attention &attention, const float *normed, int rows, int position, int d,
                   float *cacheKey, float *cacheValue, const Buffers &s)
{
    linear(kernels, attention.qProj, normed, rows, s.q);
    linear(kernels, attention.kProj, normed, rows, cacheKey + std::size_t(position) * d);
    linear(kernels, attention.vProj, normed, rows, cacheValue + std::size_t(position) * d);
    attend(kernels, attention.heads, d, s.q, rows, cacheKey, cacheValue, position + rows, true, s.scores, s.context);
    linear(kernels, attention.outProj, s.context, rows, s.projected);
}

// Attention over the encoder states, through the keys and values computed
// once for the window.
void crossAttention(Kernels &kernels, const Attention &attention, const float *normed, int rows, int d,
                    const float *crossKey, const float *crossValue, int positions, const Buffers &s)
{
    linear(kernels, attention.qProj, normed, rows, s.q);
    attend(kernels, attention.heads, d, s.q, rows, crossKey, crossValue, positions, false, s.scores, s.context);
    linear(kernels, attention.outProj, s.context, rows, s.projected);
}

void decoderBlock(Kernels &kernels, const DecoderLayer &layer, float *x, int rows, int position, int d, float *cacheKey,
                  float *cacheValue, const float *crossKey, const float *crossValue, int positions, const Buffers &s)
{
    layerNorm(kernels, layer.selfAttnLayerNorm, x, rows, d, s.norm);
    selfAttention(kernels, layer.selfAttn, s.norm, rows, position, d, cacheKey, cacheValue, s);
    kernels.addInPlace(x, s.projected, std::size_t(rows) * d);
    layerNorm(kernels, layer.encoderAttnLayerNorm, x, rows, d, s.norm);
    crossAttention(kernels, layer.encoderAttn, s.norm, rows, d, crossKey, crossValue, positions, s);
    kernels.addInPlace(x, s.projected, std::size_t(rows) * d);
    mlp(kernels, layer.finalLayerNorm, layer.fc1, layer.fc2, x, rows, d, s);
}

} // namespace

WhisperModel::WhisperModel(WhisperFiles files, WhisperWeights weights)
    : m_files(std::move(files)), m_weights(std::move(weights)), m_scratch(std::make_unique<Scratch>())
{
    // The self-attention cache holds the whole text context, whatever the
    // window, so it is sized once here.
    const auto cacheSize = std::size_t(config().maxTargetPositions) * std::size_t(dModel());
    m_scratch->selfKey.assign(std::size_t(config().decoderLayers), std::vector<float>(cacheSize));
    m_scratch->selfValue.assign(std::size_t(config().decoderLayers), std::vector<float>(cacheSize));
    m_scratch->logits.resize(std::size_t(vocabularySize()));
}

WhisperModel::~WhisperModel() = default;

std::unique_ptr<WhisperModel> WhisperModel::load(const QString &folder, QString *error)
{
    std::optional<WhisperFiles> files = WhisperFiles::load(folder, error);
    if (!files)
        return nullptr;
    return fromFiles(std::move(*files), error);
}

std::unique_ptr<WhisperModel> WhisperModel::fromFiles(WhisperFiles files, QString *error)
{
    std::optional<WhisperWeights> weights = WhisperWeights::view(files.weights, files.config, error);
    if (!weights)
        return nullptr;
    // The views point into the mapping, which stays where it is when the
    // files move into the model.
    return std::unique_ptr<WhisperModel>(new WhisperModel(std::move(files), std::move(*weights)));
}

std::span<const float> WhisperModel::encoderStates() const
{
    return {m_scratch->encoderX.data(), std::size_t(m_positions) * std::size_t(dModel())};
}

bool WhisperModel::encode(std::span<const float> logMel, int frames)
{
    const WhisperConfig &c = config();
    const int d = c.dModel;
    if (frames < 2 || frames > maxFrames() || frames % 2 != 0
        || logMel.size() < std::size_t(c.numMelBins) * std::size_t(frames))
        return false;
    const int positions = frames / 2;

    // Sized for this window: the encoder's rows, or the decoder's longest
    // feed (the whole text context), whichever is more.
    Scratch &s = *m_scratch;
    const auto rows = std::size_t(std::max(positions, c.maxTargetPositions));
    const auto heads = std::size_t(std::max(c.encoderAttentionHeads, c.decoderAttentionHeads));
    const auto ffn = std::size_t(std::max(c.encoderFfnDim, c.decoderFfnDim));
    const auto width = std::size_t(d);
    s.columns.resize(std::max(std::size_t(frames) * std::size_t(c.numMelBins), std::size_t(positions) * width) * 3);
    s.conv1Out.resize(std::size_t(frames) * width);
    s.encoderX.resize(std::size_t(positions) * width);
    s.decoderX.resize(std::size_t(c.maxTargetPositions) * width);
    for (auto *buffer : {&s.norm, &s.q, &s.k, &s.v, &s.context, &s.projected})
        buffer->resize(rows * width);
    s.hidden.resize(rows * ffn);
    // Encoder self-attention is positions², the decoder's rows over the
    // cache or over the encoder states.
    s.scores.resize(heads
                    * std::max(std::size_t(positions) * std::size_t(positions),
                               std::size_t(c.maxTargetPositions)
                                   * std::max(std::size_t(positions), std::size_t(c.maxTargetPositions))));
    s.crossKey.resize(std::size_t(c.decoderLayers));
    s.crossValue.resize(std::size_t(c.decoderLayers));

    const Buffers buffers{s.norm.data(),    s.q.data(),         s.k.data(),      s.v.data(),
                          s.context.data(), s.projected.data(), s.hidden.data(), s.scores.data()};
    encoderFront(m_kernels, m_weights, logMel.data(), frames, d, s.columns, s.conv1Out.data(), s.encoderX.data());
    for (const EncoderLayer &layer : m_weights.encoderLayers)
        encoderBlock(m_kernels, layer, s.encoderX.data(), positions, d, buffers);
    layerNorm(m_kernels, m_weights.encoderLayerNorm, s.encoderX.data(), positions, d, s.encoderX.data());

    for (std::size_t l = 0; l < m_weights.decoderLayers.size(); ++l) {
        const Attention &attention = m_weights.decoderLayers[l].encoderAttn;
        s.crossKey[l].resize(std::size_t(positions) * width);
        s.crossValue[l].resize(std::size_t(positions) * width);
        linear(m_kernels, attention.kProj, s.encoderX.data(), positions, s.crossKey[l].data());
        linear(m_kernels, attention.vProj, s.encoderX.data(), positions, s.crossValue[l].data());
    }
    m_positions = positions;
    m_cached = 0;
    return true;
}

std::span<const float> WhisperModel::decode(std::span<const int> tokens, int position)
{
    const WhisperConfig &c = config();
    const int d = c.dModel;
    const int rows = int(tokens.size());
    if (m_positions == 0 || rows == 0 || position < 0 || position > m_cached || position + rows > c.maxTargetPositions)
        return {};
    for (int token : tokens) {
        if (token < 0 || token >= c.vocabSize)
            return {};
    }

    Scratch &s = *m_scratch;
    float *x = s.decoderX.data();
    for (int r = 0; r < rows; ++r) {
        const float *token = m_weights.embedTokens + std::size_t(tokens[std::size_t(r)]) * d;
        const float *place = m_weights.decoderEmbedPositions + std::size_t(position + r) * d;
        float *row = x + std::size_t(r) * d;
        for (int i = 0; i < d; ++i)
            row[i] = token[i] + place[i];
    }
    const Buffers buffers{s.norm.data(),    s.q.data(),         s.k.data(),      s.v.data(),
                          s.context.data(), s.projected.data(), s.hidden.data(), s.scores.data()};
    for (std::size_t l = 0; l < m_weights.decoderLayers.size(); ++l)
        decoderBlock(m_kernels, m_weights.decoderLayers[l], x, rows, position, d, s.selfKey[l].data(),
                     s.selfValue[l].data(), s.crossKey[l].data(), s.crossValue[l].data(), m_positions, buffers);
    m_cached = position + rows;

    // Only the last row's next token is wanted.
    const float *last = x + std::size_t(rows - 1) * d;
    layerNorm(m_kernels, m_weights.decoderLayerNorm, last, 1, d, s.norm.data());
    m_kernels.linear(s.norm.data(), 1, d, m_weights.projOut, nullptr, c.vocabSize, s.logits.data());
    return s.logits;
}

} // namespace tolka::whisper
