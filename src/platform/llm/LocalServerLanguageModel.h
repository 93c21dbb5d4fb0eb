// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The on-device language model as a local OpenAI-compatible server on this
// machine's loopback interface, such as llama.cpp's llama-server or Ollama's
// /v1 API.
//
// State: no endpoint configured, an unusable configuration, or an endpoint
// that is not on loopback (refused before any connection) is not configured;
// otherwise a background GET {endpoint}/models decides: a 2xx answer is
// ready, 503 (llama-server while it loads its model) is loading, anything
// else, or no answer, is unreachable. The check runs when asked
// (refreshAvailability()) and after every failed request; there is no
// polling. A check still running when the model is destroyed is abandoned,
// never waited for: it stops within about a second and touches nothing of
// the model after that.
//
// A request is POST {endpoint}/chat/completions, bounded by the configured
// connect and reply timeouts and by the request's deadline; past them, or on
// any unusable reply, it fails.
//
// Hold it in a shared_ptr without a QObject parent: segment tasks keep it
// alive while their requests run.

#include "platform/llm/LanguageModelConfig.h"
#include "cleanup/LanguageModel.h"

#include <QMutex>
#include <QUrl>

#include <atomic>
#include <optional>
#include <stop_token>

namespace tolka {

class LocalServerLanguageModel final : public LanguageModel {
    Q_OBJECT

public:
    // A check is cheap; it never waits longer than this, or the reply
    // timeout when that is shorter.
    static constexpr std::chrono::milliseconds availabilityCheckTimeout{5000};

    explicit LocalServerLanguageModel(LanguageModelConfig config);
    ~LocalServerLanguageModel() override;

    LanguageModelState state() const override;
    QFuture<void> refreshAvailability() override;
    std::unique_ptr<LanguageModelSession> makeSession(const QString &instructions) override;
    std::chrono::milliseconds replyTimeout() const override { return m_config.replyTimeout; }
    QString configurationFile() const override;
    QString displayEndpoint() const override;

    const LanguageModelConfig &config() const { return m_config; }

private:
    class Session;
    struct CheckState;

    QUrl endpointUrl(const QString &path) const;

    const LanguageModelConfig m_config;
    // The configured endpoint when it may be contacted.
    const std::optional<QUrl> m_endpoint;
    // Shared with the running check, which may outlive the model.
    const std::shared_ptr<CheckState> m_checkState;
    QMutex m_checkMutex;
    QFuture<void> m_check;
};

} // namespace tolka
