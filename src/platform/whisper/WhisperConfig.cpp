#include "platform/whisper/WhisperConfig.h"

#include "platform/whisper/SafetensorsFile.h"

namespace tolka::whisper {

std::optional<WhisperConfig> WhisperConfig::load(const QString &, const QString &, QString *error)
{
    if (error)
        *error = QStringLiteral("not implemented yet");
    return std::nullopt;
}

std::optional<WhisperConfig> WhisperConfig::fromJson(const QByteArray &, const QByteArray &, QString *error)
{
    if (error)
        *error = QStringLiteral("not implemented yet");
    return std::nullopt;
}

std::optional<int> WhisperConfig::languageToken(const QString &) const { return std::nullopt; }
QStringList WhisperConfig::languages() const { return {}; }
std::vector<ExpectedTensor> WhisperConfig::expectedTensors() const { return {}; }
std::optional<QString> WhisperConfig::checkAgainst(const SafetensorsFile &) const
{
    return QStringLiteral("not implemented yet");
}

} // namespace tolka::whisper
