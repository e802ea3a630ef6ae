// The field coding of the schedule values on memory streams (see
// SchedulerInternal.h). Every number is little-endian, whatever the host.
#include <cstring>

#include "SchedulerInternal.h"
#include "win/atl.h"

using win::atl::CComPtr;

namespace scheduler_internal {

namespace {

HRESULT WriteAll(IStream* stream, const void* data, ULONG size) {
  ULONG written = 0;
  HRESULT hr = stream->Write(data, size, &written);
  if (FAILED(hr)) return hr;
  return written == size ? S_OK : E_FAIL;
}

HRESULT ReadAll(IStream* stream, void* data, ULONG size) {
  ULONG read = 0;
  HRESULT hr = stream->Read(data, size, &read);
  if (FAILED(hr)) return hr;
  return read == size ? S_OK : E_FAIL;
}

// Bytes from the stream's position to its end.
HRESULT Remaining(IStream* stream, std::uint64_t& remaining) {
  STATSTG stat{};
  HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  LARGE_INTEGER zero{};
  ULARGE_INTEGER position{};
  hr = stream->Seek(zero, STREAM_SEEK_CUR, &position);
  if (FAILED(hr)) return hr;
  remaining = stat.cbSize.QuadPart > position.QuadPart ? stat.cbSize.QuadPart - position.QuadPart : 0;
  return S_OK;
}

}  // namespace

HRESULT WriteU32(IStream* stream, std::uint32_t value) {
  const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                         static_cast<BYTE>(value >> 24)};
  return WriteAll(stream, bytes, sizeof bytes);
}

HRESULT WriteDouble(IStream* stream, double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  BYTE bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<BYTE>(bits >> (8 * i));
  return WriteAll(stream, bytes, sizeof bytes);
}

HRESULT WriteString(IStream* stream, const std::u16string& text) {
  std::vector<BYTE> bytes;
  bytes.reserve((text.size() + 1) * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<BYTE>(unit));
    bytes.push_back(static_cast<BYTE>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  if (bytes.size() > 0xFFFFFFFFu) return E_INVALIDARG;
  HRESULT hr = WriteU32(stream, static_cast<std::uint32_t>(bytes.size()));
  if (FAILED(hr)) return hr;
  return WriteAll(stream, bytes.data(), static_cast<ULONG>(bytes.size()));
}

HRESULT ReadU32(IStream* stream, std::uint32_t& value) {
  BYTE bytes[4];
  HRESULT hr = ReadAll(stream, bytes, sizeof bytes);
  if (FAILED(hr)) return hr;
  value = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
          static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  return S_OK;
}

HRESULT ReadDouble(IStream* stream, double& value) {
  BYTE bytes[8];
  HRESULT hr = ReadAll(stream, bytes, sizeof bytes);
  if (FAILED(hr)) return hr;
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  std::memcpy(&value, &bits, sizeof value);
  return S_OK;
}

HRESULT ReadString(IStream* stream, std::u16string& text) {
  text.clear();
  std::uint32_t count = 0;
  HRESULT hr = ReadU32(stream, count);
  if (FAILED(hr)) return hr;
  if (count == 0) return S_OK;
  // A damaged count must not make us allocate what the value cannot hold.
  std::uint64_t remaining = 0;
  hr = Remaining(stream, remaining);
  if (FAILED(hr)) return hr;
  if (count > remaining) return E_FAIL;
  std::vector<BYTE> bytes(count);
  hr = ReadAll(stream, bytes.data(), count);
  if (FAILED(hr)) return hr;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return S_OK;
}

HRESULT CreateMemoryStream(IStream** stream) { return CreateStreamOnHGlobal(nullptr, TRUE, stream); }

HRESULT StreamBytes(IStream* stream, std::vector<BYTE>& bytes) {
  bytes.clear();
  STATSTG stat{};
  HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  LARGE_INTEGER zero{};
  hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  bytes.resize(static_cast<std::size_t>(stat.cbSize.QuadPart));
  return bytes.empty() ? S_OK : ReadAll(stream, bytes.data(), static_cast<ULONG>(bytes.size()));
}

}  // namespace scheduler_internal
