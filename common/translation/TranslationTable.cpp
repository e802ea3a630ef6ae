// The translation table: lookup, the translation file parser, the file
// loader, the program's translation file path and the plain entry points for
// code without objects.
#include "common/translation/TranslationTable.h"

#include <cstring>
#include <vector>

#include "common/translation/TranslationPlaceholders.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/strings.h"
#include "win/sysinfo.h"

namespace {

constexpr std::u16string_view kHeader = u"#KVHOME_TRANSLATION_FILE";
// What remains of the header of a file written without a byte-order mark,
// whose first character the loader skips.
constexpr std::u16string_view kHeaderWithoutMark = u"KVHOME_TRANSLATION_FILE";
constexpr DWORD kReadChunk = 32768;

bool IsLineBreak(char16_t c) { return c == u'\r' || c == u'\n'; }
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Pieces of `text` between runs of the separator characters; runs at either
// end produce no empty piece.
template <typename IsSeparator>
std::vector<std::u16string_view> Cut(std::u16string_view text, IsSeparator is_separator) {
  std::vector<std::u16string_view> pieces;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_separator(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_separator(text[i])) ++i;
    if (i > start) pieces.push_back(text.substr(start, i - start));
  }
  return pieces;
}

std::u16string ResolveEscapes(std::u16string_view field) {
  std::u16string out;
  out.reserve(field.size());
  bool pending = false;
  for (char16_t c : field) {
    if (pending) {
      switch (c) {
        case u'n':
          c = 0x0A;
          break;
        case u'r':
          c = 0x0D;
          break;
        case u't':
          c = 0x09;
          break;
        case u'v':
          c = 0x0B;
          break;
        case u'b':
          c = 0x08;
          break;
        case u'f':
          c = 0x0C;
          break;
        default:
          break;
      }
      out.push_back(c);
      pending = false;
    } else if (c == u'\\') {
      pending = true;  // a backslash at the very end is dropped
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Trims blanks around the field and removes its first and last characters
// (the quotes). False when nothing is left to unquote.
bool Unquote(std::u16string_view field, std::u16string* out) {
  std::size_t begin = 0;
  std::size_t end = field.size();
  while (begin < end && IsBlank(field[begin])) ++begin;
  while (end > begin && IsBlank(field[end - 1])) --end;
  if (end - begin < 2) return false;
  out->assign(field.substr(begin + 1, end - begin - 2));
  return true;
}

bool ToAnsi(const std::u16string& text, std::string* out) {
  out->clear();
  if (text.empty()) return true;
  const int length = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return false;
  out->resize(static_cast<std::size_t>(size));
  return WideCharToMultiByte(CP_ACP, 0, text.data(), length, out->data(), size, nullptr, nullptr) == size;
}

std::u16string FromAnsi(std::string_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  if (size <= 0) return {};
  std::u16string out(static_cast<std::size_t>(size), u'\0');
  if (MultiByteToWideChar(CP_ACP, 0, text.data(), length, out.data(), size) != size) return {};
  return out;
}

}  // namespace

std::u16string TranslationTable::Lookup(std::string_view source, std::string_view context) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto found = m_entries.find(std::make_pair(std::string(source), std::string(context)));
  if (found != m_entries.end()) return found->second;
  return FromAnsi(source);
}

std::size_t TranslationTable::Size() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_entries.size();
}

void TranslationTable::Clear() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_entries.clear();
}

HRESULT TranslationTable::LoadFromBytes(const void* bytes, std::size_t size) {
  std::lock_guard<std::mutex> hold(m_lock);
  return LoadLocked(bytes, size);
}

HRESULT TranslationTable::LoadLocked(const void* bytes, std::size_t size) {
  // Whole UTF-16LE units; a trailing odd byte is ignored. The first unit is
  // the byte-order mark and the text ends at the first NUL.
  const auto* data = static_cast<const unsigned char*>(bytes);
  std::u16string text;
  const std::size_t units = size / 2;
  text.reserve(units);
  for (std::size_t i = 1; i < units; ++i) {
    const char16_t unit = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }

  const std::vector<std::u16string_view> lines = Cut(text, IsLineBreak);
  if (lines.empty() || (lines[0] != kHeader && lines[0] != kHeaderWithoutMark)) return E_FAIL;

  for (std::size_t l = 1; l < lines.size(); ++l) {
    const std::vector<std::u16string_view> fields = Cut(lines[l], [](char16_t c) { return c == u'\t'; });
    if (fields.size() != 3) return E_FAIL;
    std::u16string source, translation, context;
    if (!Unquote(ResolveEscapes(fields[0]), &source) || !Unquote(ResolveEscapes(fields[1]), &translation) ||
        !Unquote(fields[2], &context))
      return E_FAIL;
    std::string source_ansi, context_ansi;
    if (!ToAnsi(source, &source_ansi) || !ToAnsi(context, &context_ansi)) continue;
    if (!TranslationPlaceholdersMatch(source, translation)) continue;
    m_entries[std::make_pair(std::move(source_ansi), std::move(context_ansi))] = std::move(translation);
  }
  return S_OK;
}

TranslationTable& GetTranslator() {
  // Constructed once, thread-safely, on first use; destroyed at process end.
  static TranslationTable table;
  return table;
}

HRESULT LoadTranslationFile(TranslationTable& table, const std::u16string& path) {
  std::lock_guard<std::mutex> hold(table.m_lock);
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return E_FAIL;
  std::vector<unsigned char> contents;
  std::vector<unsigned char> chunk(kReadChunk);
  DWORD failure = 0;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, chunk.data(), kReadChunk, &read, nullptr)) {
      failure = GetLastError();
      if (failure == 0) failure = ERROR_READ_FAULT;
      break;
    }
    if (read == 0) break;
    // Whole 16-bit units of each chunk.
    contents.insert(contents.end(), chunk.begin(), chunk.begin() + (read & ~1u));
  }
  CloseHandle(file);
  if (failure != 0) return static_cast<HRESULT>(failure);
  return table.LoadLocked(contents.data(), contents.size());
}

std::u16string TranslationFilePathOf(const std::u16string& module_path) {
  WCHAR drive[_MAX_DRIVE] = {};
  WCHAR folder[_MAX_DIR] = {};
  WCHAR name[_MAX_FNAME] = {};
  WCHAR extension[_MAX_EXT] = {};
  if (_wsplitpath_s(module_path.c_str(), drive, _MAX_DRIVE, folder, _MAX_DIR, name, _MAX_FNAME, extension, _MAX_EXT) !=
      0)
    return {};
  return std::u16string(drive) + folder + name + u".translation";
}

std::u16string TranslationFilePath(HMODULE module) {
  WCHAR path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return TranslationFilePathOf(std::u16string(path, length));
}

std::u16string ProgramTranslationFilePath(HMODULE module) {
  const char16_t* const name = u"KVHOME_TRANSLATION_FILE";
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size > 1) {
    std::u16string value(size, u'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
    if (length > 0 && length < size) {
      value.resize(length);
      return value;
    }
  }
  return TranslationFilePath(module);
}

HRESULT LoadProgramTranslation(HMODULE module) { return LoadProgramTranslationFor(GetUserDefaultLangID(), module); }

HRESULT LoadProgramTranslationFor(LANGID user_language, HMODULE module) {
  if ((user_language & 0x3F) == LANG_ENGLISH) return S_FALSE;
  const std::u16string path = ProgramTranslationFilePath(module);
  if (path.empty()) return E_FAIL;
  return LoadTranslationFile(GetTranslator(), path);
}

DWORD TranslateGlobalTextA(const char* text, WCHAR* buffer, std::size_t buffer_size) {
  const std::u16string result = GetTranslator().Lookup(text ? text : "", "Global");
  if (buffer == nullptr || buffer_size < result.size() + 1) return ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(buffer, result.c_str(), (result.size() + 1) * sizeof(WCHAR));
  return ERROR_SUCCESS;
}

DWORD TranslateGlobalText(const WCHAR* text, WCHAR* buffer, std::size_t buffer_size) {
  std::string ansi;
  if (text != nullptr && *text != 0) {
    const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return GetLastError();
    ansi.resize(static_cast<std::size_t>(size));
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, ansi.data(), size, nullptr, nullptr) <= 0) return GetLastError();
    ansi.resize(std::strlen(ansi.c_str()));
  }
  return TranslateGlobalTextA(ansi.c_str(), buffer, buffer_size);
}
