// libcurl loaded on first use (CurlLibrary.h), through the module loader by
// the host path the build found it at.
#include "CurlLibrary.h"

#include <mutex>

#include "win/module.h"
#include "win/text.h"

namespace win::net {

namespace {

template <typename Call>
bool Find(HMODULE module, const char* name, Call* call) {
  *call = reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return *call != nullptr;
}

bool Load(CurlLibrary* curl) {
  HMODULE module = LoadLibraryW(FromUtf8(CALVORIX_CURL_LIBRARY).c_str());
  if (!module) return false;
  // Kept loaded for the rest of the process: transfers may live until its end.
  return Find(module, "curl_global_init", &curl->global_init) && Find(module, "curl_easy_init", &curl->easy_init) &&
         Find(module, "curl_easy_cleanup", &curl->easy_cleanup) &&
         Find(module, "curl_easy_setopt", &curl->easy_setopt) &&
         Find(module, "curl_easy_getinfo", &curl->easy_getinfo) &&
         Find(module, "curl_easy_perform", &curl->easy_perform) &&
         Find(module, "curl_easy_pause", &curl->easy_pause) &&
         Find(module, "curl_easy_escape", &curl->easy_escape) && Find(module, "curl_free", &curl->free) &&
         Find(module, "curl_multi_init", &curl->multi_init) &&
         Find(module, "curl_multi_cleanup", &curl->multi_cleanup) &&
         Find(module, "curl_multi_add_handle", &curl->multi_add_handle) &&
         Find(module, "curl_multi_remove_handle", &curl->multi_remove_handle) &&
         Find(module, "curl_multi_perform", &curl->multi_perform) &&
         Find(module, "curl_multi_poll", &curl->multi_poll) &&
         Find(module, "curl_multi_info_read", &curl->multi_info_read) &&
         curl->global_init(CURL_GLOBAL_ALL) == CURLE_OK;
}

}  // namespace

const CurlLibrary* LoadCurl() {
  static std::once_flag once;
  static CurlLibrary curl{};
  static bool loaded = false;
  std::call_once(once, [] { loaded = Load(&curl); });
  return loaded ? &curl : nullptr;
}

}  // namespace win::net
