#include "platform/llm/LocalServerLanguageModel.h"

#include "core/Logging.h"
#include "platform/llm/ChatCompletions.h"
#include "platform/llm/LoopbackHttp.h"

#include <QtConcurrent/QtConcurrentRun>

namespace tolka {

namespace {

LanguageModelAvailability availabilityWithoutEndpoint(const LanguageModelConfig &config)
{
    if (config.endpoint.isEmpty() && config.problem.isEmpty())
        return LanguageModelAvailability::AppleIntelligenceNotEnabled;
    return LanguageModelAvailability::Other;
}

std::optional<QUrl> usableEndpoint(const LanguageModelConfig &config)
{
    if (!config.problem.isEmpty() || config.endpoint.isEmpty())
        return std::nullopt;
    auto endpoint = loopbackEndpoint(config.endpoint);
    if (!endpoint)
        qCWarning(platformLog) << "language-model endpoint" << config.endpoint
                               << "is not an http URL on this machine's loopback interface; not using it";
    return endpoint;
}

} // namespace

class LocalServerLanguageModel::Session final : public LanguageModelSession {
public:
    Session(LocalServerLanguageModel &model, QString instructions)
        : m_model(model), m_instructions(std::move(instructions)) {}

    QString respond(const QString &prompt, const GenerationOptions &options) override
    {
        try {
            return request(prompt, options);
        } catch (const LanguageModelError &) {
            // The server may have gone away or be reloading; the next
            // segment should know before it asks.
            m_model.refreshAvailability();
            throw;
        }
    }

private:
    QString request(const QString &prompt, const GenerationOptions &options) const
    {
        if (!m_model.m_endpoint)
            throw LanguageModelError(QStringLiteral("no usable language-model endpoint"));
        HttpExchange exchange;
        exchange.url = m_model.endpointUrl(QStringLiteral("/chat/completions"));
        exchange.jsonBody =
            chatCompletionRequest(m_model.m_config.model, m_instructions, prompt, options.maximumResponseTokens);
        exchange.connectTimeout = m_model.m_config.connectTimeout;
        exchange.totalTimeout = m_model.m_config.replyTimeout;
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
      m_withoutEndpoint(availabilityWithoutEndpoint(m_config)),
      m_availability(m_endpoint ? LanguageModelAvailability::Other : m_withoutEndpoint)
{
    initializeHttp();
    m_checkPool.setMaxThreadCount(1);
}

LocalServerLanguageModel::~LocalServerLanguageModel()
{
    m_checkPool.waitForDone();
}

QFuture<void> LocalServerLanguageModel::refreshAvailability()
{
    QMutexLocker lock(&m_checkMutex);
    if (!m_check.isFinished())
        return m_check;
    m_check = QtConcurrent::run(&m_checkPool, [this] { store(check()); });
    return m_check;
}

std::unique_ptr<LanguageModelSession> LocalServerLanguageModel::makeSession(const QString &instructions)
{
    return std::make_unique<Session>(*this, instructions);
}

LanguageModelAvailability LocalServerLanguageModel::check() const
{
    if (!m_endpoint)
        return m_withoutEndpoint;
    HttpExchange exchange;
    exchange.url = endpointUrl(QStringLiteral("/models"));
    exchange.connectTimeout = m_config.connectTimeout;
    exchange.totalTimeout = std::min(availabilityCheckTimeout, m_config.replyTimeout);
    const HttpResult result = tolka::exchange(exchange);
    if (!result.responded()) {
        qCDebug(platformLog) << "language-model server not reachable:" << result.transportError;
        return LanguageModelAvailability::Other;
    }
    if (result.status >= 200 && result.status < 300)
        return LanguageModelAvailability::Available;
    if (result.status == 503)
        return LanguageModelAvailability::ModelNotReady;
    qCDebug(platformLog) << "language-model server answered its model list with" << result.status;
    return LanguageModelAvailability::Other;
}

void LocalServerLanguageModel::store(LanguageModelAvailability availability)
{
    if (m_availability.exchange(availability) == availability)
        return;
    qCDebug(platformLog) << "language-model availability is now" << int(availability);
    Q_EMIT availabilityChanged();
}

QUrl LocalServerLanguageModel::endpointUrl(const QString &path) const
{
    QUrl url = *m_endpoint;
    QString base = url.path();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + path);
    return url;
}

} // namespace tolka
