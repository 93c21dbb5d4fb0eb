// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/llm/LoopbackHttp.h"

#include "platform/dynamic/CurlLibrary.h"

#include <memory>

namespace tolka {

namespace {

// A reply larger than this is no transcript rewrite; the transfer stops.
constexpr qsizetype maximumBodySize = 4 * 1024 * 1024;

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

size_t appendBody(char *data, size_t size, size_t count, void *context)
{
    auto *body = static_cast<QByteArray *>(context);
    const size_t bytes = size * count;
    if (body->size() + qsizetype(bytes) > maximumBodySize)
        return 0; // libcurl ends the transfer with CURLE_WRITE_ERROR
    body->append(data, qsizetype(bytes));
    return bytes;
}

// libcurl calls this often while a transfer runs, and about once a second
// while it waits on a silent server.
int checkStop(void *context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::stop_token *>(context)->stop_requested() ? 1 : 0;
}

HeaderList appendHeader(const CurlFunctions &curl, HeaderList list, const char *header)
{
    curl_slist *extended = curl.slist_append(list.get(), header);
    if (!extended)
        return list;
    list.release();
    return HeaderList(extended, curl.slist_free_all);
}

} // namespace

HttpResult exchange(const HttpExchange &request)
{
    HttpResult result;
    const Loaded<CurlFunctions> loaded = loadCurl();
    if (!loaded.functions) {
        result.transportError = loaded.problem;
        return result;
    }
    const CurlFunctions &curl = *loaded.functions;
    Easy easy(curl.easy_init(), curl.easy_cleanup);
    if (!easy) {
        result.transportError = QStringLiteral("libcurl could not start a request");
        return result;
    }
    CURL *handle = easy.get();
    const QByteArray url = request.url.toString(QUrl::FullyEncoded).toUtf8();
    char errorBuffer[CURL_ERROR_SIZE] = {};

    HeaderList headers(nullptr, curl.slist_free_all);
    headers = appendHeader(curl, std::move(headers), "Accept: application/json");
    if (request.jsonBody) {
        headers = appendHeader(curl, std::move(headers), "Content-Type: application/json");
        // libcurl would otherwise wait for a "100 Continue" before sending
        // a body of more than a kilobyte, which the instructions always are.
        headers = appendHeader(curl, std::move(headers), "Expect:");
        curl.easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.jsonBody->size()));
        curl.easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, request.jsonBody->constData());
    }
    curl.easy_setopt(handle, CURLOPT_URL, url.constData());
    curl.easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // http_proxy and friends in the environment would send a loopback
    // request to another machine.
    curl.easy_setopt(handle, CURLOPT_PROXY, "");
    curl.easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // Timeouts by signal are not safe on several threads at once.
    curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(request.connectTimeout.count()));
    curl.easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(request.totalTimeout.count()));
    curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendBody);
    curl.easy_setopt(handle, CURLOPT_WRITEDATA, &result.body);
    curl.easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    if (request.stop.stop_possible()) {
        curl.easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, checkStop);
        curl.easy_setopt(handle, CURLOPT_XFERINFODATA, &request.stop);
        curl.easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode code = curl.easy_perform(handle);
    if (code != CURLE_OK) {
        result.transportError = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl.easy_strerror(code));
        return result;
    }
    curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
    return result;
}

} // namespace tolka
