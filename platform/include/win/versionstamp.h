// The version resource of the suite's own programs, made while they are
// compiled. A program is an ELF file here, so it has no PE resource
// section; instead it carries, in an ELF section named ".rsrc", the same
// resource directory tree a PE file has (type RT_VERSION, name
// VS_VERSION_INFO, language 0x0409) with one VS_VERSIONINFO block, and the
// platform's resource reader finds it there (a data entry's address counts
// from the section's start). GetFileVersionInfoW then answers for the
// program as it would for the Windows file.
//
// The build writes one small source per program (calvorix_version_resource
// in cmake/Calvorix.cmake) that expands CALVORIX_VERSION_STAMP with the
// program's fields; nothing of this runs when the program runs.
#pragma once

#include <array>
#include <cstddef>

#include "win/types.h"
#include "win/version.h"

namespace win::versionstamp {

struct Fields {
  WORD version[4];     // file and product version, most significant first
  DWORD file_type;     // VFT_APP, VFT_DLL or VFT_DRV
  DWORD file_subtype;  // VFT2_DRV_SYSTEM for a driver, else 0
  const char16_t* company;
  const char16_t* product;
  const char16_t* description;
  const char16_t* internal_name;
  const char16_t* original_name;
  const char16_t* copyright;
};

inline constexpr WORD kLanguage = 0x0409;  // US English
inline constexpr WORD kCodePage = 1200;    // UTF-16

// Writes bytes at increasing offsets; with no buffer it only counts them,
// so that one walk gives both the size and the content.
class Writer {
 public:
  constexpr explicit Writer(BYTE* out) : out_(out) {}
  constexpr std::size_t Position() const { return pos_; }
  constexpr void Byte(BYTE value) {
    if (out_ != nullptr) out_[pos_] = value;
    ++pos_;
  }
  constexpr void Word(WORD value) {
    Byte(static_cast<BYTE>(value));
    Byte(static_cast<BYTE>(value >> 8));
  }
  constexpr void Dword(DWORD value) {
    Word(static_cast<WORD>(value));
    Word(static_cast<WORD>(value >> 16));
  }
  constexpr void WordAt(std::size_t at, WORD value) {
    if (out_ != nullptr) {
      out_[at] = static_cast<BYTE>(value);
      out_[at + 1] = static_cast<BYTE>(value >> 8);
    }
  }
  constexpr void Align4() {
    while (pos_ % 4 != 0) Byte(0);
  }
  // A zero-ended UTF-16 text; its length in characters with the zero.
  constexpr WORD Text(const char16_t* text) {
    WORD units = 0;
    for (; text[units] != 0; ++units) Word(text[units]);
    Word(0);
    return static_cast<WORD>(units + 1);
  }

 private:
  BYTE* out_;
  std::size_t pos_ = 0;
};

// A block's header and key; the caller writes its value and children and
// then closes it with EndBlock (which records the length).
constexpr std::size_t BeginBlock(Writer& w, const char16_t* key, WORD value_length, WORD type) {
  w.Align4();
  const std::size_t start = w.Position();
  w.Word(0);
  w.Word(value_length);
  w.Word(type);
  w.Text(key);
  w.Align4();
  return start;
}
constexpr void EndBlock(Writer& w, std::size_t start) { w.WordAt(start, static_cast<WORD>(w.Position() - start)); }

constexpr void StringBlock(Writer& w, const char16_t* key, const char16_t* value) {
  WORD units = 1;
  for (const char16_t* p = value; *p != 0; ++p) ++units;
  const std::size_t start = BeginBlock(w, key, units, 1);
  w.Text(value);
  EndBlock(w, start);
}

// The section's directory tree: three levels of one entry each, then the
// data entry, then the block. Returns the section's size.
constexpr std::size_t Write(const Fields& f, BYTE* out) {
  constexpr DWORD kSubdirectory = 0x80000000;
  constexpr DWORD kDirectoryBytes = 16, kEntryBytes = 8, kDataEntryBytes = 16;
  Writer w(out);
  const WORD ids[3] = {RT_VERSION, VS_VERSION_INFO, kLanguage};
  for (int level = 0; level < 3; ++level) {
    const DWORD next = static_cast<DWORD>(w.Position()) + kDirectoryBytes + kEntryBytes;
    for (int i = 0; i < 7; ++i) w.Word(0);  // characteristics, time stamp, versions, named entries
    w.Word(1);                              // one numbered entry
    w.Dword(ids[level]);
    w.Dword(level < 2 ? (next | kSubdirectory) : next);
  }
  const std::size_t data_entry = w.Position();
  const DWORD block_at = static_cast<DWORD>(data_entry + kDataEntryBytes);
  w.Dword(block_at);
  w.Dword(0);  // the block's size, known at the end
  w.Dword(0);
  w.Dword(0);

  const DWORD ms = (DWORD{f.version[0]} << 16) | f.version[1];
  const DWORD ls = (DWORD{f.version[2]} << 16) | f.version[3];
  const std::size_t root = BeginBlock(w, u"VS_VERSION_INFO", sizeof(VS_FIXEDFILEINFO), 0);
  for (DWORD value : {VS_FFI_SIGNATURE, VS_FFI_STRUCVERSION, ms, ls, ms, ls, VS_FFI_FILEFLAGSMASK, DWORD{0},
                      VOS_NT_WINDOWS32, f.file_type, f.file_subtype, DWORD{0}, DWORD{0}})
    w.Dword(value);

  // The texts, in one table for the language and code page.
  char16_t version_text[24] = {};
  std::size_t length = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) version_text[length++] = u'.';
    char16_t digits[5] = {};
    int count = 0;
    WORD number = f.version[part];
    do {
      digits[count++] = static_cast<char16_t>(u'0' + number % 10);
      number = static_cast<WORD>(number / 10);
    } while (number != 0);
    while (count > 0) version_text[length++] = digits[--count];
  }
  const std::size_t strings = BeginBlock(w, u"StringFileInfo", 0, 1);
  const std::size_t table = BeginBlock(w, u"040904B0", 0, 1);
  StringBlock(w, u"CompanyName", f.company);
  StringBlock(w, u"FileDescription", f.description);
  StringBlock(w, u"FileVersion", version_text);
  StringBlock(w, u"InternalName", f.internal_name);
  StringBlock(w, u"LegalCopyright", f.copyright);
  StringBlock(w, u"OriginalFilename", f.original_name);
  StringBlock(w, u"ProductName", f.product);
  StringBlock(w, u"ProductVersion", version_text);
  EndBlock(w, table);
  EndBlock(w, strings);

  const std::size_t vars = BeginBlock(w, u"VarFileInfo", 0, 1);
  const std::size_t translation = BeginBlock(w, u"Translation", 4, 0);
  w.Word(kLanguage);
  w.Word(kCodePage);
  EndBlock(w, translation);
  EndBlock(w, vars);
  EndBlock(w, root);

  const std::size_t end = w.Position();
  const DWORD block_size = static_cast<DWORD>(end - block_at);
  w.WordAt(data_entry + 4, static_cast<WORD>(block_size));
  w.WordAt(data_entry + 6, static_cast<WORD>(block_size >> 16));
  return end;
}

template <std::size_t N>
constexpr std::array<BYTE, N> Section(const Fields& fields) {
  std::array<BYTE, N> bytes{};
  Write(fields, bytes.data());
  return bytes;
}

}  // namespace win::versionstamp

// The program's resource section, kept by the compiler and the linker
// though nothing refers to it.
#define CALVORIX_VERSION_STAMP(...)                                                              \
  namespace {                                                                                    \
  constexpr ::win::versionstamp::Fields kCalvorixVersionFields{__VA_ARGS__};                     \
  [[gnu::used, gnu::retain, gnu::section(".rsrc")]] constexpr auto kCalvorixVersionSection =     \
      ::win::versionstamp::Section<::win::versionstamp::Write(kCalvorixVersionFields, nullptr)>( \
          kCalvorixVersionFields);                                                               \
  }
