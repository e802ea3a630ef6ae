// CConfigIni: the reader of "config.ini" files: "[Section]" lines, then
// "key = value" lines, read once into memory. Names and keys are 8-bit text
// in the ANSI code page and match case-sensitively.
#pragma once

#include <map>
#include <string>

#include "win/core.h"

class CConfigIni {
 public:
  // Replaces the contents by the file's; 0, or the Windows error (the
  // reader is then empty).
  DWORD Load(const std::u16string& path);
  bool HasSection(const std::string& section) const { return m_sections.count(section) != 0; }
  // The value converted from the ANSI code page; empty and not found when
  // the key is absent.
  std::u16string GetString(const std::string& section, const std::string& key, bool* found = nullptr) const;
  // The value as an unsigned decimal number (a leading sign allowed, "-1" is
  // 4294967295, too large a number 4294967295); found when a digit was read.
  DWORD GetNumber(const std::string& section, const std::string& key, bool* found = nullptr) const;

 private:
  using CKeys = std::map<std::string, std::string>;
  const std::string* Find(const std::string& section, const std::string& key) const;
  void Parse(const std::string& text);

  std::map<std::string, CKeys> m_sections;
};
