// Registry values as streams and strings (see RegistryStream.h).
#include "common/settings/RegistryStream.h"

#include <vector>

#include "win/com.h"
#include "win/errors.h"

// Moves data between registry values, memory streams and COM objects. Reading asks for the value's
// size, fills a global memory block and hands it to a new stream; writing takes the block back out
// of such a stream. The object helpers find an object's IPersistStream and let it load or save
// itself through a stream. Win32 errors come back unconverted, as positive numbers that SUCCEEDED
// would accept, so callers must compare the result with 0.
HRESULT ReadRegistryValueAsStream(HKEY key, const WCHAR* value_name, IStream** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  DWORD size = 0;
  LSTATUS status = RegQueryValueExW(key, value_name, nullptr, nullptr, nullptr, &size);
  if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return status;
  // A block of at least one byte, so an empty value still makes a stream.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size ? size : 1);
  if (!memory) return static_cast<HRESULT>(GetLastError());
  BYTE* data = static_cast<BYTE*>(GlobalLock(memory));
  DWORD read = size;
  status = data ? RegQueryValueExW(key, value_name, nullptr, nullptr, data, &read) : ERROR_NOT_ENOUGH_MEMORY;
  if (data) GlobalUnlock(memory);
  // A value that grew since the size query fails here with ERROR_MORE_DATA; one that shrank
  // passes, with its smaller length in `read`.
  if (status != ERROR_SUCCESS) {
    GlobalFree(memory);
    return status;
  }
  // TRUE hands the block to the stream, so it is freed here only when the creation fails.
  HRESULT hr = CreateStreamOnHGlobal(memory, TRUE, stream);
  if (FAILED(hr)) {
    GlobalFree(memory);
    return hr;
  }
  // The stream's size is the value's, not the block's rounded size.
  ULARGE_INTEGER length{};
  length.QuadPart = read;
  (*stream)->SetSize(length);
  return 0;
}

HRESULT WriteStreamToRegistryValue(HKEY key, const WCHAR* value_name, IStream* stream) {
  if (!stream) return E_POINTER;
  STATSTG stat{};
  HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  HGLOBAL memory = nullptr;
  // Works only for streams built on global memory, as CreateStreamOnHGlobal makes them.
  hr = GetHGlobalFromStream(stream, &memory);
  if (FAILED(hr)) return hr;
  const DWORD size = static_cast<DWORD>(stat.cbSize.QuadPart);
  if (stat.cbSize.QuadPart > GlobalSize(memory)) return E_UNEXPECTED;
  const BYTE* data = static_cast<const BYTE*>(GlobalLock(memory));
  if (!data && size) return E_OUTOFMEMORY;
  LSTATUS status = RegSetValueExW(key, value_name, 0, REG_BINARY, data, size);
  GlobalUnlock(memory);
  return status;
}

HRESULT LoadObjectFromStream(IUnknown* object, IStream* stream) {
  if (!object || !stream) return E_POINTER;
  IPersistStream* persist = nullptr;
  HRESULT hr = object->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist));
  if (FAILED(hr)) return hr;
  hr = persist->Load(stream);
  persist->Release();
  return hr;
}

HRESULT SaveObjectToStream(IUnknown* object, IStream* stream) {
  if (!object || !stream) return E_POINTER;
  IPersistStream* persist = nullptr;
  HRESULT hr = object->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist));
  if (FAILED(hr)) return hr;
  hr = persist->Save(stream, TRUE);
  persist->Release();
  return hr;
}
