// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/llm/ChatCompletions.h"

#include "cleanup/LanguageModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace tolka {

namespace {

// Any fixed value makes the few samplers that still draw repeatable.
constexpr int samplingSeed = 42;

QJsonObject message(const char *role, const QString &content)
{
    return QJsonObject{{QStringLiteral("role"), QLatin1String(role)}, {QStringLiteral("content"), content}};
}

} // namespace

QByteArray chatCompletionRequest(const QString &model, const QString &instructions, const QString &prompt,
                                 int maximumTokens)
{
    QJsonObject request{
        {QStringLiteral("messages"), QJsonArray{message("system", instructions), message("user", prompt)}},
        {QStringLiteral("temperature"), 0},
        {QStringLiteral("top_k"), 1},
        {QStringLiteral("seed"), samplingSeed},
        {QStringLiteral("max_tokens"), maximumTokens},
        {QStringLiteral("stream"), false},
    };
    // Without the key, the choice of model is left to the server.
    if (!model.isEmpty())
        request.insert(QStringLiteral("model"), model);
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

// The checks run from the raw bytes to the finished text, as each can pass input that a later one
// refuses.
QString chatCompletionContent(const QByteArray &body)
{
    // Stateless makes a sequence cut off at the end of the body an error, instead of being held
    // back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder's call operator is lazy: converting its result to a QString does the decoding,
    // and hasError has nothing to report before that. The text itself is not needed.
    const QString decoded = decoder(body);
    Q_UNUSED(decoded);
    if (decoder.hasError())
        throw LanguageModelError(QStringLiteral("the reply is not valid UTF-8"));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw LanguageModelError(QStringLiteral("the reply is not JSON: ") + error.errorString());
    // A missing key or index yields an undefined value rather than a failure, so {"choices":[]}
    // runs through the whole chain and is caught by the isString test, as is a null content. An
    // empty string passes.
    const QJsonValue content =
        document.object().value(QStringLiteral("choices"))[0][QStringLiteral("message")][QStringLiteral("content")];
    if (!content.isString())
        throw LanguageModelError(QStringLiteral("the reply has no message content"));
    const QString text = content.toString();
    if (!text.isValidUtf16())
        throw LanguageModelError(QStringLiteral("the reply's content is not valid Unicode text"));
    return text;
}

} // namespace tolka
