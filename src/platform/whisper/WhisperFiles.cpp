// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/whisper/WhisperFiles.h"

#include <QDir>
#include <QFileInfo>

namespace tolka::whisper {

namespace {

// Turns a model folder into one WhisperFiles value, in stages that end at the first failure: the
// folder and its file names, then the config, the tokenizer, the special token ids, and last the
// weights. The order matters, since checkTokens() needs both the config and the tokenizer, and the
// weights are held against the config. Each failure leaves through one lambda that fills the
// caller's error.
const QString configName = QStringLiteral("config.json");
const QString generationName = QStringLiteral("generation_config.json");
const QString vocabName = QStringLiteral("vocab.json");
const QString mergesName = QStringLiteral("merges.txt");
const QString addedTokensName = QStringLiteral("added_tokens.json");
const QString weightsName = QStringLiteral("model.safetensors");

// The ids generation_config.json uses must be the tokens the tokenizer
// spells that way, or the prompt would ask for the wrong language or task.
std::optional<QString> checkTokens(const WhisperConfig &config, const WhisperTokenizer &tokenizer)
{
    const auto same = [&tokenizer](const QString &token, int id, const QString &key) -> std::optional<QString> {
        const std::optional<int> actual = tokenizer.specialToken(token);
        // An empty optional never equals an int, so a token the tokenizer lacks fails here just as
        // a different id does.
        if (actual == id)
            return std::nullopt;
        // With eos_token_id 7 and the tokenizer's id 5, this reads "generation_config.json gives
        // eos_token_id as 7, but the tokenizer has <|endoftext|> at 5".
        return QStringLiteral("generation_config.json gives %1 as %2, but the tokenizer has %3")
            .arg(key)
            .arg(id)
            .arg(actual ? QStringLiteral("%1 at %2").arg(token).arg(*actual) : QStringLiteral("no %1").arg(token));
    };
    if (auto wrong = same(QStringLiteral("<|startoftranscript|>"), config.decoderStartTokenId,
                          QStringLiteral("decoder_start_token_id")))
        return wrong;
    if (auto wrong = same(QStringLiteral("<|endoftext|>"), config.eosTokenId, QStringLiteral("eos_token_id")))
        return wrong;
    if (auto wrong = same(QStringLiteral("<|notimestamps|>"), config.noTimestampsTokenId,
                          QStringLiteral("no_timestamps_token_id")))
        return wrong;
    for (auto it = config.langToId.constBegin(); it != config.langToId.constEnd(); ++it) {
        if (auto wrong = same(it.key(), *it, QStringLiteral("lang_to_id %1").arg(it.key())))
            return wrong;
    }
    // Task keys are bare and get their marks here, so transcribe is looked up as <|transcribe|>;
    // language keys above are looked up as they stand.
    for (auto it = config.taskToId.constBegin(); it != config.taskToId.constEnd(); ++it) {
        if (auto wrong =
                same(QStringLiteral("<|%1|>").arg(it.key()), *it, QStringLiteral("task_to_id %1").arg(it.key())))
            return wrong;
    }
    // Fewer tokens than vocab_size pass: the embedding rows left over just have no string.
    if (tokenizer.size() > config.vocabSize)
        return QStringLiteral(
                   "vocab.json and added_tokens.json hold %1 tokens, more than the vocab_size %2 of config.json")
            .arg(tokenizer.size())
            .arg(config.vocabSize);
    return std::nullopt;
}

} // namespace

// load() checks the names in this order, so with several files gone the first one listed is
// reported.
QStringList WhisperFiles::requiredFiles()
{
    return {configName, generationName, vocabName, mergesName, addedTokensName, weightsName};
}

std::optional<WhisperFiles> WhisperFiles::load(const QString &folder, QString *error)
{
    // error may be null; the reason is then dropped and only the empty result tells of the
    // failure.
    const auto fail = [error](const QString &why) -> std::optional<WhisperFiles> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const QDir dir(folder);
    if (!QFileInfo(folder).isDir())
        return fail(QStringLiteral("the model folder %1 does not exist").arg(folder));
    for (const QString &name : requiredFiles()) {
        if (!QFileInfo::exists(dir.filePath(name)))
            return fail(QStringLiteral("%1 is missing").arg(name));
    }

    // The readers' errors start with the file's name.
    QString why;
    std::optional<WhisperConfig> config =
        WhisperConfig::load(dir.filePath(configName), dir.filePath(generationName), &why);
    if (!config)
        return fail(why);
    std::optional<WhisperTokenizer> tokenizer =
        WhisperTokenizer::load(dir.filePath(vocabName), dir.filePath(mergesName), dir.filePath(addedTokensName), &why);
    if (!tokenizer)
        return fail(why);
    // Done before the weights are opened, so mismatched ids are reported without touching the
    // largest file.
    if (std::optional<QString> wrong = checkTokens(*config, *tokenizer))
        return fail(*wrong);

    std::optional<SafetensorsFile> weights = SafetensorsFile::open(dir.filePath(weightsName), &why);
    // One arg call fills both places, so a percent sign and digit inside why is not taken for a
    // placeholder.
    if (!weights)
        return fail(QStringLiteral("%1 is damaged: %2").arg(weightsName, why));
    if (std::optional<QString> wrong = config->checkAgainst(*weights))
        return fail(QStringLiteral("%1 does not match config.json: %2").arg(weightsName, *wrong));

    // The absolute path keeps folder valid if the working directory changes later.
    return WhisperFiles{dir.absolutePath(), std::move(*config), std::move(*tokenizer), std::move(*weights)};
}

} // namespace tolka::whisper
