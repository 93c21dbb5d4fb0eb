// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// One HTTP exchange with the local language-model server, made with libcurl
// on the calling thread and bounded in time.
//
// Why blocking libcurl: the requests are made from pool threads, one per
// transcript segment, and a QNetworkAccessManager would need an event loop
// running in each of them. libcurl's easy interface needs none, and its
// connect and transfer bounds (CURLOPT_CONNECTTIMEOUT_MS, CURLOPT_TIMEOUT_MS)
// end a request to a hung server on time. libcurl is loaded at the first
// exchange, never at start; when it cannot be, the exchange fails with the
// reason as its transport error.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <stop_token>

namespace tolka {

struct HttpExchange {
    QUrl url;
    // Sent as a JSON POST when present; a GET otherwise.
    std::optional<QByteArray> jsonBody;
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::milliseconds totalTimeout{0};
    // A stop request ends the exchange within about a second, as a failure.
    std::stop_token stop;
};

struct HttpResult {
    // Empty when a response arrived; otherwise why none did.
    QString transportError;
    long status = 0;
    QByteArray body;
    bool responded() const { return transportError.isEmpty(); }
};

// Never goes through a proxy and follows no redirect, so the request can
// only reach the host in the URL.
HttpResult exchange(const HttpExchange &request);

} // namespace tolka
