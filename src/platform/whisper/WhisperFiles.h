// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A whisper model folder as the hub lays it out: config.json,
// generation_config.json, vocab.json, merges.txt, added_tokens.json and
// model.safetensors. load() reads all of them and checks them against each
// other (the weights against the config, the config's special ids against
// the tokenizer), so what it returns is ready to run; otherwise it says which
// file is missing or damaged, and why.

#include "platform/whisper/SafetensorsFile.h"
#include "platform/whisper/WhisperConfig.h"
#include "platform/whisper/WhisperTokenizer.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tolka::whisper {

struct WhisperFiles {
    QString folder;
    WhisperConfig config;
    WhisperTokenizer tokenizer;
    SafetensorsFile weights;

    // The file names a model folder needs, as the hub names them.
    static QStringList requiredFiles();
    // Nothing, with *error in words for the user that start with the file
    // at fault ("config.json is missing", "model.safetensors is damaged:
    // ...", "vocab.json is not valid JSON: ..."), when the folder is not a
    // usable model.
    static std::optional<WhisperFiles> load(const QString &folder, QString *error);
};

} // namespace tolka::whisper
