// Code page conversions (MultiByteToWideChar, WideCharToMultiByte).
//
// The machine's ANSI code page is fixed to Windows-1252 and its OEM code page
// to 437, whatever the host locale, so 8-bit files read and write the same
// bytes everywhere. UTF-8 follows Windows: invalid input becomes U+FFFD
// unless the caller asks for an error; UTF-7 follows RFC 2152.
#include <cstring>
#include <string>

#include "win/errors.h"
#include "win/handles.h"
#include "win/strings.h"
#include "win/text.h"

namespace {

// The upper halves (0x80-0xFF) of the single-byte pages. Windows-1252 maps
// its five unassigned bytes to the C1 controls of the same value.
constexpr char16_t kWindows1252[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
    0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0,
    0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
    0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA,
    0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4,
    0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};
constexpr char16_t kOem437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

enum class Page { kUtf8, kUtf7, k1252, k437, kLatin1, kAscii, kInvalid };

Page Resolve(UINT code_page) {
  switch (code_page) {
    case CP_ACP:
    case CP_THREAD_ACP:
    case 1252:
      return Page::k1252;
    case CP_OEMCP:
    case 437:
      return Page::k437;
    case CP_UTF8:
      return Page::kUtf8;
    case CP_UTF7:
      return Page::kUtf7;
    case 28591:
      return Page::kLatin1;
    case 20127:
      return Page::kAscii;
    default:
      return Page::kInvalid;
  }
}

const char16_t* UpperHalf(Page page) { return page == Page::k437 ? kOem437 : kWindows1252; }

bool IsBase64(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return c == '+' ? 62 : 63;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// RFC 2152 "directly encoded" characters (set D and white space).
bool IsDirect(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) return true;
  return c != 0 && std::strchr("'(),-./:? \t\r\n", static_cast<char>(c)) != nullptr && c < 0x80;
}

std::u16string DecodeUtf7(std::string_view in) {
  std::u16string out;
  size_t i = 0;
  while (i < in.size()) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c != '+') {
      out += static_cast<char16_t>(c);
      ++i;
      continue;
    }
    ++i;
    if (i < in.size() && in[i] == '-') {  // "+-" is a plus sign
      out += u'+';
      ++i;
      continue;
    }
    uint32_t bits = 0;
    int count = 0;
    while (i < in.size() && IsBase64(static_cast<unsigned char>(in[i]))) {
      bits = (bits << 6) | static_cast<uint32_t>(Base64Value(static_cast<unsigned char>(in[i++])));
      count += 6;
      if (count >= 16) {
        count -= 16;
        out += static_cast<char16_t>((bits >> count) & 0xFFFF);
      }
    }
    if (i < in.size() && in[i] == '-') ++i;  // the '-' that ends a shifted run is absorbed
  }
  return out;
}

std::string EncodeUtf7(std::u16string_view in) {
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    const char16_t c = in[i];
    if (IsDirect(c) || c == 0) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c == u'+') {
      out += "+-";
      ++i;
      continue;
    }
    out += '+';
    uint32_t bits = 0;
    int count = 0;
    while (i < in.size() && !IsDirect(in[i]) && in[i] != u'+' && in[i] != 0) {
      bits = (bits << 16) | in[i++];
      count += 16;
      while (count >= 6) {
        count -= 6;
        out += kBase64[(bits >> count) & 0x3F];
      }
    }
    if (count > 0) out += kBase64[(bits << (6 - count)) & 0x3F];
    // A '-' ends the run at the end of the text and where the next
    // character could be read as part of it.
    if (i == in.size() || IsBase64(static_cast<unsigned char>(in[i] < 0x80 ? in[i] : 0)) || in[i] == u'-') out += '-';
  }
  return out;
}

bool IsValidUtf8(std::string_view in) {
  size_t i = 0;
  while (i < in.size()) {
    const unsigned char b = static_cast<unsigned char>(in[i]);
    size_t len;
    char32_t v;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if ((b & 0xE0) == 0xC0)
      len = 2, v = b & 0x1F;
    else if ((b & 0xF0) == 0xE0)
      len = 3, v = b & 0x0F;
    else if ((b & 0xF8) == 0xF0)
      len = 4, v = b & 0x07;
    else
      return false;
    if (i + len > in.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const unsigned char cb = static_cast<unsigned char>(in[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      v = (v << 6) | (cb & 0x3F);
    }
    static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

bool HasLoneSurrogate(std::u16string_view in) {
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] >= 0xD800 && in[i] <= 0xDBFF) {
      if (i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      return true;
    }
    if (in[i] >= 0xDC00 && in[i] <= 0xDFFF) return true;
  }
  return false;
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

extern "C" {

UINT GetACP() { return 1252; }
UINT GetOEMCP() { return 437; }
BOOL IsValidCodePage(UINT code_page) {
  return code_page != CP_ACP && code_page != CP_OEMCP && code_page != CP_THREAD_ACP && code_page != CP_MACCP &&
         Resolve(code_page) != Page::kInvalid;
}

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, LPWSTR buffer, int size) {
  const Page page = Resolve(code_page);
  if (!text || length == 0 || length < -1 || size < 0 || (size > 0 && !buffer) ||
      (buffer && static_cast<const void*>(buffer) == static_cast<const void*>(text)))
    return Fail(ERROR_INVALID_PARAMETER);
  if (page == Page::kInvalid) return Fail(ERROR_INVALID_PARAMETER);
  if ((page == Page::kUtf8 && (flags & ~MB_ERR_INVALID_CHARS)) || (page == Page::kUtf7 && flags) ||
      ((flags & MB_PRECOMPOSED) && (flags & MB_COMPOSITE)) ||
      (flags & ~(MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS)))
    return Fail(ERROR_INVALID_FLAGS);
  const std::string_view in(text, length == -1 ? std::strlen(text) + 1 : static_cast<size_t>(length));
  std::u16string out;
  switch (page) {
    case Page::kUtf8:
      if ((flags & MB_ERR_INVALID_CHARS) && !IsValidUtf8(in)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
      out = win::FromUtf8(in);
      break;
    case Page::kUtf7:
      out = DecodeUtf7(in);
      break;
    case Page::kAscii:
      for (char c : in) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b >= 0x80 && (flags & MB_ERR_INVALID_CHARS)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
        out += static_cast<char16_t>(b & 0x7F);
      }
      break;
    case Page::kLatin1:
      for (char c : in) out += static_cast<char16_t>(static_cast<unsigned char>(c));
      break;
    default: {
      const char16_t* upper = UpperHalf(page);
      for (char c : in) {
        const unsigned char b = static_cast<unsigned char>(c);
        out += b < 0x80 ? static_cast<char16_t>(b) : upper[b - 0x80];
      }
    }
  }
  if (size == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(size)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, out.data(), out.size() * sizeof(WCHAR));
  return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR text, int length, LPSTR buffer, int size,
                        LPCSTR default_char, BOOL* used_default_char) {
  const Page page = Resolve(code_page);
  if (!text || length == 0 || length < -1 || size < 0 || (size > 0 && !buffer) ||
      (buffer && static_cast<const void*>(buffer) == static_cast<const void*>(text)))
    return Fail(ERROR_INVALID_PARAMETER);
  if (page == Page::kInvalid) return Fail(ERROR_INVALID_PARAMETER);
  const bool unicode = page == Page::kUtf8 || page == Page::kUtf7;
  if (unicode && (default_char || used_default_char)) return Fail(ERROR_INVALID_PARAMETER);
  if ((page == Page::kUtf8 && (flags & ~WC_ERR_INVALID_CHARS)) || (page == Page::kUtf7 && flags))
    return Fail(ERROR_INVALID_FLAGS);
  if (!unicode && (flags & ~(WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS |
                             WC_ERR_INVALID_CHARS)))
    return Fail(ERROR_INVALID_FLAGS);
  const std::u16string_view in(text, length == -1 ? win::WideLength(text) + 1 : static_cast<size_t>(length));
  std::string out;
  bool used_default = false;
  switch (page) {
    case Page::kUtf8:
      if ((flags & WC_ERR_INVALID_CHARS) && HasLoneSurrogate(in)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
      out = win::ToUtf8(in);
      break;
    case Page::kUtf7:
      out = EncodeUtf7(in);
      break;
    default: {
      const char fallback = default_char ? *default_char : '?';
      const char16_t* upper = UpperHalf(page);
      for (char16_t c : in) {
        if (c < 0x80) {
          out += static_cast<char>(c);
          continue;
        }
        int found = -1;
        if (page == Page::kLatin1) {
          if (c < 0x100) found = c;
        } else if (page != Page::kAscii) {
          for (int k = 0; k < 128; ++k)
            if (upper[k] == c) {
              found = 0x80 + k;
              break;
            }
        }
        if (found < 0) {
          out += fallback;
          used_default = true;
        } else {
          out += static_cast<char>(found);
        }
      }
    }
  }
  if (used_default_char) *used_default_char = used_default ? TRUE : FALSE;
  if (size == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(size)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, out.data(), out.size());
  return static_cast<int>(out.size());
}
}
