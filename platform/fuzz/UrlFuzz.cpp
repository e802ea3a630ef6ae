// Addresses as a console or config.ini hands them over: canonicalised with
// and without browser mode, then cracked into pointers within the text and
// into buffers of a few sizes. A result must stay inside what it was given.
#include <cstring>
#include <string>
#include <vector>

#include "platform/fuzz/FuzzTargets.h"
#include "win/wininet.h"

namespace {

// Input bytes become UTF-16 text, which is cracked as it stands and also in each canonical form
// that fits its buffer. A call may refuse the text; only a success is held to its bounds, and a
// broken bound traps here.
void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void CrackIntoPointers(const std::u16string& url) {
  URL_COMPONENTSW c{};
  c.dwStructSize = sizeof c;
  // A null pointer with a non-zero length asks for a pointer into the text instead of a copy; the
  // 1 is only a flag.
  c.dwSchemeLength = c.dwHostNameLength = c.dwUserNameLength = c.dwPasswordLength = c.dwUrlPathLength =
      c.dwExtraInfoLength = 1;
  if (!InternetCrackUrlW(url.c_str(), 0, 0, &c)) return;
  const WCHAR* begin = url.c_str();
  const WCHAR* end = begin + url.size();
  for (auto [pointer, length] :
       {std::pair{c.lpszScheme, c.dwSchemeLength}, std::pair{c.lpszHostName, c.dwHostNameLength},
        std::pair{c.lpszUserName, c.dwUserNameLength}, std::pair{c.lpszPassword, c.dwPasswordLength},
        std::pair{c.lpszUrlPath, c.dwUrlPathLength}, std::pair{c.lpszExtraInfo, c.dwExtraInfoLength}}) {
    Check(pointer >= begin && pointer + length <= end);
  }
}

void CrackIntoBuffers(const std::u16string& url, DWORD size) {
  std::vector<WCHAR> host(size), path(size), extra(size);
  URL_COMPONENTSW c{};
  c.dwStructSize = sizeof c;
  c.lpszHostName = host.data();
  c.dwHostNameLength = size;
  c.lpszUrlPath = path.data();
  c.dwUrlPathLength = size;
  // Of the sizes passed, only 8 asks for the extra part; 1 and 257 leave it null with length 0.
  if (size % 2 == 0) {
    c.lpszExtraInfo = extra.data();
    c.dwExtraInfoLength = size;
  }
  if (InternetCrackUrlW(url.c_str(), static_cast<DWORD>(url.size()), 0, &c)) {
    // The lengths leave out the NUL, so a buffer of 8 holds at most 7 characters.
    Check(c.dwHostNameLength < size && c.dwUrlPathLength < size);
  }
}

}  // namespace

int FuzzUrl(const std::uint8_t* data, std::size_t size) {
  // An odd last byte is dropped: 5 bytes give 2 units.
  std::u16string url(size / 2, u'\0');
  std::memcpy(url.data(), data, url.size() * 2);
  url = url.substr(0, url.find(u'\0'));
  for (DWORD flags : {DWORD{0}, ICU_BROWSER_MODE}) {
    for (DWORD room : {DWORD{1}, DWORD{16}, INTERNET_MAX_URL_LENGTH}) {
      std::vector<WCHAR> buffer(room);
      // Capacity going in, characters written coming out, so it is set afresh for each call.
      DWORD length = room;
      if (InternetCanonicalizeUrlW(url.c_str(), buffer.data(), &length, flags)) {
        Check(length < room && buffer[length] == u'\0');
        CrackIntoPointers(buffer.data());
      }
    }
  }
  CrackIntoPointers(url);
  for (DWORD room : {DWORD{1}, DWORD{8}, DWORD{257}}) CrackIntoBuffers(url, room);
  return 0;
}
