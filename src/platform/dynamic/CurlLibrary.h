// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// libcurl, loaded from libcurl.so.4 at its first use and kept from then on.
// Only the functions Tolka calls are resolved; the types and constants come
// from libcurl's headers as usual.

#include "platform/dynamic/SharedLibrary.h"

#include <curl/curl.h>

namespace tolka {

struct CurlFunctions {
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

// Loads and initializes libcurl the first time it is called, from any
// thread; later calls return the same answer at once. The functions are
// null when libcurl cannot be used, and problem says why, for example
// "libcurl is not installed (Debian package libcurl4)".
Loaded<CurlFunctions> loadCurl();

} // namespace tolka
