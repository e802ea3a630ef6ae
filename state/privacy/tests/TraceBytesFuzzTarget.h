// One input through the trace eraser's byte readers: the first byte picks
// the reader (advice, results, white-list string, white-list registry
// value), the rest is the string. A string a reader accepts must be written
// back to the bytes it was read from (the advice: to the part it read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <vector>

#include "state/privacy/CookieWhitelist.h"
#include "state/privacy/TraceRecords.h"

inline std::vector<std::uint8_t> WithSelector(std::uint8_t selector, std::vector<std::uint8_t> bytes) {
  bytes.insert(bytes.begin(), selector);
  return bytes;
}

inline int FuzzTraceBytes(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const BYTE* bytes = data + 1;
  const std::size_t length = size - 1;
  auto same = [&](const std::vector<BYTE>& written, std::size_t expected_size) {
    if (written.size() != expected_size || (expected_size && std::memcmp(written.data(), bytes, expected_size) != 0))
      std::abort();
  };
  switch (data[0] % 4) {
    case 0: {
      // As Fix reads an advice: bytes behind it are passed over.
      CAllUsersBrowserAdvice plan;
      if (SUCCEEDED(ReadBrowserAdvice(bytes, length, plan, kAnyTrailingBytes))) {
        const std::vector<BYTE> written = WriteBrowserAdvice(plan);
        if (written.size() > length) std::abort();
        same(written, written.size());
      }
      break;
    }
    case 1: {
      std::list<TraceResult> results;
      if (SUCCEEDED(ReadTraceResults(bytes, length, results))) same(WriteTraceResults(results), length);
      break;
    }
    case 2: {
      CookieWhitelist list;
      if (ParseCookieWhitelist(bytes, length, &list) && length) same(WriteCookieWhitelistBlob(list), length);
      break;
    }
    default: {
      CookieWhitelist list;
      ParseCookieWhitelistValueData(bytes, length, &list);
      break;
    }
  }
  return 0;
}
