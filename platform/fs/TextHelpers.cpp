// Small text helpers of the fs module: buffer copies with Windows' length
// rules and the ANSI code page of the A functions (the core's conversions).
#include <cstring>

#include "platform/fs/FsInternal.h"
#include "win/strings.h"

namespace win::fs::detail {

// Copies UTF-16 text out to caller buffers and converts it from and to the ANSI code page,
// measuring first and then filling. A copy that fits returns the length without the terminator;
// otherwise the buffer stays untouched and the result counts it: "abc" gives 3 with size 4, but 4
// with size 3.
DWORD CopyOut(const std::u16string& text, WCHAR* buffer, DWORD size) {
  if (!buffer || size < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

std::u16string FromAnsi(const char* text) {
  if (!text || !*text) return {};
  int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (length <= 0) return {};
  std::u16string out(static_cast<std::size_t>(length), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), length);
  // Input length -1 makes the count include the terminator: "abc" measures 4 and is cut to 3.
  out.resize(static_cast<std::size_t>(length) - 1);
  return out;
}

std::u16string FromAnsi(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int n = static_cast<int>(bytes.size());
  // With an explicit length no terminator is counted, so nothing is trimmed and embedded nulls
  // survive.
  const int length = MultiByteToWideChar(CP_ACP, 0, bytes.data(), n, nullptr, 0);
  if (length <= 0) return {};
  std::u16string out(static_cast<std::size_t>(length), u'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), n, out.data(), length);
  return out;
}

std::string ToAnsi(std::u16string_view text) {
  // The conversion call rejects a zero length, so empty text returns early.
  if (text.empty()) return {};
  int n = static_cast<int>(text.size());
  int length = WideCharToMultiByte(CP_ACP, 0, text.data(), n, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), n, out.data(), length, nullptr, nullptr);
  return out;
}

}  // namespace win::fs::detail
