// The prefix tool's .reg export of a key as UTF-8 text, for tests that link
// the platform (the test support library itself does not).
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/include/TestSupport.h"
#include "win/text.h"

// Written through a file in `folder`; empty when the key is missing.
inline std::string RegExport(const std::filesystem::path& folder, const std::string& key) {
  const std::filesystem::path file = folder / "export.reg";
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  PrefixTool("reg-export '" + key + "' '" + file.string() + "'");
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 2) return {};
  if (static_cast<unsigned char>(bytes[0]) != 0xFF) return "<not UTF-16>";
  std::u16string text((bytes.size() - 2) / 2, u'\0');
  std::memcpy(text.data(), bytes.data() + 2, text.size() * 2);
  return win::ToUtf8(text);
}
