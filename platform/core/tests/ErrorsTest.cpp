// HRESULT/NTSTATUS conversions, system message texts and GUIDs.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "win/core.h"
#include "win/text.h"

// Checks error code conversions, system message texts and GUID text forms against fixed expected
// values. The conversions run through tables of input and result, so a new case is one more row.
// HRESULT_FROM_WIN32 is checked both at run time and in static_assert, which also requires it to
// stay a constant expression. Where a call reports failure through GetLastError, the test reads it
// right after the call, before another call can replace it.
TEST(Errors, HresultFromWin32Table) {
  struct Case {
    DWORD code;
    DWORD hr;
  } cases[] = {
      {0, 0},
      {2, 0x80070002},
      {3, 0x80070003},
      {5, 0x80070005},
      {8, 0x80070008},
      {13, 0x8007000D},
      {21, 0x80070015},
      {50, 0x80070032},
      {170, 0x800700AA},
      {1800, 0x80070708},
      {1722, 0x800706BA},
      {0x12345, 0x80072345},     // only the low 16 bits survive
      {0x80004005, 0x80004005},  // already an HRESULT
  };
  for (const Case& c : cases) EXPECT_EQ(static_cast<DWORD>(HRESULT_FROM_WIN32(c.code)), c.hr) << c.code;
  static_assert(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) == E_ACCESSDENIED);
  static_assert(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER) == E_INVALIDARG);
  static_assert(HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY) != E_OUTOFMEMORY);  // 8 vs 14
  static_assert(HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY) == E_OUTOFMEMORY);
  EXPECT_EQ(HRESULT_CODE(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)), 32);
  EXPECT_EQ(HRESULT_FACILITY(E_ACCESSDENIED), static_cast<int>(FACILITY_WIN32));
}

// Besides ordinary pairs the table holds two special ones: 0xC0070005 carries a Win32 code in its
// low word and gives back 5, and 0xDEAD0001, which has no mapping, gives the fallback 317.
TEST(Errors, NtStatusToDosErrorTable) {
  struct Case {
    DWORD status;
    ULONG error;
  } cases[] = {
      {0x00000000, 0},    {0x80000005, 234}, {0xC0000004, 24}, {0xC000000D, 87},   {0xC000000F, 2},
      {0xC0000011, 38},   {0xC0000023, 122}, {0xC0000043, 32}, {0xC0000098, 1006}, {0xC000009A, 1450},
      {0xC0000102, 1392}, {0x00000103, 997}, {0xC0000022, 5},  {0xC0000034, 2},    {0xC000003A, 3},
      {0xC0000035, 183},  {0xC0000008, 6},   {0xC0000017, 8},  {0xC000007F, 112},  {0xC00000BB, 50},
      {0xC0000101, 145},  {0xC0000120, 995}, {0x80000006, 18}, {0xC0070005, 5},    {0xDEAD0001, 317},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RtlNtStatusToDosError(static_cast<NTSTATUS>(c.status)), c.error) << std::hex << c.status;
}

// Message ids may be plain codes or HRESULTs: 5 and 0x80070005 must give the same text. The cases
// after the table cover a short buffer, an unknown id, an allocated buffer and inserts.
TEST(Errors, FormatMessageFromSystem) {
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  const WORD lang = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
  struct Case {
    DWORD id;
    const char* text;
  } cases[] = {
      {0, "The operation completed successfully."},
      {2, "The system cannot find the file specified."},
      {3, "The system cannot find the path specified."},
      {5, "Access is denied."},
      {13, "The data is invalid."},
      {32, "The process cannot access the file because it is being used by another process."},
      {1224, "The requested operation cannot be performed on a file with a user-mapped section open."},
      {0x6BA, "The RPC server is unavailable."},
      {0x80070005, "Access is denied."},
  };
  for (const Case& c : cases) {
    WCHAR buffer[256];
    const DWORD n = FormatMessageW(flags, nullptr, c.id, lang, buffer, 256, nullptr);
    // The text ends in CR LF, so a length of 2 or less would mean no message at all; going on
    // would only compare noise.
    ASSERT_GT(n, 2u) << c.id;
    EXPECT_EQ(win::ToUtf8(std::u16string(buffer, n)), std::string(c.text) + "\r\n");
    // With the width mask the text ends without a line break.
    const DWORD m = FormatMessageW(flags | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr, c.id, lang, buffer, 256, nullptr);
    EXPECT_EQ(win::ToUtf8(std::u16string(buffer, m)), c.text);
  }
  // "Access is denied." with its line break needs 19 characters and a NUL. In 8 the call must fail
  // with 0 rather than cut the text.
  WCHAR small[8];
  EXPECT_EQ(FormatMessageW(flags, nullptr, 5, lang, small, 8, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  WCHAR buffer[256];
  EXPECT_EQ(FormatMessageW(flags, nullptr, 0x12345678, lang, buffer, 256, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);

  LPWSTR allocated = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
  // hence the cast, and the size is only a minimum. The caller frees the text with LocalFree,
  // which returns null on success.
  const DWORD n = FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 2, lang,
                                 reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
  ASSERT_NE(allocated, nullptr);
  EXPECT_EQ(n, win::WideLength(allocated));
  EXPECT_EQ(LocalFree(allocated), nullptr);

  // Inserts from an argument array.
  const DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(u"disk"), 42};
  // Each insert takes one DWORD_PTR slot: %1 reads the first as a string, %2!d! prints the second
  // as an integer. %% yields one percent sign and %n a line break.
  const DWORD k = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, u"%1 has %2!d! errors%%%n",
                                 0, 0, buffer, 256, reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(args)));
  EXPECT_EQ(std::u16string(buffer, k), u"disk has 42 errors%\r\n");
}

// Checks text forms in both directions. The braced form has 38 characters, so 39 slots are just
// enough with the NUL, and the returned count includes it.
TEST(Guid, TextFormsAndParsing) {
  EXPECT_EQ(win::ToUtf8([] {
              WCHAR buffer[39];
              EXPECT_EQ(StringFromGUID2(IID_IStream, buffer, 39), 39);
              return std::u16string(buffer);
            }()),
            "{0000000C-0000-0000-C000-000000000046}");
  // One slot short: the result is 0, not a truncated text.
  WCHAR tiny[38];
  EXPECT_EQ(StringFromGUID2(IID_IUnknown, tiny, 38), 0);

  LPWSTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(IID_ISequentialStream, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");
  CLSID parsed;
  ASSERT_EQ(CLSIDFromString(text, &parsed), S_OK);
  EXPECT_EQ(parsed, IID_ISequentialStream);
  // StringFromCLSID allocated the text, so it is freed here, after the last use.
  CoTaskMemFree(text);
  ASSERT_EQ(IIDFromString(u"{0c733a30-2a1c-11ce-ade5-00aa0044773d}", &parsed), S_OK);  // any case
  EXPECT_EQ(parsed, IID_ISequentialStream);
  // A missing digit and missing braces are both refused by CLSIDFromString with CO_E_CLASSSTRING;
  // IIDFromString reports bad text as E_INVALIDARG instead.
  EXPECT_EQ(CLSIDFromString(u"{0C733A30-2A1C-11CE-ADE5-00AA0044773}", &parsed), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromString(u"0C733A30-2A1C-11CE-ADE5-00AA0044773D", &parsed), CO_E_CLASSSTRING);
  EXPECT_EQ(IIDFromString(u"{0C733A30-2A1C-11CE-ADE5-00AA0044773X}", &parsed), E_INVALIDARG);

  std::set<std::u16string> seen;
  for (int i = 0; i < 50; ++i) {
    UUID id;
    ASSERT_EQ(UuidCreate(&id), RPC_S_OK);
    // The top four bits of Data3 hold the version, 4 for random UUIDs, and the top two bits of
    // Data4[0] must be binary 10, the standard variant.
    EXPECT_EQ(id.Data3 >> 12, 4);
    EXPECT_EQ(id.Data4[0] & 0xC0, 0x80);
    RPC_WSTR s = nullptr;
    ASSERT_EQ(UuidToStringW(&id, &s), RPC_S_OK);
    const std::u16string str(s);
    EXPECT_EQ(str.size(), 36u);
    EXPECT_EQ(str.find_first_of(u"ABCDEF"), std::u16string::npos);  // lower case
    UUID back;
    ASSERT_EQ(UuidFromStringW(s, &back), RPC_S_OK);
    EXPECT_EQ(back, id);
    ASSERT_EQ(RpcStringFreeW(&s), RPC_S_OK);
    // Freeing takes the pointer's address and must also reset it to null.
    EXPECT_EQ(s, nullptr);
    seen.insert(str);
  }
  // The set drops duplicates, so 50 entries mean that no UUID came twice.
  EXPECT_EQ(seen.size(), 50u);
}
