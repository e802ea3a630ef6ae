// libcurl's calls that WinINet makes, reached through the library loaded on
// first use rather than with the platform: libcurl and what it brings with
// it (TLS, Kerberos, LDAP, SSH ...) cost every program of the suite a good
// part of its start, and most of them never go online.
#pragma once

#include <curl/curl.h>

namespace win::net {

struct CurlLibrary {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_pause) easy_pause;
  decltype(&curl_easy_escape) easy_escape;
  decltype(&curl_free) free;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_info_read) multi_info_read;
};

// The library, loaded and initialised (curl_global_init) by the first call;
// null when it cannot be loaded or lacks a call, then and ever after.
const CurlLibrary* LoadCurl();

}  // namespace win::net
