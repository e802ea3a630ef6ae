// Initialisation files (GetPrivateProfileStringW and friends).
//
// A file is read whole through the file API, as UTF-16LE when it starts
// with that byte-order mark, UTF-8 with its mark, else in the ANSI code
// page; a write keeps the file's encoding (new files are ANSI, as Windows
// makes them). Sections and keys compare without case; names and values
// lose surrounding blanks, and a value its surrounding quotes. A bare file
// name lives in the Windows folder.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs/FsInternal.h"
#include "win/strings.h"
#include "win/text.h"

using namespace win::fs::detail;

namespace {

// The file as held between LoadFrom and Save: its lines without their endings, comments and blank
// lines included, so that a write can put back the text it did not touch. At most one of unicode
// and utf8 is set; both false means ANSI, which is also what a new file gets.
struct CIniFile {
  bool unicode = false;
  bool utf8 = false;
  bool exists = false;
  std::vector<std::u16string> lines;
};

// Any slash or a drive colon leaves the name as given; only a bare name is moved, so "app.ini"
// becomes "C:\Windows\app.ini" while "sub\app.ini" stays relative.
std::u16string FileName(LPCWSTR file) {
  std::u16string name(win::WideView(file));
  if (name.find_first_of(u"\\/") == std::u16string::npos && !(name.size() >= 2 && name[1] == u':'))
    name = u"C:\\Windows\\" + name;
  return name;
}

std::u16string Trim(std::u16string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && (text[b] == u' ' || text[b] == u'\t')) ++b;
  while (e > b && (text[e - 1] == u' ' || text[e - 1] == u'\t' || text[e - 1] == u'\r')) --e;
  return std::u16string(text.substr(b, e - b));
}

// Reads from the handle's current position to its end and leaves the handle open, since it serves
// both Load and a caller's own handle.
void LoadFrom(HANDLE h, CIniFile* ini) {
  std::string bytes;
  char block[4096];
  DWORD got = 0;
  while (ReadFile(h, block, sizeof block, &got, nullptr) && got > 0) bytes.append(block, got);
  // Set even for a file of no bytes, because Save must then truncate it rather than create it.
  ini->exists = true;
  std::u16string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    ini->unicode = true;
    // An odd last byte is dropped, as it makes no full UTF-16 unit.
    text.resize((bytes.size() - 2) / 2);
    std::memcpy(text.data(), bytes.data() + 2, text.size() * 2);
  } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    ini->utf8 = true;
    text = win::FromUtf8(std::string_view(bytes).substr(3));
  } else {
    // Every byte, a NUL too: a write must not cut the file at one.
    text = FromAnsi(std::string_view(bytes));
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    // A last line without a newline is kept, but the empty rest after a final newline is not.
    // "a\r\nb\r\n" gives two lines, so repeated saves do not add blank lines at the end.
    if (end < text.size() || !line.empty()) ini->lines.push_back(line);
    start = end + 1;
  }
}

// On failure the struct keeps its defaults, no lines and exists false, and the callers count on
// that: LookUp then finds nothing, and a write starts a new file.
DWORD Load(const std::u16string& name, CIniFile* ini) {
  HANDLE h =
      CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  LoadFrom(h, ini);
  CloseHandle(h);
  return ERROR_SUCCESS;
}

DWORD Save(const std::u16string& name, const CIniFile& ini) {
  std::u16string text;
  // Each line gets CR LF, so lines that ended in a lone LF are changed by the first write, and a
  // last line without an ending gains one.
  for (const auto& line : ini.lines) text += line + u"\r\n";
  std::string bytes;
  if (ini.unicode) {
    bytes = "\xFF\xFE";
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  } else if (ini.utf8) {
    bytes = "\xEF\xBB\xBF" + win::ToUtf8(text);
  } else {
    bytes = ToAnsi(text);
  }
  // CREATE_NEW fails if the file has appeared since Load missed it, so contents that were never
  // read are not overwritten.
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, ini.exists ? TRUNCATE_EXISTING : CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD put = 0;
  BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  CloseHandle(h);
  return error;
}

// "[name]" lines: the section's name, else false.
bool SectionOf(const std::u16string& line, std::u16string* name) {
  std::u16string t = Trim(line);
  if (t.size() < 2 || t[0] != u'[') return false;
  // The first "]" ends the name and the rest of the line is ignored: "[ a ] x" is section "a".
  // "[]" is a section with an empty name.
  std::size_t close = t.find(u']');
  if (close == std::u16string::npos) return false;
  *name = Trim(std::u16string_view(t).substr(1, close - 1));
  return true;
}

// "key=value" lines of a section; comments (';') are no entries.
bool EntryOf(const std::u16string& line, std::u16string* key, std::u16string* value) {
  std::u16string t = Trim(line);
  if (t.empty() || t[0] == u';') return false;
  // Only the first "=" splits the line, so "a=b=c" has the value "b=c".
  std::size_t eq = t.find(u'=');
  if (eq == std::u16string::npos) return false;
  *key = Trim(std::u16string_view(t).substr(0, eq));
  *value = Trim(std::u16string_view(t).substr(eq + 1));
  // The length check keeps a lone quote from counting as both the opening and the closing one. One
  // matching pair is removed after trimming, so blanks inside the quotes survive.
  if (value->size() >= 2 &&
      ((value->front() == u'"' && value->back() == u'"') || (value->front() == u'\'' && value->back() == u'\'')))
    *value = value->substr(1, value->size() - 2);
  return true;
}

// Copies a list of NUL-terminated strings with a final NUL; cut short
// lists end in two NULs and return size - 2, as Windows does.
DWORD CopyList(const std::vector<std::u16string>& items, LPWSTR buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  std::u16string all;
  for (const auto& item : items) all += item + u'\0';
  // The +1 is the list's final NUL, which the returned length leaves out. "ab" and "c" make 5
  // units: a size of 6 holds them and returns 5, while a size of 5 keeps "ab", ends it with two
  // NULs and returns 3.
  if (all.size() + 1 <= size) {
    std::memcpy(buffer, all.data(), all.size() * 2);
    buffer[all.size()] = 0;
    return static_cast<DWORD>(all.size());
  }
  if (size < 2) {
    buffer[0] = 0;
    return 0;
  }
  std::memcpy(buffer, all.data(), (size - 2) * 2);
  buffer[size - 2] = 0;
  buffer[size - 1] = 0;
  return size - 2;
}

DWORD CopyValue(const std::u16string& value, LPWSTR buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  // The zero size was turned away above, so size - 1 cannot wrap. "hello" into a size of 4 gives
  // "hel" and returns 3.
  std::size_t n = std::min<std::size_t>(value.size(), size - 1);
  std::memcpy(buffer, value.data(), n * 2);
  buffer[n] = 0;
  return static_cast<DWORD>(n);
}

// The answer of GetPrivateProfileStringW from a loaded file.
DWORD LookUp(const CIniFile& ini, DWORD load_error, LPCWSTR section, LPCWSTR key, LPCWSTR default_value, LPWSTR buffer,
             DWORD size) {
  std::vector<std::u16string> names;
  std::u16string current;
  bool in_section = false;
  bool found = false;
  std::u16string value;
  // The loop runs through the whole file, so sections that repeat a name are read as one: their
  // keys are all listed, and the first matching key gives the value.
  for (const auto& line : ini.lines) {
    std::u16string name;
    if (SectionOf(line, &name)) {
      current = name;
      in_section = section && EqualNoCase(name, win::WideView(section));
      if (!section) names.push_back(name);
      continue;
    }
    if (!section || !in_section) continue;
    std::u16string k, v;
    if (!EntryOf(line, &k, &v)) continue;
    if (!key) {
      names.push_back(k);
    } else if (!found && EqualNoCase(k, win::WideView(key))) {
      value = v;
      found = true;
    }
  }
  // Set before the copying so that the reason a file could not be loaded reaches the caller along
  // with the default; a successful load clears the last error.
  SetLastError(load_error);
  if (!section || !key) return CopyList(names, buffer, size);
  if (!found) {
    // The default loses its trailing spaces only; leading blanks, tabs and quotes stay.
    std::u16string fallback = default_value ? std::u16string(win::WideView(default_value)) : std::u16string();
    while (!fallback.empty() && fallback.back() == u' ') fallback.pop_back();
    if (load_error == ERROR_SUCCESS) SetLastError(ERROR_FILE_NOT_FOUND);
    return CopyValue(fallback, buffer, size);
  }
  return CopyValue(value, buffer, size);
}

}  // namespace

extern "C" {

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR default_value, LPWSTR buffer, DWORD size,
                               LPCWSTR file) {
  if (!file) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  CIniFile ini;
  const DWORD load_error = Load(FileName(file), &ini);
  return LookUp(ini, load_error, section, key, default_value, buffer, size);
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT default_value, LPCWSTR file) {
  WCHAR text[64];
  // With an empty default, a length of 0 covers a missing file, a missing key and an empty value
  // alike, and all three give default_value.
  if (GetPrivateProfileStringW(section, key, u"", text, 64, file) == 0) return static_cast<UINT>(default_value);
  std::u16string_view v = win::WideView(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == u'-' || v[i] == u'+')) negative = v[i++] == u'-';
  // Text without a digit after the optional sign gives the default, while "12abc" gives 12.
  if (i >= v.size() || v[i] < u'0' || v[i] > u'9') return static_cast<UINT>(default_value);
  long long number = 0;
  // The bound is tested before each step, so number stays far below the limit of long long however
  // many digits follow. The cast keeps the low 32 bits: "-5" returns 0xFFFFFFFB.
  for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9' && number < 0x100000000LL; ++i)
    number = number * 10 + (v[i] - u'0');
  return static_cast<UINT>(negative ? -number : number);
}

// Edits the loaded lines, then saves the whole file. A null key removes the section, a null value
// removes the key, and otherwise the entry is replaced or added.
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file) {
  if (!section || !file) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string name = FileName(file);
  CIniFile ini;
  DWORD error = Load(name, &ini);
  // A missing file is an empty one to be created. With another error the contents are unknown, and
  // saving would replace them, so the write stops here.
  if (error && error != ERROR_FILE_NOT_FOUND) {
    SetLastError(error);
    return FALSE;
  }
  std::u16string_view wanted = win::WideView(section);
  // Where the section starts and ends (the line after its last entry).
  std::size_t header = std::string::npos, end = ini.lines.size();
  // The first section with the name is the one edited. It runs to the next header of any name, or
  // to the end of the file.
  for (std::size_t i = 0; i < ini.lines.size(); ++i) {
    std::u16string s;
    if (!SectionOf(ini.lines[i], &s)) continue;
    if (header != std::string::npos) {
      end = i;
      break;
    }
    if (EqualNoCase(s, wanted)) header = i;
  }
  if (!key) {
    // Takes the header and everything up to the next one, comments and blank lines too.
    if (header != std::string::npos) ini.lines.erase(ini.lines.begin() + header, ini.lines.begin() + end);
  } else {
    std::u16string entry =
        std::u16string(win::WideView(key)) + u"=" + (value ? std::u16string(win::WideView(value)) : u"");
    if (header == std::string::npos) {
      if (!value) return TRUE;  // nothing to delete
      ini.lines.push_back(u"[" + std::u16string(wanted) + u"]");
      ini.lines.push_back(entry);
    } else {
      // last_entry starts at the header, so a section without entries gets its first one directly
      // below it.
      std::size_t at = std::string::npos, last_entry = header;
      for (std::size_t i = header + 1; i < end; ++i) {
        std::u16string k, v;
        if (!EntryOf(ini.lines[i], &k, &v)) continue;
        last_entry = i;
        if (EqualNoCase(k, win::WideView(key))) {
          at = i;
          break;
        }
      }
      if (at != std::string::npos) {
        if (value)
          ini.lines[at] = entry;
        else
          ini.lines.erase(ini.lines.begin() + at);
      } else if (value) {
        // Goes after the last entry, not at the section's end. With "[a]", "x=1", a blank line and
        // "[b]", the new entry lands at index 2, and the blank line still separates the sections.
        ini.lines.insert(ini.lines.begin() + last_entry + 1, entry);
      }
    }
  }
  if (DWORD save_error = Save(name, ini)) {
    SetLastError(save_error);
    return FALSE;
  }
  return TRUE;
}
}

namespace win::fs {

// Answers from a handle that is already open, so no name is resolved and no load error can arise.
// The read moves the handle's position, and the handle stays the caller's to close.
DWORD GetProfileStringFromFile(HANDLE file, LPCWSTR section, LPCWSTR key, LPCWSTR default_value, LPWSTR buffer,
                               DWORD size) {
  CIniFile ini;
  LoadFrom(file, &ini);
  return LookUp(ini, ERROR_SUCCESS, section, key, default_value, buffer, size);
}

}  // namespace win::fs
