// The Reg... API: keys, values, enumeration, views and error codes.
#include <cstring>
#include <fstream>

#include "platform/registry/tests/RegistryFixture.h"
#include "win/prefix.h"
#include "win/shlwapi.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

using Raw = std::pair<DWORD, std::vector<BYTE>>;

// Reads a value in two calls: the first passes a null buffer to learn type and size, the second
// fills a buffer of that size. If the first call fails, the result is type 0xFFFFFFFF with no
// bytes, which matches none of the expected pairs in these tests, so a missing value shows up as a
// mismatch. An empty value gives a zero-length buffer.
Raw Query(HKEY key, const char16_t* name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {0xFFFFFFFF, {}};
  std::vector<BYTE> data(size);
  EXPECT_EQ(RegQueryValueExW(key, name, nullptr, &type, data.data(), &size), ERROR_SUCCESS);
  data.resize(size);
  return {type, data};
}

// Asks for index 0, 1, 2 and so on until the call fails. The normal end is ERROR_NO_MORE_ITEMS;
// another error is recorded as a test failure but still ends the loop, so it cannot spin forever.
// The names collected before that are returned.
std::vector<std::u16string> SubKeyNames(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // The size goes in as the buffer's capacity in characters and comes out as the name's length
    // without the terminator, so it has to be set again on each pass. Left alone, a one-letter
    // name would leave a capacity of 1 for the next one.
    DWORD size = 256;
    LSTATUS status = RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) {
      EXPECT_EQ(status, ERROR_NO_MORE_ITEMS);
      break;
    }
    names.emplace_back(name, size);
  }
  return names;
}

// Works like SubKeyNames, but for values. The order of the result is the order of enumeration,
// which the tests compare exactly. A name of 256 or more characters would not fit with its
// terminator and would fail the expectation, so test values need shorter names.
std::vector<std::u16string> ValueNames(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD size = 256;
    LSTATUS status = RegEnumValueW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) {
      EXPECT_EQ(status, ERROR_NO_MORE_ITEMS);
      break;
    }
    names.emplace_back(name, size);
  }
  return names;
}

}  // namespace

TEST_F(RegistryTest, CreateOpenAndDispositions) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Calvorix\\2.0", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  // Same path in other letter case. It has to find the key made above, so the disposition changes
  // from created to opened; a case-sensitive lookup would report a new key here.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\OSTREL\\calvorix\\2.0", 0, nullptr, 0, KEY_READ, nullptr,
                            &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);
  // Intermediate keys exist; missing keys and bad handles fail with Windows' codes.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel", 0, KEY_READ, &key), ERROR_SUCCESS);
  HKEY sub = nullptr;
  // The path is resolved relative to the open handle, not to a root, and may span more than one
  // level.
  EXPECT_EQ(RegOpenKeyExW(key, u"Calvorix\\2.0", 0, KEY_READ, &sub), ERROR_SUCCESS);
  RegCloseKey(sub);
  EXPECT_EQ(RegOpenKeyExW(key, u"Missing", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  // The variable still holds the value closed just above. Nothing has been opened in between, so
  // the number cannot have been given to another key, and the second close has to be recognised as
  // stale.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExW(nullptr, u"SOFTWARE", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"\\SOFTWARE", 0, KEY_READ, &key), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegOpenKeyExW(HKEY_PERFORMANCE_DATA, u"SOFTWARE", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // The two view flags contradict each other, so asking for both is a parameter error even though
  // the key exists.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ | KEY_WOW64_32KEY | KEY_WOW64_64KEY, &key),
            ERROR_INVALID_PARAMETER);
  // Every access mask the suite passes opens an existing key, and none creates one (the
  // system-security right with the privilege the suite switches on for it first).
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel", 0, 0x1020019u, &key), ERROR_PRIVILEGE_NOT_HELD);
  // Has to be declared before the loop and stay in scope through it. The list below contains
  // 0x1020019, the same mask that was refused a moment ago without the privilege; it differs from
  // the plain 0x20019 in the bit 0x1000000.
  CEnabledPrivilege security_privilege(SE_SECURITY_NAME);
  for (REGSAM sam : {0x20019u, 0x20006u, 0x2001Fu, 0xF003Fu, 0x1020019u, 0x1u, 0x2u, 0x20019u | 0x4u | 0x2u, 0x80000u,
                     0x40000u | 0x20000u}) {
    // Streaming the mask names the failing entry in the output, where it appears in decimal:
    // 0x20019 prints as 131097.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel", 0, sam, &key), ERROR_SUCCESS) << sam;
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\NotThere", 0, sam, &key), ERROR_FILE_NOT_FOUND) << sam;
  }
}

TEST_F(RegistryTest, ValuesKeepTheirBytesAndType) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Ostrel\\Calvorix\\2.0");
  // The store is expected to keep type and bytes exactly as given, without checking that they
  // agree. That is why the list holds a REG_DWORD of two bytes, strings without terminator or with
  // an odd size, an empty value and a type number that has no name.
  const std::vector<Raw> cases = {
      {REG_SZ, Utf16Bytes(u"C:\\Program Files\\Ostrel")},
      {REG_SZ, Utf16Bytes(u"no terminator", false)},
      {REG_SZ, Bytes({0x41, 0x00, 0x42})},  // odd size
      {REG_EXPAND_SZ, Utf16Bytes(u"%SystemRoot%\\Temp")},
      {REG_MULTI_SZ, Utf16Bytes(std::u16string(u"a\0\0b\0", 5))},
      {REG_DWORD, Bytes({1, 2, 3, 4})},
      {REG_DWORD, Bytes({1, 2})},
      {REG_QWORD, Bytes({8, 7, 6, 5, 4, 3, 2, 1})},
      {REG_BINARY, Bytes({0, 0xFF, 0x10})},
      {REG_BINARY, {}},
      {REG_NONE, Bytes({9})},
      {0x12345678, Bytes({1, 2, 3})},
  };
  // All values are written before the first one is read back, so a write that disturbed an earlier
  // value would show. The names are built from the index: 0 gives "va" and 11, the last, gives
  // "vl".
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'a' + i));
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, cases[i].first, cases[i].second.data(),
                             static_cast<DWORD>(cases[i].second.size())),
              ERROR_SUCCESS);
  }
  // Reads with upper-case names, "VA" to "VL", so each lookup also has to ignore case to find what
  // the first loop stored.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::u16string name = u"V" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    EXPECT_EQ(Query(key, name.c_str()), cases[i]) << i;
  }
  // The default value has the empty name; null and "" name it alike.
  DWORD one = 1;
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
  // The DWORD 1 was written through a null name and is read through the empty one. Its four bytes
  // come back low byte first.
  EXPECT_EQ(Query(key, u"").second, Bytes({1, 0, 0, 0}));
  // A null pointer with a size of 4 promises bytes that are not there and is refused. The empty
  // REG_BINARY case above differs because its size is 0, so no data has to be read.
  EXPECT_EQ(RegSetValueExW(key, u"x", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
  RegCloseKey(key);
}

TEST_F(RegistryTest, QuerySizesAndShortBuffers) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T");
  const std::vector<BYTE> data = Utf16Bytes(u"hello");  // 12 bytes
  // Five letters and the terminator make six units of two bytes, which is the 12 that the size
  // checks below expect.
  ASSERT_EQ(RegSetValueExW(key, u"Name", 0, REG_SZ, data.data(), 12), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // A null buffer with a size pointer is a question, not an error: the call succeeds and reports
  // the 12 bytes needed, although the size passed in was 0.
  EXPECT_EQ(RegQueryValueExW(key, u"name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 12u);
  type = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"NAME", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);  // type only
  EXPECT_EQ(type, REG_SZ);
  BYTE small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  // With a real buffer the size is its capacity. Four bytes cannot hold 12, so the call fails, but
  // it still stores 12 in the size so that the caller can allocate and try again.
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // A buffer without a size gives the call no limit to write within, so this is a parameter error.
  // Leaving out both, as in the type query above, is allowed.
  EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, small, nullptr), ERROR_INVALID_PARAMETER);
  // Enumeration: names in units without the terminator, 234 when short, 259 at the end.
  WCHAR name[8];
  DWORD name_size = 4;  // "Name" needs 5 with its terminator
  EXPECT_EQ(RegEnumValueW(key, 0, name, &name_size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // Five characters are now enough for the name, so what is short here is the data buffer: 4 bytes
  // for 12. The status is the same as for a short name, and the data size is still reported.
  name_size = 5;
  size = 4;
  EXPECT_EQ(RegEnumValueW(key, 0, name, &name_size, nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);
  // Both sizes were overwritten by the call before and have to be set again. With a null data
  // buffer the enumeration succeeds and gives the data size, just as the plain query does.
  name_size = 5;
  size = 0;
  EXPECT_EQ(RegEnumValueW(key, 0, name, &name_size, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(name_size, 4u);
  EXPECT_EQ(std::u16string(name), u"Name");
  EXPECT_EQ(size, 12u);
  name_size = 8;
  EXPECT_EQ(RegEnumValueW(key, 1, name, &name_size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  HKEY sub = Create(key, u"Sub");
  RegCloseKey(sub);
  // "Sub" is three characters and needs a fourth for the terminator. A capacity of 3 is therefore
  // too small, while 4 succeeds and comes back as 3, the length without the terminator.
  name_size = 3;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &name_size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  name_size = 4;
  FILETIME written{};
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &name_size, nullptr, nullptr, nullptr, &written), ERROR_SUCCESS);
  EXPECT_EQ(name_size, 3u);
  // A FILETIME counts steps of 100 nanoseconds from the year 1601, and its low half overflows
  // after about seven minutes. A zero high half would therefore mean that no real time was filled
  // in.
  EXPECT_NE(written.dwHighDateTime, 0u);
  EXPECT_EQ(RegEnumKeyExW(key, 1, name, &name_size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(key);
}

TEST_F(RegistryTest, StringReadersCountTheTerminator) {
  using namespace win::registry;
  ASSERT_EQ(SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T", u"s", u"abc"), ERROR_SUCCESS);
  DWORD type = 0;
  std::vector<BYTE> raw;
  ASSERT_EQ(GetRaw(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T", u"s", &type, &raw), ERROR_SUCCESS);
  // Three letters and one terminator at two bytes each make 8, so SetString stores the terminator
  // as part of the value. GetString below takes it off again and returns just "abc".
  EXPECT_EQ(raw.size(), (3u + 1) * 2);
  std::u16string text;
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T", u"s", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"abc");
  struct Case {
    std::vector<BYTE> bytes;
    LSTATUS status;
    std::u16string text;
  };
  // Zero bytes count as an empty string, but a value that has bytes must have an even size and end
  // in a zero unit. Bytes 'a',0,'b' fail on the size; 'a',0,'b',0 is the two units "ab" with
  // nothing after them and fails on the terminator.
  const Case cases[] = {
      {{}, ERROR_SUCCESS, u""},
      {{0, 0}, ERROR_SUCCESS, u""},
      {{'a', 0, 'b'}, ERROR_INVALID_DATA, u""},
      {{'a', 0, 'b', 0}, ERROR_INVALID_DATA, u""},
      {{'x', 0, 0, 0}, ERROR_SUCCESS, u"x"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(SetBinary(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T", u"c", c.bytes.data(), c.bytes.size(), REG_SZ),
              ERROR_SUCCESS);
    // Preset so that the empty-text cases prove something: a reader that succeeded without
    // touching the output would leave "unchanged" instead of "". After a failure the text is not
    // compared here.
    text = u"unchanged";
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T", u"c", &text), c.status);
    if (c.status == ERROR_SUCCESS) {
      EXPECT_EQ(text, c.text);
    }
  }
  // A DWORD of another type or size counts as absent.
  DWORD dword = 7;
  // Stores just two of the four bytes under the right type, then below four bytes under the wrong
  // type. GetDword answers both as if the value did not exist, so callers cannot tell a malformed
  // number from a missing one.
  ASSERT_EQ(SetBinary(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T", u"d", &dword, 2, REG_DWORD), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T", u"d", &dword), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(SetBinary(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T", u"d", &dword, 4, REG_BINARY), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T", u"d", &dword), ERROR_FILE_NOT_FOUND);
  // The number is stored low byte first: 0x0102030405060708 begins with the byte 8 and ends with
  // 1.
  ASSERT_EQ(SetQword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T", u"q", 0x0102030405060708ull), ERROR_SUCCESS);
  ASSERT_EQ(GetRaw(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T", u"q", &type, &raw), ERROR_SUCCESS);
  EXPECT_EQ(raw, Bytes({8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST_F(RegistryTest, MultiStringReaderRules) {
  using namespace win::registry;
  using List = std::vector<std::u16string>;
  struct Case {
    std::u16string units;
    LSTATUS status;
    List strings;
  };
  // Texts end at each NUL, and the empty text formed by the list's closing NUL is dropped. So "a",
  // NUL, "b", NUL, NUL gives two texts, while an extra NUL in the middle gives an empty text that
  // is kept. A lone NUL is one empty text, but zero bytes are an empty list. The explicit lengths
  // are needed because a plain literal would stop at its first NUL. A value of 16385 units is
  // refused as too long.
  const Case cases[] = {
      {std::u16string(u"a\0b\0\0", 5), ERROR_SUCCESS, {u"a", u"b"}},
      {std::u16string(u"a\0\0b\0\0", 6), ERROR_SUCCESS, {u"a", u"", u"b"}},
      {std::u16string(u"a\0b", 3), ERROR_SUCCESS, {u"a", u"b"}},  // final NULs missing
      {std::u16string(u"\0", 1), ERROR_SUCCESS, {u""}},
      {u"", ERROR_SUCCESS, {}},
      {std::u16string(16385, u'x'), ERROR_MORE_DATA, {}},
  };
  for (const auto& c : cases) {
    // Stored through SetBinary so that the units reach the registry as they stand, with no NULs
    // added. The size is in bytes: the five units of the first case are 10 bytes.
    ASSERT_EQ(SetBinary(HKEY_LOCAL_MACHINE, u"SOFTWARE\\M", u"m", c.units.data(), c.units.size() * 2, REG_MULTI_SZ),
              ERROR_SUCCESS);
    List strings;
    EXPECT_EQ(GetMultiString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\M", u"m", &strings), c.status);
    if (c.status == ERROR_SUCCESS) {
      EXPECT_EQ(strings, c.strings);
    }
  }
  // Checks that writer and reader agree on the layout. The first text contains a space, so a
  // reader that split on anything but NUL would return more than two entries.
  ASSERT_EQ(SetMultiString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\M", u"w", {u"autocheck autochk *", u"x"}), ERROR_SUCCESS);
  List strings;
  ASSERT_EQ(GetMultiString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\M", u"w", &strings), ERROR_SUCCESS);
  EXPECT_EQ(strings, (List{u"autocheck autochk *", u"x"}));
}

// The handle readers over one open key: raw values as a writer left them.
class HandleReaderKey {
 public:
  // The key has to be created before it is opened, since the handle is opened on that path.
  // Failures are recorded with EXPECT because the ASSERT macros return from the function and do
  // not compile in a constructor.
  HandleReaderKey() {
    EXPECT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\R"), 0);
    EXPECT_EQ(m_key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\R", KEY_ALL_ACCESS), 0);
  }
  HKEY Get() const { return m_key.Get(); }
  // Writes the units without adding a terminator. The byte count is separate from the number of
  // units so that a value can be cut in the middle of one: two units with a count of 3 give an odd
  // size. The count must not exceed twice the number of units, or the write would read past the
  // vector. A failed ASSERT leaves this helper but not the calling test.
  void SetRaw(const char16_t* name, DWORD type, const std::vector<char16_t>& units, std::size_t bytes) {
    ASSERT_EQ(RegSetValueExW(m_key.Get(), name, 0, type, reinterpret_cast<const BYTE*>(units.data()),
                             static_cast<DWORD>(bytes)),
              0);
  }

 private:
  win::UniqueKey m_key;
};

TEST_F(RegistryTest, HandleReadersKeepTheOutputOnFailure) {
  HandleReaderKey key;
  key.SetRaw(nullptr, REG_SZ, {u'd', u'f', 0}, 6);
  key.SetRaw(u"expand", REG_EXPAND_SZ, {u'%', u'X', u'%', 0}, 8);
  key.SetRaw(u"unterminated", REG_SZ, {u'a', u'b'}, 4);
  key.SetRaw(u"odd", REG_SZ, {u'a', 0}, 3);
  key.SetRaw(u"empty", REG_SZ, {}, 0);
  key.SetRaw(u"inner", REG_SZ, {u'a', 0, u'b', 0}, 8);
  DWORD number = 7;
  ASSERT_EQ(RegSetValueExW(key.Get(), u"dword", 0, REG_DWORD, reinterpret_cast<BYTE*>(&number), 4), 0);

  struct Case {
    const char16_t* name;
    LSTATUS status;
    std::u16string text;
  };
  // The text ends at the first NUL, so "inner" gives "a" although more units follow. "expand"
  // comes back with its percent signs, not expanded. Unlike GetDword, which calls a wrong type
  // absent, this reader reports ERROR_INVALID_DATA for the REG_DWORD and keeps
  // ERROR_FILE_NOT_FOUND for a value that does not exist.
  const Case cases[] = {
      {nullptr, 0, u"df"},
      {u"expand", 0, u"%X%"},
      {u"unterminated", ERROR_INVALID_DATA, u"kept"},
      {u"odd", ERROR_INVALID_DATA, u"kept"},
      {u"empty", 0, u""},
      {u"inner", 0, u"a"},
      {u"dword", ERROR_INVALID_DATA, u"kept"},
      {u"missing", ERROR_FILE_NOT_FOUND, u"kept"},
  };
  for (const Case& c : cases) {
    // Set afresh for each case so that both rules can be seen: a failure must leave "kept" in
    // place, and the successful read of an empty value must clear it.
    std::u16string text = u"kept";
    // The name of the default value is null, so the message says which kind of name failed instead
    // of streaming the pointer.
    EXPECT_EQ(win::registry::ReadString(key.Get(), c.name, text), c.status) << (c.name ? "named" : "default");
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(RegistryTest, HandleMultiStringReaderKeepsEmptyTexts) {
  HandleReaderKey key;
  key.SetRaw(u"single", REG_MULTI_SZ, {u'a', u'b', 0}, 6);
  key.SetRaw(u"unterminated", REG_MULTI_SZ, {u'a', u'b'}, 4);
  key.SetRaw(u"three", REG_MULTI_SZ, {u'a', 0, 0, u'b', 0, 0}, 12);
  key.SetRaw(u"lone", REG_MULTI_SZ, {0}, 2);
  key.SetRaw(u"odd", REG_MULTI_SZ, {u'a', 0, 0}, 5);
  key.SetRaw(u"sz", REG_SZ, {u'a', 0}, 4);
  struct Case {
    const char16_t* name;
    LSTATUS status;
    std::vector<std::u16string> list;
  };
  // Final NULs may be missing, so "ab" is read with one terminator or none. The odd case passes 5
  // of its 6 bytes and is refused, and so is the REG_SZ value, whose bytes are well formed but
  // whose type is wrong.
  const Case cases[] = {
      {u"single", 0, {u"ab"}},
      {u"unterminated", 0, {u"ab"}},
      {u"three", 0, {u"a", u"", u"b"}},
      {u"lone", 0, {u""}},
      {u"odd", ERROR_INVALID_DATA, {u"stale"}},
      {u"sz", ERROR_INVALID_DATA, {u"stale"}},
      {u"missing", ERROR_FILE_NOT_FOUND, {u"stale"}},
  };
  for (const Case& c : cases) {
    // The old entry checks both outcomes: success has to replace the list, not append to it, and
    // failure has to leave "stale" untouched.
    std::vector<std::u16string> list = {u"stale"};
    EXPECT_EQ(win::registry::ReadMultiString(key.Get(), c.name, list), c.status);
    EXPECT_EQ(list, c.list);
  }
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepIt) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Case");
  // Created in mixed order on purpose, so the sorted list expected below cannot come from creation
  // order.
  for (const char16_t* name : {u"b", u"MixedCase", u"_under", u"a", u"Ärger", u"ärger2", u"C"}) {
    HKEY sub = Create(key, name);
    RegCloseKey(sub);
  }
  // Creating an existing name in other case must open the old key. The list below would otherwise
  // show a second entry or the new spelling in place of "MixedCase".
  HKEY again = Create(key, u"MIXEDCASE");
  RegCloseKey(again);
  // By name without case; '_' sorts after the letters as Windows' upper-case order has it.
  EXPECT_EQ(SubKeyNames(key),
            (std::vector<std::u16string>{u"a", u"b", u"C", u"MixedCase", u"_under", u"Ärger", u"ärger2"}));
  // Values: creation order; a rewrite keeps place and first spelling; a re-created value goes last.
  DWORD v = 1;
  for (const char16_t* name : {u"Zeta", u"alpha", u"Mid"})
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  // Rewriting under another spelling must change neither the place nor the name, so the list still
  // shows "alpha" in second position.
  ASSERT_EQ(RegSetValueExW(key, u"ALPHA", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key), (std::vector<std::u16string>{u"Zeta", u"alpha", u"Mid"}));
  // Deleting and setting "Zeta" again moves it from first to last. The final list also happens to
  // be alphabetical; it is the check before the deletion, with "Zeta" in front, that rules out
  // sorting.
  ASSERT_EQ(RegDeleteValueW(key, u"zeta"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, u"zeta"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegSetValueExW(key, u"Zeta", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key), (std::vector<std::u16string>{u"alpha", u"Mid", u"Zeta"}));
  RegCloseKey(key);
}

TEST_F(RegistryTest, EnumerationFollowsChangesBetweenCalls) {
  HKEY key = Create(HKEY_CLASSES_ROOT, u"CLSID");
  // Makes the keys {1000} to {1299}. The numbers have equal width, so name order and number order
  // agree and the first and last entries can be predicted below. Each handle is closed at once;
  // the key itself stays.
  for (int i = 0; i < 300; ++i) RegCloseKey(Create(key, win::FromUtf8("{" + std::to_string(1000 + i) + "}")));
  ASSERT_EQ(SubKeyNames(key).size(), 300u);
  WCHAR name[64];
  DWORD size = 64;
  ASSERT_EQ(RegEnumKeyExW(HKEY_CLASSES_ROOT, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"CLSID");
  // A key added, one deleted and a value rewritten between two calls all show.
  RegCloseKey(Create(key, u"{0000}"));
  ASSERT_EQ(RegDeleteKeyW(key, u"{1299}"), ERROR_SUCCESS);
  // One key added and one deleted keep the count at 300. {0000} sorts before the rest, and with
  // {1299} gone the last name is {1298}.
  auto names = SubKeyNames(key);
  ASSERT_EQ(names.size(), 300u);
  EXPECT_EQ(names.front(), u"{0000}");
  EXPECT_EQ(names.back(), u"{1298}");
  DWORD v = 1;
  ASSERT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  DWORD type = 0, data = 0, data_size = 4;
  size = 64;
  ASSERT_EQ(RegEnumValueW(key, 0, name, &size, nullptr, &type, reinterpret_cast<BYTE*>(&data), &data_size),
            ERROR_SUCCESS);
  EXPECT_EQ(data, 1u);
  v = 2;
  ASSERT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  // Both sizes were changed to the lengths returned by the first enumeration and are reset to the
  // capacities. The same index must now give 2, so data remembered from the earlier call would be
  // caught.
  size = 64;
  data_size = 4;
  ASSERT_EQ(RegEnumValueW(key, 0, name, &size, nullptr, &type, reinterpret_cast<BYTE*>(&data), &data_size),
            ERROR_SUCCESS);
  EXPECT_EQ(data, 2u);
  RegCloseKey(key);
}

TEST_F(RegistryTest, DeletingKeys) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Child\\Grandchild");
  RegCloseKey(key);
  // RegDeleteKeyW refuses a key that still has subkeys. The order matters here: the grandchild has
  // to exist for this check and is deleted right after it.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Child"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Child\\Grandchild"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Child\\Grandchild"), ERROR_FILE_NOT_FOUND);
  // This handle to the innermost key is deliberately left open while SHDeleteKeyW removes the
  // whole tree from above. The later ERROR_KEY_DELETED checks depend on it.
  key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Child\\A\\B");
  DWORD v = 5;
  ASSERT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  EXPECT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del"), ERROR_SUCCESS);
  EXPECT_FALSE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del"));
  // The open handle of a deleted key reports it; nothing is created under it.
  EXPECT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_KEY_DELETED);
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyExW(key, u"C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_KEY_DELETED);
  // The key is gone, but the handle still belongs to the test and has to be closed.
  RegCloseKey(key);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, HandleAccessIsChecked) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Acc");
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Acc", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD v = 1;
  EXPECT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_ACCESS_DENIED);
  HKEY sub = nullptr;
  // What is refused is creating under a parent opened with KEY_READ. The access asked for the new
  // key plays no part, since reading is all it requests.
  EXPECT_EQ(RegCreateKeyExW(key, u"New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  // The opposite case: this handle may write values but not read them, so the set succeeds and
  // even a query for the size alone is denied.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Acc", 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
}

TEST_F(RegistryTest, ClassesRootMergesUserOverMachine) {
  using namespace win::registry;
  ASSERT_EQ(SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.txt", u"", u"txtfile"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.txt", u"Content Type", u"text/plain"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\Classes\\.txt", u"", u"mytxt"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\Classes\\.mine", u"", u"minefile"), ERROR_SUCCESS);
  std::u16string text;
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u".txt", u"", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"mytxt");  // the user's first
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u".txt", u"Content Type", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"text/plain");  // then the machine's
  // HKCU\Software\Classes is the hive HKU\<SID>_Classes.
  EXPECT_EQ(GetString(HKEY_USERS, win::CurrentUser().sid + u"_Classes\\.mine", u"", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"minefile");
  // A write through HKCR reads back through HKLM\SOFTWARE\Classes.
  ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"ostrel.file\\shell\\open\\command", u"", u"\"C:\\x.exe\" \"%1\""),
            ERROR_SUCCESS);
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\ostrel.file\\shell\\open\\command", u"", &text),
            ERROR_SUCCESS);
  EXPECT_EQ(text, u"\"C:\\x.exe\" \"%1\"");
  // The key existed in neither half, so the write through the merged root went to the machine's
  // classes. The user's half must not have received a copy.
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Classes\\ostrel.file"));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"", 0, KEY_READ, &key), ERROR_SUCCESS);
  // The merged list is the union of both halves in name order: .mine comes from the user,
  // ostrel.file from the machine, and .txt exists in both but appears once.
  EXPECT_EQ(SubKeyNames(key), (std::vector<std::u16string>{u".mine", u".txt", u"ostrel.file"}));
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u".TXT", 0, KEY_READ, &key), ERROR_SUCCESS);
  // Values are merged in the same way. The default value is set on both sides and is listed once,
  // followed by the one that just the machine has.
  EXPECT_EQ(ValueNames(key), (std::vector<std::u16string>{u"", u"Content Type"}));
  RegCloseKey(key);
}

TEST_F(RegistryTest, Wow64ViewRedirectsSoftware) {
  using namespace win::registry;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Dunmarra\\7.0", 0, nullptr, 0,
                            KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The temporary vector lives until the end of the full expression, so its data pointer is still
  // valid during the call.
  ASSERT_EQ(RegSetValueExW(key, u"v", 0, REG_BINARY, Bytes({1}).data(), 1), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Wow6432Node\\Ostrel\\Dunmarra\\7.0"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel"));
  // Without the flag Wow6432Node is an ordinary subkey.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
  // The exact list holds because the test starts with nothing else under SOFTWARE and the create
  // above went through the 32-bit view. A stray plain Ostrel key would show up here.
  EXPECT_EQ(SubKeyNames(key), std::vector<std::u16string>{u"Wow6432Node"});
  RegCloseKey(key);
  // The 32-bit view of SOFTWARE itself, and of a path that already names the node.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ | KEY_WOW64_32KEY, &key), ERROR_SUCCESS);
  EXPECT_EQ(SubKeyNames(key), std::vector<std::u16string>{u"Ostrel"});
  RegCloseKey(key);
  // The path already leads into the 32-bit copy, so it must not be redirected a second time to a
  // Wow6432Node inside Wow6432Node.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Wow6432Node\\Ostrel", 0, KEY_READ | KEY_WOW64_32KEY, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // COM class keys have their own 32-bit copy; other classes and SYSTEM are shared.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{1}", 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Wow6432Node\\CLSID\\{1}"));
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.ext", 0, nullptr, 0,
                            KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.ext"));
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, nullptr, 0,
                            KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager"));
}

TEST_F(RegistryTest, UsersAndCurrentUser) {
  using namespace win::registry;
  const std::u16string sid = win::CurrentUser().sid;
  ASSERT_EQ(SetDword(HKEY_CURRENT_USER, u"Software\\Ostrel", u"x", 42), ERROR_SUCCESS);
  DWORD v = 0;
  // Reads the value back through the user's SID under HKEY_USERS, with path and name in other
  // case, to show that HKEY_CURRENT_USER is the same hive.
  EXPECT_EQ(GetDword(HKEY_USERS, sid + u"\\software\\ostrel", u"X", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 42u);
  HKEY key = nullptr;
  // Hives that are not loaded: 2; no new hive by creating under HKEY_USERS.
  EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u"S-1-5-21-1-2-3-1001", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCreateKeyExW(HKEY_USERS, u"S-1-5-21-1-2-3-1001", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u"..\\..\\x", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  auto names = SubKeyNames(HKEY_USERS);
  // Searches for the two hives instead of comparing the whole list, since other hives may be
  // loaded as well.
  EXPECT_NE(std::find(names.begin(), names.end(), sid), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), sid + u"_Classes"), names.end());
  // HKCC is the current hardware profile.
  ASSERT_EQ(SetDword(HKEY_CURRENT_CONFIG, u"Software\\Fonts", u"LogPixels", 96), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts",
                     u"LogPixels", &v),
            ERROR_SUCCESS);
}

TEST_F(RegistryTest, QueryInfoKeyCounts) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Info");
  RegCloseKey(Create(key, u"abc"));
  RegCloseKey(Create(key, u"abcdef"));
  std::vector<BYTE> data(100, 1);
  ASSERT_EQ(RegSetValueExW(key, u"longname", 0, REG_BINARY, data.data(), 100), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"v", 0, REG_BINARY, data.data(), 3), ERROR_SUCCESS);
  DWORD sub_keys = 0, max_sub = 0, values = 0, max_name = 0, max_data = 0;
  FILETIME written{};
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &sub_keys, &max_sub, nullptr, &values, &max_name,
                             &max_data, nullptr, &written),
            ERROR_SUCCESS);
  // The longest names are counted in characters without the terminator: 6 for "abcdef" and 8 for
  // "longname". The longest data is in bytes, the larger of 100 and 3. A caller sizing a name
  // buffer has to add one.
  EXPECT_EQ(sub_keys, 2u);
  EXPECT_EQ(max_sub, 6u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(max_name, 8u);
  EXPECT_EQ(max_data, 100u);
  EXPECT_NE(written.dwHighDateTime, 0u);
  RegCloseKey(key);
}

TEST_F(RegistryTest, InitializeMachineIsIdempotent) {
  using namespace win::registry;
  ASSERT_EQ(InitializeMachine(), ERROR_SUCCESS);
  const std::u16string nt = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  std::u16string text;
  ASSERT_EQ(GetString(HKEY_LOCAL_MACHINE, nt, u"CurrentVersion", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"6.1");
  ASSERT_EQ(GetString(HKEY_LOCAL_MACHINE, nt, u"CSDVersion", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"Service Pack 1");
  ASSERT_EQ(GetString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                      u"ComputerName", &text),
            ERROR_SUCCESS);
  // The name depends on the host, so just its length is checked; 15 characters is the limit for a
  // NetBIOS computer name.
  EXPECT_LE(text.size(), 15u);
  ASSERT_EQ(GetString(HKEY_CURRENT_USER, u"Control Panel\\International", u"Locale", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"00000409");
  ASSERT_EQ(GetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", u"ProgramFilesDir", &text),
            ERROR_SUCCESS);
  EXPECT_EQ(text, u"C:\\Program Files");
  ASSERT_EQ(GetString(HKEY_LOCAL_MACHINE, nt + u"\\ProfileList\\" + win::CurrentUser().sid, u"ProfileImagePath", &text),
            ERROR_SUCCESS);
  EXPECT_TRUE(KeyExists(HKEY_USERS, u".DEFAULT\\Control Panel\\International"));
  EXPECT_TRUE(KeyExists(HKEY_USERS, u"S-1-5-20"));
  // The 32-bit programs see the x86 program folder.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                          KEY_READ | KEY_WOW64_32KEY, &key),
            ERROR_SUCCESS);
  WCHAR buffer[64];
  // Here the size is in bytes, 64 units or 128 bytes, unlike the enumeration calls, which count a
  // name buffer in characters.
  DWORD size = sizeof buffer;
  ASSERT_EQ(RegQueryValueExW(key, u"ProgramFilesDir", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Program Files (x86)");
  RegCloseKey(key);
  // A second run keeps what was changed meanwhile.
  ASSERT_EQ(SetString(HKEY_LOCAL_MACHINE, nt, u"CurrentVersion", u"5.1"), ERROR_SUCCESS);
  ASSERT_EQ(InitializeMachine(), ERROR_SUCCESS);
  ASSERT_EQ(GetString(HKEY_LOCAL_MACHINE, nt, u"CurrentVersion", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"5.1");
}

TEST_F(RegistryTest, DamagedHiveFileIsReportedNotUsed) {
  std::filesystem::create_directories(prefix_ / "registry");
  {
    // The file has to be complete before the first registry call of the test reads it. The inner
    // scope closes the stream, which flushes the bytes to disk.
    std::ofstream out(prefix_ / "registry" / "machine.db", std::ios::binary);
    out << std::string(8192, '\x5A');
  }
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
  // Writing has to fail as well. Starting a fresh hive in place of the unreadable one would
  // succeed here and change the file whose size is checked next.
  EXPECT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\X", u"v", 1), ERROR_REGISTRY_CORRUPT);
  // The file is left as it was for whoever repairs it; other hives still work.
  EXPECT_EQ(std::filesystem::file_size(prefix_ / "registry" / "machine.db"), 8192u);
  EXPECT_EQ(win::registry::SetDword(HKEY_CURRENT_USER, u"Software\\X", u"v", 1), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ShellCopyCarriesValuesAndSubkeyTreesIntoAnExistingKey) {
  using win::registry::GetRaw;
  const std::u16string from = u"SOFTWARE\\CopyFrom", to = u"SOFTWARE\\CopyTo";
  const BYTE binary[] = {1, 0, 2};
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, from, u"Name", u"text"), ERROR_SUCCESS);
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, from + u"\\A\\B", u"Deep", 7), ERROR_SUCCESS);
  {
    // Gives the middle key A a default value of its own, so the copy is tested on a key that has
    // both a value and a subkey. The zero byte in the data would cut it short if it were copied as
    // text.
    win::UniqueKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (from + u"\\A").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              key.Put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.Get(), u"", 0, REG_BINARY, binary, sizeof binary), ERROR_SUCCESS);
  }
  // This value exists in the destination before the copy and has no counterpart in the source. It
  // has to survive, since the copy adds to the key and does not replace it.
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, to, u"Kept", u"here"), ERROR_SUCCESS);

  win::UniqueKey destination;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, to.c_str(), 0, KEY_ALL_ACCESS, destination.Put()), ERROR_SUCCESS);
  // Copies the contents of the source straight into the destination. The cases below therefore
  // look for CopyTo\A, not for a CopyFrom key inside CopyTo.
  ASSERT_EQ(SHCopyKeyW(HKEY_LOCAL_MACHINE, from.c_str(), destination.Get(), 0), ERROR_SUCCESS);

  struct Case {
    std::u16string path, name;
    DWORD type;
    std::vector<BYTE> bytes;
  } cases[] = {
      {to, u"Name", REG_SZ, {'t', 0, 'e', 0, 'x', 0, 't', 0, 0, 0}},
      {to, u"Kept", REG_SZ, {'h', 0, 'e', 0, 'r', 0, 'e', 0, 0, 0}},
      {to + u"\\A", u"", REG_BINARY, {1, 0, 2}},
      {to + u"\\A\\B", u"Deep", REG_DWORD, {7, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    DWORD type = 0;
    std::vector<BYTE> bytes;
    ASSERT_EQ(GetRaw(HKEY_LOCAL_MACHINE, c.path, c.name, &type, &bytes), ERROR_SUCCESS) << win::ToUtf8(c.path);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(bytes, c.bytes);
  }
  EXPECT_EQ(SHCopyKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Missing", destination.Get(), 0), ERROR_FILE_NOT_FOUND);
}
