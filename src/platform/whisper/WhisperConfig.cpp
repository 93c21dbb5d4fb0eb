// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/whisper/WhisperConfig.h"

#include "platform/whisper/ModelText.h"
#include "platform/whisper/SafetensorsFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace tolka::whisper {

namespace {

// Turns a model folder's two JSON files into a checked WhisperConfig, and compares that config
// with the weights. The model config is parsed first, because its vocabulary size and target
// positions bound the values taken from the generation config. Each file goes through its own
// JsonReader, which remembers the first failure, so a run of fields is read in sequence and tested
// once with ok() before the values are used. From the accepted sizes expectedTensors() derives the
// names and shapes a matching weights file must hold, and checkAgainst() looks them up in an
// opened SafetensorsFile.
const QString configFile = QStringLiteral("config.json");
const QString generationFile = QStringLiteral("generation_config.json");

// Reads one JSON object, and the first error met while taking values from it
// (later ones would only repeat the cause).
class JsonReader {
public:
    // Keeps the pointer, so the string behind error must outlive the reader. It may be null, in
    // which case ok() still reports the failure.
    JsonReader(QString file, QString *error) : m_file(std::move(file)), m_error(error) { }

    // Must succeed before values are taken: until then the object is empty, so required fields
    // would count as missing and optional ones would silently take their fallback.
    bool parse(const QByteArray &text)
    {
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            return fail(QStringLiteral("%1 is not valid JSON: %2 at byte %3")
                            .arg(m_file, parseError.errorString())
                            .arg(parseError.offset));
        if (!document.isObject())
            return fail(QStringLiteral("%1 is not a JSON object").arg(m_file));
        m_object = document.object();
        return true;
    }

    bool ok() const { return m_ok; }
    // A JSON null counts as absent, so an optional field set to null takes its fallback instead of
    // raising a type error.
    bool has(const QString &key) const { return m_object.contains(key) && !m_object.value(key).isNull(); }

    // A whole number in [minimum, maximum].
    int integer(const QString &key, int minimum = 1, int maximum = 1 << 24)
    {
        // A missing key yields an undefined value, which toInteger() refuses like a wrong type, so
        // both end in the same message.
        const std::optional<int> value = toInteger(m_object.value(key), minimum, maximum);
        if (!value) {
            fail(QStringLiteral("%1: %2 is missing or not a whole number from %3 to %4")
                     .arg(m_file, key)
                     .arg(minimum)
                     .arg(maximum));
            // The 0 is only a placeholder and may lie outside the range asked for; callers must
            // test ok() before computing with it.
            return 0;
        }
        return *value;
    }

    // The fallback covers only an absent or null key. A value of the wrong type, such as 1 or
    // "true", is an error, even though the fallback is returned then too.
    bool boolean(const QString &key, bool fallback)
    {
        if (!has(key))
            return fallback;
        const QJsonValue value = m_object.value(key);
        if (!value.isBool()) {
            fail(QStringLiteral("%1: %2 is not true or false").arg(m_file, key));
            return fallback;
        }
        return value.toBool();
    }

    // Follows the same rule as boolean(): absent or null takes the fallback, while another type
    // fails the reader.
    QString string(const QString &key, const QString &fallback)
    {
        if (!has(key))
            return fallback;
        const QJsonValue value = m_object.value(key);
        if (!value.isString()) {
            fail(QStringLiteral("%1: %2 is not a string").arg(m_file, key));
            return fallback;
        }
        return value.toString();
    }

    // A list of token ids below vocabSize; empty when absent.
    std::vector<int> tokenList(const QString &key, int vocabSize)
    {
        std::vector<int> result;
        if (!has(key))
            return result;
        if (!m_object.value(key).isArray()) {
            fail(QStringLiteral("%1: %2 is not a list of token ids").arg(m_file, key));
            return result;
        }
        for (const QJsonValue &entry : m_object.value(key).toArray()) {
            // The largest id is vocabSize - 1, so with a vocabulary of 100 the ids 0 to 99 pass,
            // while 100 and -1 fail.
            const std::optional<int> id = toInteger(entry, 0, vocabSize - 1);
            if (!id) {
                fail(QStringLiteral("%1: %2 holds something that is not a token id below %3")
                         .arg(m_file, key)
                         .arg(vocabSize));
                // One bad entry drops the whole list, so no caller gets a partly read one.
                return {};
            }
            result.push_back(*id);
        }
        return result;
    }

    // An object of token ids below vocabSize; empty when absent.
    QHash<QString, int> tokenMap(const QString &key, int vocabSize)
    {
        QHash<QString, int> result;
        if (!has(key))
            return result;
        if (!m_object.value(key).isObject()) {
            fail(QStringLiteral("%1: %2 is not an object of token ids").arg(m_file, key));
            return result;
        }
        const QJsonObject entries = m_object.value(key).toObject();
        for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
            // The keys are taken as they are; languageToken() later relies on language keys
            // spelled like <|en|>.
            const std::optional<int> id = toInteger(it.value(), 0, vocabSize - 1);
            if (!id) {
                fail(QStringLiteral("%1: %2 gives %3 something that is not a token id below %4")
                         .arg(m_file, key, it.key())
                         .arg(vocabSize));
                return {};
            }
            result.insert(it.key(), *id);
        }
        return result;
    }

    // Returns false so that parse() can fail in a single statement. Only the first call writes the
    // message, but m_ok is cleared even when there is no string to write to.
    bool fail(const QString &why)
    {
        if (m_ok && m_error)
            *m_error = why;
        m_ok = false;
        return false;
    }

private:
    static std::optional<int> toInteger(const QJsonValue &value, int minimum, int maximum)
    {
        if (!value.isDouble())
            return std::nullopt;
        const double number = value.toDouble();
        // The range is tested while the number is still a double, because converting one that does
        // not fit into int is undefined behaviour. 30.0 is accepted as 30, 30.5 is not.
        if (std::floor(number) != number || number < minimum || number > maximum)
            return std::nullopt;
        return int(number);
    }

    // The file's name as it appears in messages; the reader does not open anything itself.
    QString m_file;
    QString *m_error;
    QJsonObject m_object;
    // Once false it stays false, which lets a caller read many fields and test them together.
    bool m_ok = true;
};

// Formats a shape for error messages: {80, 3} becomes "[80, 3]" and an empty shape becomes "[]".
QString shapeText(const std::vector<int64_t> &shape)
{
    QStringList parts;
    for (int64_t d : shape)
        parts.append(QString::number(d));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// The weight is stored as outputs by inputs, the reverse of the reading order "from, to". A layer
// from 384 to 1536 has weight [1536, 384] and bias [1536].
void addLinear(std::vector<ExpectedTensor> &out, const QString &prefix, int64_t outputs, int64_t inputs,
               bool bias = true)
{
    out.push_back({prefix + QStringLiteral(".weight"), {outputs, inputs}});
    if (bias)
        out.push_back({prefix + QStringLiteral(".bias"), {outputs}});
}

// The normalisation scales and shifts each of the d channels separately, so both tensors are
// vectors.
void addLayerNorm(std::vector<ExpectedTensor> &out, const QString &prefix, int64_t d)
{
    out.push_back({prefix + QStringLiteral(".weight"), {d}});
    out.push_back({prefix + QStringLiteral(".bias"), {d}});
}

// The heads split d among them, so the projections stay d by d whatever the head count, and a
// wrong head count cannot be noticed from these shapes. Adds seven tensors: three weight and bias
// pairs, and the lone key weight.
void addAttention(std::vector<ExpectedTensor> &out, const QString &prefix, int64_t d)
{
    addLinear(out, prefix + QStringLiteral(".q_proj"), d, d);
    // The model has no bias on the keys: it would add the same amount to
    // every score of a query, which the softmax cancels.
    addLinear(out, prefix + QStringLiteral(".k_proj"), d, d, false);
    addLinear(out, prefix + QStringLiteral(".v_proj"), d, d);
    addLinear(out, prefix + QStringLiteral(".out_proj"), d, d);
}

} // namespace

// Reads both files before parsing either, so an unreadable generation config is reported ahead of
// a mistake inside config.json. Messages carry the fixed file names, not the paths passed in.
std::optional<WhisperConfig> WhisperConfig::load(const QString &configPath, const QString &generationConfigPath,
                                                 QString *error)
{
    const std::optional<QByteArray> config = readModelText(configPath, configFile, error);
    if (!config)
        return std::nullopt;
    const std::optional<QByteArray> generation = readModelText(generationConfigPath, generationFile, error);
    if (!generation)
        return std::nullopt;
    return fromJson(*config, *generation, error);
}

// Works on bytes alone, without touching the disk. The result is returned only when both readers
// are still ok, so a caller never sees a half-filled config.
std::optional<WhisperConfig> WhisperConfig::fromJson(const QByteArray &configJson, const QByteArray &generationJson,
                                                     QString *error)
{
    WhisperConfig c;
    JsonReader config(configFile, error);
    if (!config.parse(configJson))
        return std::nullopt;
    // These reads are not tested one by one: a failed one returns 0 and marks the reader, and the
    // ok() after the last of them stops before a 0 is used.
    c.dModel = config.integer(QStringLiteral("d_model"));
    c.encoderLayers = config.integer(QStringLiteral("encoder_layers"));
    c.encoderAttentionHeads = config.integer(QStringLiteral("encoder_attention_heads"));
    c.encoderFfnDim = config.integer(QStringLiteral("encoder_ffn_dim"));
    c.decoderLayers = config.integer(QStringLiteral("decoder_layers"));
    c.decoderAttentionHeads = config.integer(QStringLiteral("decoder_attention_heads"));
    c.decoderFfnDim = config.integer(QStringLiteral("decoder_ffn_dim"));
    c.numMelBins = config.integer(QStringLiteral("num_mel_bins"));
    c.vocabSize = config.integer(QStringLiteral("vocab_size"));
    c.maxSourcePositions = config.integer(QStringLiteral("max_source_positions"));
    c.maxTargetPositions = config.integer(QStringLiteral("max_target_positions"));
    c.activationFunction = config.string(QStringLiteral("activation_function"), QStringLiteral("gelu"));
    c.scaleEmbedding = config.boolean(QStringLiteral("scale_embedding"), false);
    // Has to come before the divisions below: past this point both head counts are at least 1.
    if (!config.ok())
        return std::nullopt;
    // Each head gets an equal slice of the model width: 384 over 6 heads gives 64 each, while 384
    // over 5 leaves 4 and is refused.
    if (c.dModel % c.encoderAttentionHeads != 0)
        config.fail(QStringLiteral("config.json: d_model %1 does not split into %2 encoder attention heads")
                        .arg(c.dModel)
                        .arg(c.encoderAttentionHeads));
    else if (c.dModel % c.decoderAttentionHeads != 0)
        config.fail(QStringLiteral("config.json: d_model %1 does not split into %2 decoder attention heads")
                        .arg(c.dModel)
                        .arg(c.decoderAttentionHeads));
    if (!config.ok())
        return std::nullopt;

    // Shares the error string with the first reader, which is fine because that one has succeeded
    // and written nothing.
    JsonReader generation(generationFile, error);
    if (!generation.parse(generationJson))
        return std::nullopt;
    // The vocabulary size was accepted as at least 1, so the id range is never empty. An absent
    // map stays empty and is not an error here.
    c.langToId = generation.tokenMap(QStringLiteral("lang_to_id"), c.vocabSize);
    c.taskToId = generation.tokenMap(QStringLiteral("task_to_id"), c.vocabSize);
    c.suppressTokens = generation.tokenList(QStringLiteral("suppress_tokens"), c.vocabSize);
    c.beginSuppressTokens = generation.tokenList(QStringLiteral("begin_suppress_tokens"), c.vocabSize);
    c.noTimestampsTokenId = generation.integer(QStringLiteral("no_timestamps_token_id"), 0, c.vocabSize - 1);
    c.decoderStartTokenId = generation.integer(QStringLiteral("decoder_start_token_id"), 0, c.vocabSize - 1);
    c.eosTokenId = generation.integer(QStringLiteral("eos_token_id"), 0, c.vocabSize - 1);
    // This id is optional: when absent, the field keeps what WhisperConfig starts with. When
    // present, it has to be valid like the others.
    if (generation.has(QStringLiteral("prev_sot_token_id")))
        c.prevSotTokenId = generation.integer(QStringLiteral("prev_sot_token_id"), 0, c.vocabSize - 1);
    // The decoder has one position embedding per target position, so a longer output would have no
    // embedding to look up.
    c.maxLength = generation.integer(QStringLiteral("max_length"), 1, c.maxTargetPositions);
    c.isMultilingual = generation.boolean(QStringLiteral("is_multilingual"), false);
    if (!generation.ok())
        return std::nullopt;
    // A model that is not multilingual may leave lang_to_id out; a multilingual one without it
    // would offer no language to choose.
    if (c.isMultilingual && c.langToId.isEmpty()) {
        generation.fail(
            QStringLiteral("generation_config.json: the model is multilingual but lang_to_id names no language"));
        return std::nullopt;
    }
    return c;
}

// Takes the bare code and adds the token's brackets, so "en" is looked up as <|en|>. A code the
// model lacks gives nothing.
std::optional<int> WhisperConfig::languageToken(const QString &code) const
{
    const auto it = langToId.constFind(QStringLiteral("<|%1|>").arg(code));
    if (it == langToId.constEnd())
        return std::nullopt;
    return *it;
}

// The inverse of languageToken(): strips the brackets from each key and skips keys without them.
// QHash iterates in no fixed order, so the codes are sorted by token id to give a stable list.
QStringList WhisperConfig::languages() const
{
    std::vector<std::pair<int, QString>> byId;
    static const QRegularExpression token(QStringLiteral("^<\\|(.+)\\|>$"));
    for (auto it = langToId.constBegin(); it != langToId.constEnd(); ++it) {
        const auto match = token.match(it.key());
        if (match.hasMatch())
            byId.emplace_back(*it, match.captured(1));
    }
    // Pairs compare by id first and by code second, so even two codes with the same id come out in
    // a fixed order.
    std::sort(byId.begin(), byId.end());
    QStringList codes;
    for (const auto &entry : byId)
        codes.append(entry.second);
    return codes;
}

// The order of the entries decides which mismatch checkAgainst() reports first. With 4 encoder and
// 4 decoder layers the list holds 7 + 4 * 15 = 67 encoder tensors and 4 + 4 * 24 = 100 decoder
// tensors, 167 in all.
std::vector<ExpectedTensor> WhisperConfig::expectedTensors() const
{
    const int64_t d = dModel;
    std::vector<ExpectedTensor> out;
    // A convolution weight is output channels, input channels, kernel width. The first one takes
    // the mel bins in and gives d channels, so num_mel_bins is checked against the weights here.
    out.push_back({QStringLiteral("model.encoder.conv1.weight"), {d, numMelBins, 3}});
    out.push_back({QStringLiteral("model.encoder.conv1.bias"), {d}});
    out.push_back({QStringLiteral("model.encoder.conv2.weight"), {d, d, 3}});
    out.push_back({QStringLiteral("model.encoder.conv2.bias"), {d}});
    out.push_back({QStringLiteral("model.encoder.embed_positions.weight"), {maxSourcePositions, d}});
    for (int i = 0; i < encoderLayers; ++i) {
        const QString layer = QStringLiteral("model.encoder.layers.%1.").arg(i);
        addLayerNorm(out, layer + QStringLiteral("self_attn_layer_norm"), d);
        addAttention(out, layer + QStringLiteral("self_attn"), d);
        addLayerNorm(out, layer + QStringLiteral("final_layer_norm"), d);
        // fc1 widens from d to the feed-forward size and fc2 narrows back, so their two dimensions
        // are swapped.
        addLinear(out, layer + QStringLiteral("fc1"), encoderFfnDim, d);
        addLinear(out, layer + QStringLiteral("fc2"), d, encoderFfnDim);
    }
    addLayerNorm(out, QStringLiteral("model.encoder.layer_norm"), d);

    // One row for each token, so a vocab_size that disagrees with the weights shows up as a shape
    // mismatch here.
    out.push_back({QStringLiteral("model.decoder.embed_tokens.weight"), {vocabSize, d}});
    out.push_back({QStringLiteral("model.decoder.embed_positions.weight"), {maxTargetPositions, d}});
    for (int i = 0; i < decoderLayers; ++i) {
        const QString layer = QStringLiteral("model.decoder.layers.%1.").arg(i);
        addLayerNorm(out, layer + QStringLiteral("self_attn_layer_norm"), d);
        addAttention(out, layer + QStringLiteral("self_attn"), d);
        // Each decoder layer has a second attention block, over the encoder's output. Its
        // projections are d by d too, because encoder and decoder share one model width.
        addLayerNorm(out, layer + QStringLiteral("encoder_attn_layer_norm"), d);
        addAttention(out, layer + QStringLiteral("encoder_attn"), d);
        addLayerNorm(out, layer + QStringLiteral("final_layer_norm"), d);
        addLinear(out, layer + QStringLiteral("fc1"), decoderFfnDim, d);
        addLinear(out, layer + QStringLiteral("fc2"), d, decoderFfnDim);
    }
    addLayerNorm(out, QStringLiteral("model.decoder.layer_norm"), d);
    return out;
}

// Returns the first problem found, and nothing when the weights fit, so a set result means
// failure.
std::optional<QString> WhisperConfig::checkAgainst(const SafetensorsFile &weights) const
{
    const auto check = [&weights](const ExpectedTensor &expected) -> std::optional<QString> {
        const std::optional<TensorView> view = weights.tensor(expected.name);
        if (!view)
            return QStringLiteral("tensor %1 is missing").arg(expected.name);
        // The shape is compared before the type, so a tensor wrong in both is reported for its
        // shape. Dimensions must agree in order as well as in size: [384, 1536] does not pass for
        // [1536, 384].
        if (view->shape != expected.shape)
            return QStringLiteral("tensor %1 has shape %2, but config.json implies %3")
                .arg(expected.name, shapeText(view->shape), shapeText(expected.shape));
        if (view->dtype != DType::F32)
            return QStringLiteral("tensor %1 is %2; the engine reads F32").arg(expected.name, dtypeName(view->dtype));
        return std::nullopt;
    };
    for (const ExpectedTensor &expected : expectedTensors()) {
        if (std::optional<QString> wrong = check(expected))
            return wrong;
    }
    const QString projection = QStringLiteral("proj_out.weight");
    // The output projection may be absent, since Whisper ties it to the token embedding. When the
    // file does carry it, it must have that embedding's shape.
    if (weights.tensor(projection)) {
        if (std::optional<QString> wrong = check({projection, {vocabSize, dModel}}))
            return wrong;
    }
    // A config with fewer layers than the weights would run a truncated model
    // without a word, so layers past the config's count are an error too.
    static const QRegularExpression layerName(QStringLiteral("^model\\.(encoder|decoder)\\.layers\\.(\\d+)\\."));
    // Only numbered layers are looked at here; other tensors that the config does not expect are
    // let through.
    for (const QString &name : weights.names()) {
        const auto match = layerName.match(name);
        if (!match.hasMatch())
            continue;
        const bool encoder = match.captured(1) == QLatin1String("encoder");
        const int count = encoder ? encoderLayers : decoderLayers;
        // Layers are numbered from 0, so with a count of 4 the numbers 0 to 3 belong to the model
        // and layer 4 is the first one too many.
        if (match.captured(2).toInt() >= count)
            return QStringLiteral("tensor %1 is beyond the %2 %3 layers config.json gives")
                .arg(name)
                .arg(count)
                .arg(match.captured(1));
    }
    return std::nullopt;
}

} // namespace tolka::whisper
