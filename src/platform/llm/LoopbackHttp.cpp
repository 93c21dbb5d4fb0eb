#include "platform/llm/LoopbackHttp.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tolka {

namespace {

// A reply larger than this is no transcript rewrite; the transfer stops.
constexpr qsizetype maximumBodySize = 4 * 1024 * 1024;

struct EasyDeleter {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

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

HeaderList appendHeader(HeaderList list, const char *header)
{
    curl_slist *extended = curl_slist_append(list.get(), header);
    if (!extended)
        return list;
    list.release();
    return HeaderList(extended);
}

} // namespace

void initializeHttp()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpResult exchange(const HttpExchange &request)
{
    initializeHttp();
    HttpResult result;
    Easy easy(curl_easy_init());
    if (!easy) {
        result.transportError = QStringLiteral("libcurl could not start a request");
        return result;
    }
    CURL *handle = easy.get();
    const QByteArray url = request.url.toString(QUrl::FullyEncoded).toUtf8();
    char errorBuffer[CURL_ERROR_SIZE] = {};

    HeaderList headers;
    headers = appendHeader(std::move(headers), "Accept: application/json");
    if (request.jsonBody) {
        headers = appendHeader(std::move(headers), "Content-Type: application/json");
        // libcurl would otherwise wait for a "100 Continue" before sending
        // a body of more than a kilobyte, which the instructions always are.
        headers = appendHeader(std::move(headers), "Expect:");
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.jsonBody->size()));
        curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, request.jsonBody->constData());
    }
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // http_proxy and friends in the environment would send a loopback
    // request to another machine.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // Timeouts by signal are not safe on several threads at once.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(request.connectTimeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(request.totalTimeout.count()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    if (request.stop.stop_possible()) {
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, checkStop);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &request.stop);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
        result.transportError = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
        return result;
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
    return result;
}

} // namespace tolka
