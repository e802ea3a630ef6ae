// libcurl loaded on first use (CurlLibrary.h), by its run-time name.
#include "platform/net/CurlLibrary.h"

#include "platform/core/HostCalls.h"

namespace win::net {

namespace {

using host::FindHostCall;

// Opens libcurl and fills the table call by call. The chain stops at the first name not found, so
// a table is usable only when this returns true. curl_global_init stands last because it is called
// through the pointer looked up first, and only once every other call is known to be there.
bool Load(CurlLibrary* curl) {
  // Kept loaded for the rest of the process: transfers may live until its end.
  void* module = host::OpenHostLibrary(CALVORIX_CURL_LIBRARY);
  if (!module) return false;
  return FindHostCall(module, "curl_global_init", &curl->global_init) &&
         FindHostCall(module, "curl_easy_init", &curl->easy_init) &&
         FindHostCall(module, "curl_easy_cleanup", &curl->easy_cleanup) &&
         FindHostCall(module, "curl_easy_setopt", &curl->easy_setopt) &&
         FindHostCall(module, "curl_easy_getinfo", &curl->easy_getinfo) &&
         FindHostCall(module, "curl_easy_perform", &curl->easy_perform) &&
         FindHostCall(module, "curl_easy_pause", &curl->easy_pause) &&
         FindHostCall(module, "curl_easy_escape", &curl->easy_escape) &&
         FindHostCall(module, "curl_free", &curl->free) && FindHostCall(module, "curl_multi_init", &curl->multi_init) &&
         FindHostCall(module, "curl_multi_cleanup", &curl->multi_cleanup) &&
         FindHostCall(module, "curl_multi_add_handle", &curl->multi_add_handle) &&
         FindHostCall(module, "curl_multi_remove_handle", &curl->multi_remove_handle) &&
         FindHostCall(module, "curl_multi_perform", &curl->multi_perform) &&
         FindHostCall(module, "curl_multi_poll", &curl->multi_poll) &&
         FindHostCall(module, "curl_multi_info_read", &curl->multi_info_read) &&
         curl->global_init(CURL_GLOBAL_ALL) == CURLE_OK;
}

}  // namespace

// Callers share one table. Null has to be checked before the first use: InternetOpenA does so for
// the WinINet calls, whose other code dereferences the result directly.
const CurlLibrary* LoadCurl() { return host::LoadHostTableOnce<CurlLibrary, Load>(); }

}  // namespace win::net
