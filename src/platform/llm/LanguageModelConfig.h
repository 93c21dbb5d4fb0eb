// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Where the local language-model server is, read from
// $XDG_CONFIG_HOME/tolka/language-model.json:
//
//   {"endpoint": "http://127.0.0.1:8080/v1", "model": "...",
//    "connectTimeoutMs": 2000, "replyTimeoutMs": 20000}
//
// Every key is optional. TOLKA_LLM_ENDPOINT and TOLKA_LLM_MODEL override the
// file when set; set and empty means none. A missing file means no server is
// configured. A file that is not a JSON object, or whose endpoint or model
// is not a string, leaves the configuration unusable (`problem` says why);
// a timeout that is not a positive number of milliseconds keeps its default.
// Anything but a regular file in its place (a FIFO, a device, a directory)
// is not read at all, and leaves the configuration unusable too.

#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace tolka {

struct LanguageModelConfig {
    static constexpr std::chrono::milliseconds defaultConnectTimeout{2000};
    static constexpr std::chrono::milliseconds defaultReplyTimeout{20000};

    // As configured; empty when no server is configured.
    QString endpoint;
    // Sent as the request's model; servers with one model ignore it.
    QString model;
    // The connection must be made within this bound.
    std::chrono::milliseconds connectTimeout = defaultConnectTimeout;
    // The whole reply must have arrived within this bound.
    std::chrono::milliseconds replyTimeout = defaultReplyTimeout;
    // Why the configuration cannot be used; empty when it can.
    QString problem;
    // The file it was read from; empty when it was made in code.
    QString path;

    // $XDG_CONFIG_HOME/tolka/language-model.json.
    static QString standardPath();
    static LanguageModelConfig load(const QString &path = standardPath());
    // The path for messages, with the home directory as "~".
    static QString displayPath(const QString &path);
};

// The endpoint as shown to the user, in messages and logs: as configured,
// without the user name and password that a URL may carry before its host,
// and with the value of every query or fragment parameter whose name holds
// key, token, secret, password, passwd, auth or credential (in any case:
// api_key, access_token, X-Auth) shown as REDACTED. Works on any text, also
// one that is no valid URL; control characters are removed as
// core/PrintableText.h does.
QString endpointForDisplay(const QString &endpoint);

// The endpoint as a URL when it is an http or https URL whose host is a
// loopback address (127.0.0.0/8, ::1) or "localhost", with the host in its
// canonical form; nothing otherwise. No server off this machine is ever
// contacted.
std::optional<QUrl> loopbackEndpoint(const QString &endpoint);

} // namespace tolka
