#include "platform/whisper/WhisperFiles.h"

namespace tolka::whisper {

QStringList WhisperFiles::requiredFiles()
{
    return {QStringLiteral("config.json"),      QStringLiteral("generation_config.json"),
            QStringLiteral("vocab.json"),       QStringLiteral("merges.txt"),
            QStringLiteral("added_tokens.json"), QStringLiteral("model.safetensors")};
}

std::optional<WhisperFiles> WhisperFiles::load(const QString &, QString *error)
{
    if (error)
        *error = QStringLiteral("not implemented yet");
    return std::nullopt;
}

} // namespace tolka::whisper
