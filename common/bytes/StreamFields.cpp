// The fields of the records kept on IStreams (see StreamFields.h).
#include "common/bytes/StreamFields.h"

#include <cstring>
#include <vector>

#include "common/bytes/ByteReader.h"
#include "common/bytes/ByteWriter.h"

// Moves single record fields between memory and an IStream, and turns a transfer of fewer bytes
// than asked into the result the caller chose. Numbers pass through a small local buffer and the
// byte reader or writer. A text is a byte count, its units and a NUL. Nothing moves the stream
// back after a failure, so bytes already read or written stay behind the position.
HRESULT ReadStreamExact(IStream* stream, void* data, ULONG size, HRESULT short_result) {
  ULONG got = 0;
  const HRESULT hr = stream->Read(data, size, &got);
  if (FAILED(hr)) return hr;
  return got == size ? S_OK : short_result;
}

HRESULT WriteStreamAll(IStream* stream, const void* data, ULONG size, HRESULT short_result) {
  ULONG written = 0;
  const HRESULT hr = stream->Write(data, size, &written);
  if (FAILED(hr)) return hr;
  return written == size ? S_OK : short_result;
}

HRESULT ReadStreamU32(IStream* stream, std::uint32_t& value, HRESULT short_result) {
  BYTE bytes[kStreamU32Size];
  const HRESULT hr = ReadStreamExact(stream, bytes, sizeof bytes, short_result);
  // Compared with S_OK rather than tested with FAILED, because the caller may choose a success
  // code such as S_FALSE for a short read, and the bytes are then incomplete.
  if (hr != S_OK) return hr;
  CByteReader(bytes, sizeof bytes).U32(&value);
  return S_OK;
}

HRESULT WriteStreamU32(IStream* stream, std::uint32_t value, HRESULT short_result) {
  BYTE bytes[kStreamU32Size];
  SerializeInt32(bytes, value);
  return WriteStreamAll(stream, bytes, sizeof bytes, short_result);
}

HRESULT ReadStreamF64(IStream* stream, double& value, HRESULT short_result) {
  BYTE bytes[kStreamF64Size];
  const HRESULT hr = ReadStreamExact(stream, bytes, sizeof bytes, short_result);
  if (hr != S_OK) return hr;
  CByteReader(bytes, sizeof bytes).F64(&value);
  return S_OK;
}

HRESULT WriteStreamF64(IStream* stream, double value, HRESULT short_result) {
  BYTE bytes[kStreamF64Size];
  SerializeDouble(bytes, value);
  return WriteStreamAll(stream, bytes, sizeof bytes, short_result);
}

HRESULT WriteStreamText(IStream* stream, std::u16string_view text, HRESULT short_result) {
  if (text.size() >= 0x7FFFFFFFu) return E_INVALIDARG;
  std::vector<BYTE> bytes;
  bytes.reserve(kStreamU32Size + 2 * (text.size() + 1));
  CByteWriter writer(bytes);
  // The count is in bytes and includes the NUL: "ab" gives 6, so ten bytes go out in one write.
  writer.U32(static_cast<std::uint32_t>(2 * (text.size() + 1)));
  writer.Units(text);
  writer.U16(0);
  return WriteStreamAll(stream, bytes.data(), static_cast<ULONG>(bytes.size()), short_result);
}

HRESULT ReadStreamTextBytes(IStream* stream, std::uint32_t count, std::u16string& text, HRESULT short_result) {
  text.clear();
  if (count == 0) return S_OK;
  std::uint64_t left = 0;
  HRESULT hr = StreamBytesLeft(stream, left);
  if (FAILED(hr)) return hr;
  // The count comes from the stream itself, so it is held against the bytes that remain before a
  // buffer of that size is allocated.
  if (count > left) return short_result;
  std::vector<BYTE> bytes(count);
  hr = ReadStreamExact(stream, bytes.data(), count, short_result);
  if (hr != S_OK) return hr;
  CByteReader reader(bytes.data(), bytes.size());
  // Ends at the first NUL or when fewer than two bytes are left. All counted bytes have been read
  // by then, so the stream stands behind the field even when the text ends early.
  for (std::uint16_t unit = 0; reader.U16(&unit) && unit != 0;) text.push_back(static_cast<char16_t>(unit));
  return S_OK;
}

HRESULT ReadStreamText(IStream* stream, std::u16string& text, HRESULT short_result) {
  text.clear();
  std::uint32_t count = 0;
  const HRESULT hr = ReadStreamU32(stream, count, short_result);
  if (hr != S_OK) return hr;
  return ReadStreamTextBytes(stream, count, text, short_result);
}

HRESULT StreamBytesLeft(IStream* stream, std::uint64_t& left) {
  STATSTG stat{};
  HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  // A move by zero from the current position changes nothing and only reports where the stream
  // stands.
  LARGE_INTEGER zero{};
  ULARGE_INTEGER position{};
  hr = stream->Seek(zero, STREAM_SEEK_CUR, &position);
  if (FAILED(hr)) return hr;
  // A stream may be positioned past its end, where the unsigned difference would wrap to a huge
  // number; 0 is given instead.
  left = stat.cbSize.QuadPart > position.QuadPart ? stat.cbSize.QuadPart - position.QuadPart : 0;
  return S_OK;
}
