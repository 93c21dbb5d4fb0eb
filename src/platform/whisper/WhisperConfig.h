// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The hyperparameters of a whisper model (config.json) and its decoding
// settings (generation_config.json), as the hub's files give them.
//
// checkAgainst() holds the weights to the shapes these numbers imply, for
// every tensor the forward pass reads, so a config that does not belong to
// the weights is refused at load with the first wrong tensor named, not
// found out as garbage text or a read past a tensor's end.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace tolka::whisper {

class SafetensorsFile;

struct ExpectedTensor {
    QString name;
    std::vector<int64_t> shape;
};

struct WhisperConfig {
    // config.json
    int dModel = 0;
    int encoderLayers = 0;
    int encoderAttentionHeads = 0;
    int encoderFfnDim = 0;
    int decoderLayers = 0;
    int decoderAttentionHeads = 0;
    int decoderFfnDim = 0;
    int numMelBins = 0;
    int vocabSize = 0;
    int maxSourcePositions = 0; // encoder positions: 1500 for a 30 s window
    int maxTargetPositions = 0; // decoder positions
    QString activationFunction; // "gelu"
    bool scaleEmbedding = false;

    // generation_config.json
    QHash<QString, int> langToId; // "<|en|>" -> 50259
    QHash<QString, int> taskToId; // "transcribe" -> 50359
    std::vector<int> suppressTokens;
    std::vector<int> beginSuppressTokens;
    int noTimestampsTokenId = -1;
    int decoderStartTokenId = -1;
    int eosTokenId = -1;
    std::optional<int> prevSotTokenId; // <|startofprev|>, where the file names it
    int maxLength = 0;
    bool isMultilingual = false;

    // Reads both files; nothing, with *error naming the file and the key,
    // when one is unreadable or a required value is missing or out of range.
    static std::optional<WhisperConfig> load(const QString &configPath, const QString &generationConfigPath,
                                             QString *error);
    static std::optional<WhisperConfig> fromJson(const QByteArray &config, const QByteArray &generationConfig,
                                                 QString *error);

    int encoderHeadDim() const { return dModel / encoderAttentionHeads; }
    int decoderHeadDim() const { return dModel / decoderAttentionHeads; }
    // The language token for a code such as "en", from lang_to_id.
    std::optional<int> languageToken(const QString &code) const;
    // Language codes ordered by token id.
    QStringList languages() const;

    // Every tensor the forward pass reads, with the shape the config implies,
    // in the order the model uses them. proj_out is not among them: absent,
    // the output projection is embed_tokens (tied).
    std::vector<ExpectedTensor> expectedTensors() const;
    // Nothing when every expected tensor is there as F32 with its shape (and
    // proj_out.weight, if present, is [vocab, d_model]); otherwise an error
    // naming the first tensor that is missing or wrong.
    std::optional<QString> checkAgainst(const SafetensorsFile &weights) const;
};

} // namespace tolka::whisper
