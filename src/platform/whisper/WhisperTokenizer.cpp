#include "platform/whisper/WhisperTokenizer.h"

namespace tolka::whisper {

std::optional<WhisperTokenizer> WhisperTokenizer::load(const QString &, const QString &, const QString &,
                                                       QString *error)
{
    if (error)
        *error = QStringLiteral("not implemented yet");
    return std::nullopt;
}

std::optional<WhisperTokenizer> WhisperTokenizer::fromData(const QByteArray &, const QByteArray &,
                                                           const QByteArray &, QString *error)
{
    if (error)
        *error = QStringLiteral("not implemented yet");
    return std::nullopt;
}

QString WhisperTokenizer::decode(const std::vector<int> &) const { return {}; }
std::vector<int> WhisperTokenizer::encode(const QString &) const { return {}; }
std::vector<int> WhisperTokenizer::encodeWord(const QString &) const { return {}; }
std::optional<int> WhisperTokenizer::specialToken(const QString &) const { return std::nullopt; }
std::optional<int> WhisperTokenizer::languageToken(const QString &) const { return std::nullopt; }
bool WhisperTokenizer::isSpecial(int) const { return false; }
std::optional<QString> WhisperTokenizer::tokenString(int) const { return std::nullopt; }

} // namespace tolka::whisper
