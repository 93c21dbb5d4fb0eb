// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/llm/LocalServerLanguageModel.h"

#include "platform/llm/LlmLog.h"
#include "platform/llm/ChatCompletions.h"
#include "platform/llm/LoopbackHttp.h"

#include <QPromise>

#include <thread>

namespace tolka {

namespace {

std::optional<QUrl> usableEndpoint(const LanguageModelConfig &config)
{
    if (!config.problem.isEmpty() || config.endpoint.isEmpty())
        return std::nullopt;
    auto endpoint = loopbackEndpoint(config.endpoint);
    if (!endpoint)
        qCWarning(llmLog) << "language-model endpoint" << endpointForDisplay(config.endpoint)
                          << "is not an http URL on this machine's loopback interface; not using it";
    return endpoint;
}

QUrl withPath(const QUrl &endpoint, const QString &path)
{
    QUrl url = endpoint;
    QString base = url.path();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + path);
    return url;
}

struct CheckResult {
    LanguageModelState state = LanguageModelState::Unreachable;
    // For the log: what the server said, when it did not say it was ready.
    QString detail;
};

CheckResult check(const HttpExchange &exchange)
{
    const HttpResult result = tolka::exchange(exchange);
    if (!result.responded())
        return {LanguageModelState::Unreachable, QStringLiteral("not reachable: ") + result.transportError};
    if (result.status >= 200 && result.status < 300)
        return {LanguageModelState::Ready, {}};
    if (result.status == 503)
        return {LanguageModelState::Loading, {}};
    return {LanguageModelState::Unreachable, QStringLiteral("answered its model list with %1").arg(result.status)};
}

} // namespace

// What a check shares with the model: the state it stores, and the model to
// announce a change on while the model is still there.
struct LocalServerLanguageModel::CheckState {
    explicit CheckState(LanguageModelState initial) : state(initial) { }

    std::atomic<LanguageModelState> state;
    std::stop_source abandon;
    QMutex ownerMutex;
    LocalServerLanguageModel *owner = nullptr;
};

class LocalServerLanguageModel::Session final : public LanguageModelSession {
public:
    Session(LocalServerLanguageModel &model, QString instructions)
        : m_model(model), m_instructions(std::move(instructions))
    { }

    QString respond(const QString &prompt, const GenerationOptions &options) override
    {
        try {
            return request(prompt, options);
        } catch (const LanguageModelError &) {
            // The server may have gone away or be reloading; the next
            // dictation should know before it asks.
            m_model.refreshAvailability();
            throw;
        }
    }

private:
    QString request(const QString &prompt, const GenerationOptions &options) const
    {
        using namespace std::chrono;
        if (!m_model.m_endpoint)
            throw LanguageModelError(QStringLiteral("no usable language-model endpoint"));
        const auto now = steady_clock::now();
        if (options.deadline <= now)
            throw LanguageModelError(QStringLiteral("no time left for the language model"));
        HttpExchange exchange;
        exchange.url = m_model.endpointUrl(QStringLiteral("/chat/completions"));
        exchange.jsonBody =
            chatCompletionRequest(m_model.m_config.model, m_instructions, prompt, options.maximumResponseTokens);
        exchange.connectTimeout = m_model.m_config.connectTimeout;
        // libcurl reads a zero bound as none at all.
        exchange.totalTimeout =
            std::max(milliseconds(1),
                     std::min(m_model.m_config.replyTimeout, ceil<milliseconds>(options.deadline - now)));
        const HttpResult result = tolka::exchange(exchange);
        if (!result.responded())
            throw LanguageModelError(QStringLiteral("language-model request failed: ") + result.transportError);
        if (result.status != 200)
            throw LanguageModelError(QStringLiteral("language-model server answered %1").arg(result.status));
        return chatCompletionContent(result.body);
    }

    LocalServerLanguageModel &m_model;
    QString m_instructions;
};

LocalServerLanguageModel::LocalServerLanguageModel(LanguageModelConfig config)
    : m_config(std::move(config)),
      m_endpoint(usableEndpoint(m_config)),
      // Until the first check has answered, a configured server counts as
      // not answering.
      m_checkState(std::make_shared<CheckState>(m_endpoint ? LanguageModelState::Unreachable
                                                           : LanguageModelState::NotConfigured))
{
    m_checkState->owner = this;
}

LocalServerLanguageModel::~LocalServerLanguageModel()
{
    // A check against a hung server may take its whole bound; it goes on
    // alone and stores its answer where nobody reads it any more.
    m_checkState->abandon.request_stop();
    QMutexLocker lock(&m_checkState->ownerMutex);
    m_checkState->owner = nullptr;
}

LanguageModelState LocalServerLanguageModel::state() const
{
    return m_checkState->state;
}

QFuture<void> LocalServerLanguageModel::refreshAvailability()
{
    QMutexLocker lock(&m_checkMutex);
    if (!m_check.isFinished())
        return m_check;
    QPromise<void> promise;
    m_check = promise.future();
    promise.start();
    if (!m_endpoint) {
        promise.finish();
        return m_check;
    }
    HttpExchange exchange;
    exchange.url = endpointUrl(QStringLiteral("/models"));
    exchange.connectTimeout = m_config.connectTimeout;
    exchange.totalTimeout = std::min(availabilityCheckTimeout, m_config.replyTimeout);
    exchange.stop = m_checkState->abandon.get_token();
    // A thread of its own rather than a pool's: it must not queue behind
    // rewrites waiting on a slow server, and no pool may wait for it when
    // the model goes.
    std::thread([shared = m_checkState, exchange = std::move(exchange), promise = std::move(promise)]() mutable {
        const CheckResult result = check(exchange);
        {
            QMutexLocker lock(&shared->ownerMutex);
            if (shared->owner) {
                if (!result.detail.isEmpty())
                    qCDebug(llmLog) << "language-model server" << result.detail;
                if (shared->state.exchange(result.state) != result.state) {
                    qCDebug(llmLog) << "language-model state is now" << int(result.state);
                    Q_EMIT shared->owner->availabilityChanged();
                }
            }
        }
        promise.finish();
    }).detach();
    return m_check;
}

std::unique_ptr<LanguageModelSession> LocalServerLanguageModel::makeSession(const QString &instructions)
{
    return std::make_unique<Session>(*this, instructions);
}

QString LocalServerLanguageModel::configurationFile() const
{
    return LanguageModelConfig::displayPath(m_config.path.isEmpty() ? LanguageModelConfig::standardPath()
                                                                    : m_config.path);
}

QString LocalServerLanguageModel::displayEndpoint() const
{
    return endpointForDisplay(m_config.endpoint);
}

QUrl LocalServerLanguageModel::endpointUrl(const QString &path) const
{
    return withPath(*m_endpoint, path);
}

} // namespace tolka
