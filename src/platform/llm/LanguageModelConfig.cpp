// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/llm/LanguageModelConfig.h"

#include "core/ConfigFile.h"
#include "platform/llm/LlmLog.h"
#include "platform/xdg/XdgPaths.h"
#include "core/PrintableText.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolka {

namespace {

void readTimeout(const QJsonObject &object, const QString &key, std::chrono::milliseconds &bound)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return;
    const double milliseconds = value.toDouble(-1);
    if (!value.isDouble() || milliseconds < 1 || milliseconds > 3'600'000) {
        qCWarning(llmLog) << "language-model configuration:" << key << "is not a positive number of milliseconds; using"
                          << bound.count();
        return;
    }
    bound = std::chrono::milliseconds(qint64(milliseconds));
}

// A few endpoint and timeout keys; anything larger is no configuration.
constexpr qint64 maximumFileSize = 1024 * 1024;

// The file's contents, or nothing with config.problem set, or nothing when
// there is no file. A FIFO in its place would otherwise hold up the app and
// every command until something writes to it.
std::optional<QByteArray> readConfigFile(const QString &path, LanguageModelConfig &config)
{
    const ConfigFileRead file = tolka::readConfigFile(path, maximumFileSize);
    switch (file.status) {
    case ConfigFileRead::Status::Read:
        return file.data;
    case ConfigFileRead::Status::Missing:
        break;
    case ConfigFileRead::Status::NotRegularFile:
        config.problem = QStringLiteral("%1 is not a regular file; not reading it").arg(path);
        break;
    case ConfigFileRead::Status::TooLarge:
        config.problem = QStringLiteral("%1 is larger than %2 bytes; not reading it").arg(path).arg(maximumFileSize);
        break;
    case ConfigFileRead::Status::Unreadable:
        config.problem = QStringLiteral("%1 cannot be read: %2").arg(path, file.error);
        break;
    }
    return std::nullopt;
}

void readFile(const QString &path, LanguageModelConfig &config)
{
    const std::optional<QByteArray> contents = readConfigFile(path, config);
    if (!contents)
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*contents, &error);
    if (!document.isObject()) {
        config.problem = QStringLiteral("%1 is not a JSON object").arg(path);
        return;
    }
    const QJsonObject object = document.object();
    for (const auto &[key, field] :
         {std::pair{QStringLiteral("endpoint"), &config.endpoint}, std::pair{QStringLiteral("model"), &config.model}}) {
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
    config.path = path;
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
        qCWarning(llmLog) << "language-model configuration:" << config.problem;
    return config;
}

QString LanguageModelConfig::displayPath(const QString &path)
{
    const QString home = QDir::homePath();
    if (home.size() > 1 && path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

namespace {

// Whether a query or fragment parameter of this name carries a secret, as
// servers and proxies name them: key, api_key, access_token, X-Auth, ...
bool namesASecret(QStringView name)
{
    const QString decoded = QUrl::fromPercentEncoding(name.toUtf8()).toLower();
    for (const char *word : {"key", "token", "secret", "password", "passwd", "auth", "credential"}) {
        if (decoded.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

// The parameters "name=value" joined by & or ;, each value whose name names
// a secret replaced.
QString withSecretValuesRedacted(const QString &parameters)
{
    QString shown;
    qsizetype start = 0;
    while (start <= parameters.size()) {
        qsizetype end = start;
        while (end < parameters.size() && parameters.at(end) != QLatin1Char('&')
               && parameters.at(end) != QLatin1Char(';'))
            ++end;
        const QStringView parameter = QStringView(parameters).mid(start, end - start);
        const qsizetype equals = parameter.indexOf(QLatin1Char('='));
        if (equals != -1 && namesASecret(parameter.left(equals)))
            shown += parameter.left(equals + 1).toString() + QLatin1String("REDACTED");
        else
            shown += parameter;
        if (end < parameters.size())
            shown += parameters.at(end);
        start = end + 1;
    }
    return shown;
}

} // namespace

QString endpointForDisplay(const QString &endpoint)
{
    // By hand rather than through QUrl: the endpoint may be no valid URL,
    // and it must still be shown without its secrets.
    const qsizetype schemeEnd = endpoint.indexOf(QLatin1String("://"));
    const qsizetype authority = schemeEnd == -1 ? 0 : schemeEnd + 3;
    qsizetype authorityEnd = endpoint.size();
    for (const QChar delimiter : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = endpoint.indexOf(delimiter, authority);
        if (at != -1)
            authorityEnd = std::min(authorityEnd, at);
    }
    QString shown = endpoint;
    const qsizetype userInfoEnd =
        authorityEnd == authority ? -1 : endpoint.lastIndexOf(QLatin1Char('@'), authorityEnd - 1);
    if (userInfoEnd >= authority)
        shown = endpoint.left(authority) + endpoint.mid(userInfoEnd + 1);
    const qsizetype hostEnd = authorityEnd - (userInfoEnd >= authority ? userInfoEnd + 1 - authority : 0);
    // The query and the fragment: a token may ride in either.
    const qsizetype fragment = shown.indexOf(QLatin1Char('#'), hostEnd);
    const qsizetype query = shown.indexOf(QLatin1Char('?'), hostEnd);
    QString redacted = shown.left(query != -1 && (fragment == -1 || query < fragment) ? query + 1
                                      : fragment != -1                                ? fragment + 1
                                                                                      : shown.size());
    if (query != -1 && (fragment == -1 || query < fragment)) {
        const qsizetype queryEnd = fragment == -1 ? shown.size() : fragment;
        redacted += withSecretValuesRedacted(shown.mid(query + 1, queryEnd - query - 1));
        if (fragment != -1)
            redacted += QLatin1Char('#');
    }
    if (fragment != -1)
        redacted += withSecretValuesRedacted(shown.mid(fragment + 1));
    // The endpoint comes from a file or the environment.
    return printableText(redacted);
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
