// Registering an in-process server library, as regsvr32 and the prefix
// tool's server-register do: one loader call and one exported function.
#include "win/com.h"
#include "win/errors.h"
#include "win/module.h"

namespace win::com {

HRESULT UpdateServerLibrary(const std::u16string& library, bool add, bool* loaded) {
  HMODULE module = library.empty() ? nullptr : LoadLibraryW(library.c_str());
  if (loaded) *loaded = module != nullptr;
  if (!module) return HRESULT_FROM_WIN32(library.empty() ? ERROR_INVALID_PARAMETER : GetLastError());
  const char* entry = add ? "DllRegisterServer" : "DllUnregisterServer";
  auto update = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(module, entry)));
  const HRESULT hr = update ? update() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  FreeLibrary(module);
  return hr;
}

}  // namespace win::com
