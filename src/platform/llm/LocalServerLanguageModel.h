#pragma once

// The on-device language model as a local OpenAI-compatible server on this
// machine's loopback interface, such as llama.cpp's llama-server or Ollama's
// /v1 API.
//
// Availability: no endpoint configured means the feature is not turned on;
// an endpoint that is not on loopback is refused before any connection and
// counts as unavailable; otherwise a background GET {endpoint}/models
// decides: a 2xx answer is available, 503 (llama-server while it loads its
// model) is still preparing, anything else is unavailable. The check runs
// when asked (refreshAvailability()) and after every failed request; there is
// no polling.
//
// A request is POST {endpoint}/chat/completions, bounded by the configured
// connect and reply timeouts; past them, or on any unusable reply, it fails.
//
// Hold it in a shared_ptr without a QObject parent: segment tasks keep it
// alive while their requests run.

#include "platform/llm/LanguageModelConfig.h"
#include "cleanup/LanguageModel.h"

#include <QMutex>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <optional>

namespace tolka {

class LocalServerLanguageModel final : public LanguageModel {
    Q_OBJECT

public:
    // A check is cheap; it never waits longer than this, or the reply
    // timeout when that is shorter.
    static constexpr std::chrono::milliseconds availabilityCheckTimeout{5000};

    explicit LocalServerLanguageModel(LanguageModelConfig config);
    ~LocalServerLanguageModel() override;

    LanguageModelAvailability availability() const override { return m_availability; }
    QFuture<void> refreshAvailability() override;
    std::unique_ptr<LanguageModelSession> makeSession(const QString &instructions) override;

    const LanguageModelConfig &config() const { return m_config; }

private:
    class Session;

    LanguageModelAvailability check() const;
    void store(LanguageModelAvailability availability);
    QUrl endpointUrl(const QString &path) const;

    const LanguageModelConfig m_config;
    // The configured endpoint when it may be contacted.
    const std::optional<QUrl> m_endpoint;
    // The answer whenever there is no endpoint to ask.
    const LanguageModelAvailability m_withoutEndpoint;
    std::atomic<LanguageModelAvailability> m_availability;
    QMutex m_checkMutex;
    QFuture<void> m_check;
    // Checks get a thread of their own, so they never queue behind
    // rewrites waiting on a slow server in the shared pool.
    QThreadPool m_checkPool;
};

} // namespace tolka
