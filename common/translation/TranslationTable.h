// The process-wide translation table and its loader, shared by every program
// of the suite. A program looks each English source text up with its own
// context ("Nq2Engine", "Nq2Agent", "Global" ...) and shows the translation
// from its translation file, or the source text when there is none.
//
// Translation file: UTF-16LE whose first unit (the byte-order mark) is
// skipped; lines cut at runs of CR and LF; the header line
// "#KVHOME_TRANSLATION_FILE"; then one entry per line, three TAB-separated
// fields in double quotes: source text, translation, context. Backslash
// escapes (\n \r \t \v \b \f, and \x for any other x) work in the first two.
//
// A translation is taken only when its placeholders agree with those of its
// source text (see TranslationPlaceholders.h): translated texts are used as
// format strings, so a file must not be able to change what a format reads.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "win/types.h"

class TranslationTable {
 public:
  // The translation of (source text, context), both 8-bit ANSI text, or the
  // source text converted from the ANSI code page (empty when it cannot be).
  std::u16string Lookup(std::string_view source, std::string_view context) const;

  // Adds the entries of a translation file's contents (bytes as read from the
  // file). 0, or E_FAIL for a wrong header or a malformed entry line; the
  // entries of the lines before a malformed line stay. A line whose source
  // text or context cannot be converted to the ANSI code page, or whose
  // translation does not keep the source text's placeholders, is skipped.
  HRESULT LoadFromBytes(const void* bytes, std::size_t size);

  std::size_t Size() const;
  void Clear();

 private:
  HRESULT LoadLocked(const void* bytes, std::size_t size);
  friend HRESULT LoadTranslationFile(TranslationTable& table, const std::u16string& path);

  mutable std::mutex m_lock;
  // Keys compare byte by byte as unsigned characters, source text first.
  std::map<std::pair<std::string, std::string>, std::u16string> m_entries;
};

// The process-wide table, created empty on first use.
TranslationTable& GetTranslator();

// The translation of (source, context) in `translator`: what every
// translated text of the suite goes through.
inline std::u16string TranslateToWString(const TranslationTable& translator, std::string_view source,
                                         std::string_view context) {
  return translator.Lookup(source, context);
}

// Reads a translation file into the table under the table's lock for the
// whole load: 0; E_FAIL when the file cannot be opened or its contents are
// refused; a read's Win32 error code when reading fails (the table is then
// unchanged).
HRESULT LoadTranslationFile(TranslationTable& table, const std::u16string& path);

// Drive + folder + name of a module file with the extension ".translation".
std::u16string TranslationFilePathOf(const std::u16string& module_path);
// The translation file beside a module (null: the program) under its name.
std::u16string TranslationFilePath(HMODULE module = nullptr);
// The file a program reads: the path in the environment variable
// KVHOME_TRANSLATION_FILE when it is set, else TranslationFilePath(module).
std::u16string ProgramTranslationFilePath(HMODULE module = nullptr);

// Loads the program's translation into the process-wide table when the
// user's language (GetUserDefaultLangID) is not an English one: the low six
// bits of the language identifier are not 9. S_FALSE when nothing is to be
// loaded, else the result of LoadTranslationFile.
HRESULT LoadProgramTranslation(HMODULE module = nullptr);
// The same for a given language identifier.
HRESULT LoadProgramTranslationFor(LANGID user_language, HMODULE module = nullptr);

// For code without objects (the boot-time pass core): looks the text up with
// the context "Global" and copies the result with its NUL into the buffer.
// 0; ERROR_INSUFFICIENT_BUFFER when it does not fit (buffer unchanged).
DWORD TranslateGlobalTextA(const char* text, WCHAR* buffer, std::size_t buffer_size);
// The same for UTF-16 text, converted to the ANSI code page first; the
// conversion's error when it fails.
DWORD TranslateGlobalText(const WCHAR* text, WCHAR* buffer, std::size_t buffer_size);
