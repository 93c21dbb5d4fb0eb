// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/dynamic/CurlLibrary.h"

#include <mutex>

namespace tolka {

Loaded<CurlFunctions> loadCurl()
{
    static std::once_flag once;
    static CurlFunctions functions;
    static QString problem;
    std::call_once(once, [] {
        SharedLibrary library("libcurl.so.4", QStringLiteral("libcurl"), QStringLiteral("libcurl4"));
        decltype(&curl_global_init) globalInit = nullptr;
        library.resolve(globalInit, "curl_global_init");
        library.resolve(functions.easy_init, "curl_easy_init");
        library.resolve(functions.easy_cleanup, "curl_easy_cleanup");
        library.resolve(functions.easy_setopt, "curl_easy_setopt");
        library.resolve(functions.easy_perform, "curl_easy_perform");
        library.resolve(functions.easy_getinfo, "curl_easy_getinfo");
        library.resolve(functions.easy_strerror, "curl_easy_strerror");
        library.resolve(functions.slist_append, "curl_slist_append");
        library.resolve(functions.slist_free_all, "curl_slist_free_all");
        problem = library.problem();
        // Once, inside call_once, and nothing else in the process uses
        // libcurl: curl_global_init is never run twice at a time, which
        // libcurl before 7.84 did not allow. There is no matching
        // curl_global_cleanup, as the library is never unloaded.
        if (problem.isEmpty() && globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            problem = QStringLiteral("libcurl could not be initialized");
    });
    if (!problem.isEmpty())
        return {nullptr, problem};
    return {&functions, {}};
}

} // namespace tolka
