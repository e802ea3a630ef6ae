// Registry values as streams and strings (see RegistryStream.h).
#include "RegistryStream.h"

#include <vector>

#include "win/com.h"
#include "win/errors.h"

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
  if (status != ERROR_SUCCESS) {
    GlobalFree(memory);
    return status;
  }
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

LSTATUS QueryRegistryString(HKEY key, const WCHAR* value_name, WCHAR* buffer, DWORD* length) {
  if (!length) return ERROR_INVALID_PARAMETER;
  DWORD type = REG_NONE;
  DWORD bytes = *length * sizeof(WCHAR);
  LSTATUS status = RegQueryValueExW(key, value_name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  if (buffer) {
    if (bytes == 0) {
      if (*length) buffer[0] = u'\0';
    } else if (bytes % sizeof(WCHAR) != 0 || buffer[bytes / sizeof(WCHAR) - 1] != u'\0') {
      return ERROR_INVALID_DATA;
    }
  }
  *length = bytes / sizeof(WCHAR);
  return ERROR_SUCCESS;
}

LSTATUS ReadRegistryStringValue(HKEY key, const WCHAR* value_name, std::u16string& text) {
  text.clear();
  DWORD length = 0;
  LSTATUS status = QueryRegistryString(key, value_name, nullptr, &length);
  if (status != ERROR_SUCCESS) return status;
  std::vector<WCHAR> buffer;
  try {
    buffer.resize(length + 1);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  DWORD size = static_cast<DWORD>(buffer.size());
  status = QueryRegistryString(key, value_name, buffer.data(), &size);
  if (status != ERROR_SUCCESS) return status;
  text.assign(buffer.data(), size ? size - 1 : 0);
  return ERROR_SUCCESS;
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
