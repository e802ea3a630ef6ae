// CIniFile: a settings source named by one location string, either the
// path of a key=value text file or a registry key below HKEY_LOCAL_MACHINE
// written "HKLM\<key path>\<value name>". The base class only reads and
// rewrites the text and opens the key; derived classes decide which lines
// and which registry values they understand (every hook refuses here).
//
// Texts are 8-bit in the ANSI code page; each field holds at most 259
// characters. The object takes no lock: one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "win/registry.h"
#include "win/types.h"

class CIniFile {
 public:
  // Longest text of a field or a value, without its terminating zero.
  static constexpr std::size_t kMaxText = 259;

  CIniFile() = default;
  virtual ~CIniFile() = default;

  // "HKLM\" in any case first: the registry form; anything else: a file.
  bool Load(const std::string& location);
  // Into the key of the last registry-form location (`registry` set) or by
  // rewriting the file of the last successful file-form load.
  bool Save(bool registry);

  // The line begins with `name` (case-sensitive prefix test).
  static bool IsKey(std::string_view line, std::string_view name);
  // The text after the line's first "=", one carriage return at its end
  // dropped, at most `size` - 1 characters with a terminating zero. False,
  // copying nothing, without "=" or without a value after it.
  static bool GetValue(std::string_view line, char* buffer, std::size_t size);
  static bool GetValue(std::string_view line, std::string* value);

  const std::string& FileName() const { return m_fileName; }
  const std::string& KeyPath() const { return m_keyPath; }
  const std::string& ValueName() const { return m_valueName; }

 protected:
  // One setting line (its carriage return still at its end).
  virtual bool ParseLine(std::string_view line);
  // The bytes a rewrite may add to the file.
  virtual std::size_t GetExtraSize();
  // The largest file read at all; a larger one fails the load (1 GiB here).
  virtual std::size_t GetMaxFileSize();
  // A setting line's new text, with its own line end, into a zero-filled
  // buffer of kMaxText + 1 bytes.
  virtual bool FormatLine(std::string_view line, char* buffer);
  virtual bool LoadFromKey(HKEY key);
  virtual bool SaveToKey(HKEY key);
  // A comment line ("#..."), for a class that carries data in comments
  // older readers skip; nothing here.
  virtual void ParseComment(std::string_view line);

  bool LoadFromRegistry();
  bool SaveToRegistry();

 private:
  bool LoadFromFile(const std::string& path);
  bool RewriteFile();

  std::string m_fileName;
  std::string m_keyPath;
  std::string m_valueName;
};

// ANSI code page text to UTF-16 and back; the conversion of an empty text
// is empty; ToAnsiText fails on a character the code page lacks.
std::u16string FromAnsiText(std::string_view ansi);
bool ToAnsiText(std::u16string_view text, std::string* ansi);
