// URL coding (see KvWebUtils.h).
#include "utils/KvWebUtils.h"

#include <cstdlib>

#include "utils/BstrText.h"

namespace nq2utils {

namespace {

bool NeedsEscape(char16_t unit) {
  if (unit < 32 || (unit >= 128 && unit <= 255)) return true;
  static constexpr char16_t kReserved[] = u"\"`#$%&+,/:;<=>?@[\\]^{|}~";
  for (const char16_t* r = kReserved; *r; ++r)
    if (*r == unit) return true;
  return false;
}

// The C library's base-16 reading of up to two units: leading blanks, a
// sign and "0x" accepted, stopping at the first unit that is no digit.
char16_t HexPair(std::u16string_view text) {
  char pair[3] = {};
  for (std::size_t i = 0; i < 2 && i < text.size(); ++i) pair[i] = text[i] < 128 ? static_cast<char>(text[i]) : 'g';
  return static_cast<char16_t>(std::strtol(pair, nullptr, 16) & 0xFFFF);
}

}  // namespace

std::u16string UrlEncodeText(std::u16string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::u16string out;
  out.reserve(text.size());
  for (char16_t unit : text) {
    if (unit == u' ') {
      out += u'+';
    } else if (NeedsEscape(unit)) {
      out += u'%';
      out += static_cast<char16_t>(kDigits[(unit >> 4) & 0xF]);
      out += static_cast<char16_t>(kDigits[unit & 0xF]);
    } else {
      out += unit;
    }
  }
  return out;
}

std::u16string UrlDecodeText(std::u16string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    if (unit == u'%') {
      // A "%" with fewer than two units after it reads what there is.
      unit = HexPair(text.substr(i + 1, 2));
      i += std::min<std::size_t>(2, text.size() - i - 1);
    } else if (unit == u'+') {
      unit = u' ';
    }
    if (unit == 0) break;
    out += unit;
  }
  return out;
}

HRESULT CKvWebUtils::UrlEncode(BSTR str_to_encode, BSTR* encoded_str) {
  if (!encoded_str) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  const std::u16string_view text =
      str_to_encode ? std::u16string_view(str_to_encode, SysStringLen(str_to_encode)) : std::u16string_view();
  return CopyToBstr(UrlEncodeText(text), encoded_str);
}

HRESULT CKvWebUtils::UrlDecode(BSTR str_to_decode, BSTR* decoded_str) {
  if (!decoded_str) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  return CopyToBstr(UrlDecodeText(TextUpToNul(str_to_decode)), decoded_str);
}

}  // namespace nq2utils
