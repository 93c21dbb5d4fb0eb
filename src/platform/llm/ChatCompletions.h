// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The OpenAI-compatible chat-completions format that llama.cpp's
// llama-server and Ollama's /v1 API speak: the request for one rewrite, and
// the reply's text.

#include <QByteArray>
#include <QString>

namespace tolka {

// A system message with the instructions, a user message with the prompt,
// greedy decoding (temperature 0, top_k 1, a fixed seed), the token limit as
// max_tokens, no streaming. The model is left out when empty.
QByteArray chatCompletionRequest(const QString &model, const QString &instructions, const QString &prompt,
                                 int maximumTokens);

// choices[0].message.content of a reply body. Throws LanguageModelError for
// a body that is not valid UTF-8 or not JSON, lacks the content, or whose
// content is not valid Unicode text (an unpaired surrogate escape).
QString chatCompletionContent(const QByteArray &body);

} // namespace tolka
