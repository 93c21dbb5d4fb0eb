#include "platform/llm/LanguageModelConfig.h"

#include "core/Logging.h"
#include "platform/xdg/XdgPaths.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>

namespace tolka {

namespace {

void readTimeout(const QJsonObject &object, const QString &key, std::chrono::milliseconds &bound)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return;
    const double milliseconds = value.toDouble(-1);
    if (!value.isDouble() || milliseconds < 1 || milliseconds > 3'600'000) {
        qCWarning(platformLog) << "language-model configuration:" << key
                               << "is not a positive number of milliseconds; using" << bound.count();
        return;
    }
    bound = std::chrono::milliseconds(qint64(milliseconds));
}

void readFile(const QString &path, LanguageModelConfig &config)
{
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        config.problem = QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isObject()) {
        config.problem = QStringLiteral("%1 is not a JSON object").arg(path);
        return;
    }
    const QJsonObject object = document.object();
    for (const auto &[key, field] : {std::pair{QStringLiteral("endpoint"), &config.endpoint},
                                     std::pair{QStringLiteral("model"), &config.model}}) {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull())
            continue;
        if (!value.isString()) {
            config.problem = QStringLiteral("%1: \"%2\" is not a string").arg(path, key);
            return;
        }
        *field = value.toString();
    }
    readTimeout(object, QStringLiteral("connectTimeoutMs"), config.connectTimeout);
    readTimeout(object, QStringLiteral("replyTimeoutMs"), config.replyTimeout);
}

} // namespace

QString LanguageModelConfig::standardPath()
{
    return xdgConfigHome() + QStringLiteral("/tolka/language-model.json");
}

LanguageModelConfig LanguageModelConfig::load(const QString &path)
{
    LanguageModelConfig config;
    readFile(path, config);
    if (qEnvironmentVariableIsSet("TOLKA_LLM_ENDPOINT")) {
        config.endpoint = qEnvironmentVariable("TOLKA_LLM_ENDPOINT");
        // The variable names the server outright; a broken file no longer
        // matters for where it is.
        config.problem.clear();
    }
    if (qEnvironmentVariableIsSet("TOLKA_LLM_MODEL"))
        config.model = qEnvironmentVariable("TOLKA_LLM_MODEL");
    config.endpoint = config.endpoint.trimmed();
    if (!config.problem.isEmpty())
        qCWarning(platformLog) << "language-model configuration:" << config.problem;
    return config;
}

std::optional<QUrl> loopbackEndpoint(const QString &endpoint)
{
    QUrl url(endpoint, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return std::nullopt;
    // QUrl has already turned every IPv4 spelling (127.1, 0x7f.0.0.1) into
    // dotted decimal and lower-cased names, and the URL handed to the
    // transport is rebuilt from it, so both read the same host.
    const QString host = url.host();
    if (host == QLatin1String("localhost"))
        return url;
    QHostAddress address;
    if (!address.setAddress(host))
        return std::nullopt;
    const bool loopback = address.protocol() == QAbstractSocket::IPv4Protocol
        ? (address.toIPv4Address() >> 24) == 127
        : address == QHostAddress(QHostAddress::LocalHostIPv6);
    if (!loopback)
        return std::nullopt;
    url.setHost(address.toString());
    return url;
}

} // namespace tolka
