// UTF-16 text at the edges of the platform: conversion to and from UTF-8
// for POSIX paths, logs and Qt. Code page conversions with Windows'
// semantics (MultiByteToWideChar ...) live in win/strings.h.
#pragma once

#include <string>
#include <string_view>

#include "win/types.h"

namespace win {

// Invalid sequences become U+FFFD; never throws.
std::string ToUtf8(std::u16string_view text);
// The same, appended to `out` (building a host path piece by piece).
void AppendUtf8(std::u16string_view text, std::string* out);
std::u16string FromUtf8(std::string_view text);

// Length of a NUL-terminated UTF-16 string (0 for nullptr).
std::size_t WideLength(const WCHAR* text);
inline std::u16string_view WideView(const WCHAR* text) {
  return text ? std::u16string_view(text, WideLength(text)) : std::u16string_view();
}

}  // namespace win
