// Registry script files: export format, round trips, the other encodings,
// all-or-nothing import of bad files, and files of an independent tool.
#include "win/regfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

#include "platform/registry/tests/RegistryFixture.h"
#include "win/text.h"

namespace {

using namespace win::registry;

// Checks registry script files by comparing what the registry holds before and after a trip
// through them. A tree is flattened into a list of these records, exported, usually deleted,
// imported again and flattened a second time; the two lists must be equal. Keys are kept relative
// to the collected root, so trees under different roots can be compared too. Other tests feed
// hand-written text to the import and check either the resulting values or, for bad input, that
// nothing was applied. One test builds a small hive so that an external tool can read and write
// the same data.
struct CStored {
  std::u16string key;  // below the exported root
  std::u16string name;
  DWORD type;
  std::vector<BYTE> data;
  bool operator==(const CStored&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the records of a failed
// comparison. It must therefore stay in the namespace of CStored.
void PrintTo(const CStored& v, std::ostream* os) {
  *os << win::ToUtf8(v.key) << " [" << win::ToUtf8(v.name) << "] type " << v.type << " bytes";
  // The stream is set back to decimal after each byte, or later numbers such as the type would
  // print in hex.
  for (BYTE b : v.data) *os << ' ' << std::hex << static_cast<int>(b) << std::dec;
}

// Every value under a key, depth first, in enumeration order.
void Collect(HKEY root, const std::u16string& path, const std::u16string& relative, std::vector<CStored>* out) {
  // Opens each key by its full path from root, and keeps it open while the subkeys below are
  // walked.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS) << win::ToUtf8(path);
  for (DWORD i = 0;; ++i) {
    WCHAR name[16384];
    DWORD name_size = 16384, type = 0, size = 0;
    // The first call passes no data buffer and only learns the size; the second one fetches the
    // bytes.
    if (RegEnumValueW(key, i, name, &name_size, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::vector<BYTE> data(size);
    // The first call replaced name_size with the length of the name, so the full capacity has to
    // be set again before the second.
    ASSERT_EQ(RegEnumValueW(key, i, name, &(name_size = 16384), nullptr, &type, data.data(), &size), ERROR_SUCCESS);
    out->push_back({relative, std::u16string(name, name_size), type, data});
  }
  // A marker for each key, placed after its values. Without it a key with no values would leave no
  // trace in the list, and losing such a key would go unnoticed.
  out->push_back({relative, u"<key end>", 0, {}});
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD name_size = 256;
    if (RegEnumKeyExW(key, i, name, &name_size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    std::u16string sub(name, name_size);
    // An empty path means the root itself, where a leading backslash must be avoided. The relative
    // path does start with one: "Calvorix" below the root is recorded as "\Calvorix".
    Collect(root, path.empty() ? sub : path + u"\\" + sub, relative + u"\\" + sub, out);
  }
  RegCloseKey(key);
}

// Binary mode keeps CRLF and zero bytes as they are. A file that can't be opened reads as an empty
// string.
std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces an existing file. The length is passed explicitly, so zero bytes inside the data are
// written too.
void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The bytes of a UTF-16LE file: the mark, then each unit with its low byte first, so "A" becomes
// 41 00. Characters outside the basic plane pass as their two surrogate units.
std::string Utf16File(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

class RegFileTest : public RegistryTest {
 protected:
  // A tree with a value of every type and the awkward cases of each.
  void FillSample(HKEY root, const std::u16string& path) {
    HKEY key = Create(root, path);
    // An empty name sets the key's default value. Several of the strings below have bytes that
    // plain quoted text can't express, such as a missing terminator or an odd length of three
    // bytes; the round trips must still keep them exactly.
    auto set = [&](HKEY k, const std::u16string& name, DWORD type, const std::vector<BYTE>& data) {
      ASSERT_EQ(RegSetValueExW(k, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
    };
    // 300 bytes are too many for one line of the file, so the export has to wrap them. The values
    // wrap modulo 256: index 37 gives 259, stored as 3.
    std::vector<BYTE> long_binary(300);
    for (std::size_t i = 0; i < long_binary.size(); ++i) long_binary[i] = static_cast<BYTE>(i * 7);
    set(key, u"", REG_SZ, Utf16Bytes(u"default"));
    set(key, u"Plain", REG_SZ, Utf16Bytes(u"C:\\Program Files\\Ostrel \"quoted\""));
    set(key, u"Empty", REG_SZ, Utf16Bytes(u""));
    set(key, u"NoBytes", REG_SZ, {});
    set(key, u"Unterminated", REG_SZ, Utf16Bytes(u"abc", false));
    set(key, u"Odd", REG_SZ, Bytes({0x41, 0, 0x42}));
    set(key, u"EmbeddedNul", REG_SZ, Utf16Bytes(std::u16string(u"a\0b", 3)));
    set(key, u"Lines", REG_SZ, Utf16Bytes(u"one\r\ntwo"));
    set(key, u"Unicode \u00e9\u65e5", REG_SZ, Utf16Bytes(u"\u00e9t\u00e9 \u65e5\u672c \U0001F600"));
    set(key, u"Name \"with\" \\slashes\\", REG_DWORD, Bytes({1, 0, 0, 0}));
    set(key, u"\\VMWareDiskMountLocation", REG_SZ, Utf16Bytes(u"x"));
    set(key, u"Expand", REG_EXPAND_SZ, Utf16Bytes(u"%SystemRoot%\\Temp"));
    set(key, u"Multi", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"one\0\0three\0", 11)));
    set(key, u"Dword", REG_DWORD, Bytes({0x78, 0x56, 0x34, 0x12}));
    set(key, u"ShortDword", REG_DWORD, Bytes({1, 2, 3}));
    set(key, u"BigEndian", REG_DWORD_BIG_ENDIAN, Bytes({0x12, 0x34, 0x56, 0x78}));
    set(key, u"Qword", REG_QWORD, Bytes({8, 7, 6, 5, 4, 3, 2, 1}));
    set(key, u"Binary", REG_BINARY, long_binary);
    set(key, u"EmptyBinary", REG_BINARY, {});
    set(key, u"None", REG_NONE, {});
    set(key, u"NoneWithData", REG_NONE, Bytes({0xDE, 0xAD}));
    set(key, u"Resource", REG_RESOURCE_LIST, Bytes({1, 0, 0, 0}));
    set(key, u"Custom", 0x12345678, Bytes({0xFF}));
    set(key, std::u16string(300, u'L'), REG_BINARY, long_binary);
    // Only the deeper key gets a value; "Sub Key" is created on the way and stays without any.
    HKEY sub = Create(key, u"Sub Key\\Deeper");
    set(sub, u"v", REG_DWORD, Bytes({9, 0, 0, 0}));
    RegCloseKey(sub);
    // A key whose default value is an empty string, next to "Empty Key", which has no value at
    // all. The file has to keep the two apart.
    sub = Create(key, u"OnlyDefault");
    set(sub, u"", REG_SZ, Utf16Bytes(u""));
    RegCloseKey(sub);
    RegCloseKey(Create(key, u"Empty Key"));
    RegCloseKey(key);
  }
};

}  // namespace

TEST_F(RegFileTest, ExportThenImportRoundTripsEveryValue) {
  // The sample lies two levels below the exported key, so the keys between, which hold no values,
  // must survive as well.
  FillSample(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Calvorix\\2.0");
  std::vector<CStored> before;
  Collect(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel", u"", &before);
  const auto file = prefix_ / "export.reg";
  std::string message;
  ASSERT_EQ(ExportRegFile(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel", file, &message), ERROR_SUCCESS) << message;
  const std::string bytes = ReadFile(file);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  // With the tree gone, everything found afterwards must have come from the file.
  ASSERT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel"), ERROR_SUCCESS);
  ASSERT_EQ(ImportRegFile(file, &message), ERROR_SUCCESS) << message;
  std::vector<CStored> after;
  Collect(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel", u"", &after);
  // Compares the order of enumeration as well as the contents.
  EXPECT_EQ(before, after);
  // A second export is the same file.
  const auto again = prefix_ / "again.reg";
  ASSERT_EQ(ExportRegFile(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel", again, &message), ERROR_SUCCESS);
  // Equal bytes also show that importing left the values and keys in an order that exports the
  // same way.
  EXPECT_EQ(ReadFile(again), bytes);
}

TEST_F(RegFileTest, WholeRegistryExportImportsBack) {
  // Fills the machine part first, so the whole export is compared with more in it than the sample.
  ASSERT_EQ(InitializeMachine(), ERROR_SUCCESS);
  FillSample(HKEY_CURRENT_USER, u"Software\\Ostrel");
  std::vector<CStored> machine, users;
  Collect(HKEY_LOCAL_MACHINE, u"", u"", &machine);
  Collect(HKEY_USERS, u"", u"", &users);
  std::u16string text;
  // A null root with an empty path asks for the whole registry instead of one key.
  ASSERT_EQ(ExportRegText(nullptr, u"", &text), ERROR_SUCCESS);
  // Only these two trees are removed; the rest stays, and the import writes over it.
  ASSERT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE"), ERROR_SUCCESS);
  ASSERT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Ostrel"), ERROR_SUCCESS);
  std::string message;
  // The exported text has no byte form yet, so it is turned into the bytes of a file before it
  // goes to the import.
  ASSERT_EQ(ImportRegData(Utf16File(text), &message), ERROR_SUCCESS) << message;
  std::vector<CStored> machine_after, users_after;
  Collect(HKEY_LOCAL_MACHINE, u"", u"", &machine_after);
  Collect(HKEY_USERS, u"", u"", &users_after);
  EXPECT_EQ(machine, machine_after);
  EXPECT_EQ(users, users_after);
}

TEST_F(RegFileTest, ExportWritesTheEditorsFormat) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Fmt");
  // 46 bytes fill three lines: 20 on the first, 25 on the second and 1 on the last. The first line
  // has 17 characters of name and type, then 20 * 3 = 60; the second has 2 spaces, then 25 * 3 =
  // 75. Both reach 77 characters before the backslash.
  std::vector<BYTE> data(46);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i);
  ASSERT_EQ(RegSetValueExW(key, u"ShellState", 0, REG_BINARY, data.data(), 46), ERROR_SUCCESS);
  // Three characters and the terminator make 4 units, hence 8 bytes; the same holds for "%a%"
  // below.
  ASSERT_EQ(RegSetValueExW(key, u"", 0, REG_SZ, Utf16Bytes(u"a\\b").data(), 8), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"D", 0, REG_DWORD, Bytes({0xAB, 0, 0, 0}).data(), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"E", 0, REG_EXPAND_SZ, Utf16Bytes(u"%a%").data(), 8), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"Q", 0, REG_QWORD, Bytes({1, 0, 0, 0, 0, 0, 0, 0}).data(), 8), ERROR_SUCCESS);
  RegCloseKey(Create(key, u"Child"));
  RegCloseKey(key);
  std::u16string text;
  ASSERT_EQ(ExportRegText(HKEY_CURRENT_USER, u"Software\\Fmt", &text), ERROR_SUCCESS);
  // Values are expected in the order they were set, not sorted, so the default value "@" comes
  // second. Each key's section ends with a blank line.
  const std::u16string expected =
      u"Windows Registry Editor Version 5.00\r\n"
      u"\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Fmt]\r\n"
      u"\"ShellState\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,\\\r\n"
      u"  14,15,16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,\\\r\n"
      u"  2d\r\n"
      u"@=\"a\\\\b\"\r\n"
      u"\"D\"=dword:000000ab\r\n"
      u"\"E\"=hex(2):25,00,61,00,25,00,00,00\r\n"
      u"\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n"
      u"\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Fmt\\Child]\r\n"
      u"\r\n";
  // Compared as UTF-8 so that a failure prints readable text.
  EXPECT_EQ(win::ToUtf8(text), win::ToUtf8(expected));
}

TEST_F(RegFileTest, ImportsTheEditorsFileAndOtherEncodings) {
  // As the registry editor writes it: UTF-16LE with a mark, CRLF, wrapped hex.
  const std::u16string unicode =
      u"Windows Registry Editor Version 5.00\r\n"
      u"\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrel\\Dunmarra\\7.0]\r\n"
      u"@=\"Dunmarra\"\r\n"
      u"\"Path\"=\"C:\\\\Program Files\\\\Ostrel\\\\\"\r\n"
      u"\"Count\"=dword:0000002a\r\n"
      u"\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,\\\r\n"
      u"  15,16\r\n"
      u"\"List\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
      u"\"Gone\"=-\r\n"
      u"\r\n"
      u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrel\\Old]\r\n"
      u"\r\n";
  // Set beforehand so that the file's "Gone"=- has a value to remove.
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Dunmarra\\7.0", u"Gone", 1), ERROR_SUCCESS);
  // The value sits in a subkey of Old, so the file's deletion of Old has to take a whole tree with
  // it.
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Old\\Sub", u"x", 1), ERROR_SUCCESS);
  std::string message;
  ASSERT_EQ(ImportRegData(Utf16File(unicode), &message), ERROR_SUCCESS) << message;
  const std::u16string k = u"SOFTWARE\\Ostrel\\Dunmarra\\7.0";
  std::u16string text;
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, k, u"", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"Dunmarra");
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, k, u"Path", &text), ERROR_SUCCESS);
  // Each doubled backslash in the file stands for one, including the pair right before the closing
  // quote, which must not be taken for an escaped quote.
  EXPECT_EQ(text, u"C:\\Program Files\\Ostrel\\");
  DWORD type = 0, value = 0;
  EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, k, u"Count", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, 42u);
  std::vector<BYTE> raw;
  ASSERT_EQ(GetRaw(HKEY_LOCAL_MACHINE, k, u"Blob", &type, &raw), ERROR_SUCCESS);
  // 00 to 14 hex are 21 bytes, and the continuation line adds 2. A joint that lost or doubled a
  // byte would change the 23.
  EXPECT_EQ(raw.size(), 23u);
  EXPECT_EQ(raw.back(), 0x16);
  ASSERT_EQ(GetRaw(HKEY_LOCAL_MACHINE, k, u"List", &type, &raw), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_MULTI_SZ);
  // The key still exists here, so the error is about the value alone.
  EXPECT_EQ(GetRaw(HKEY_LOCAL_MACHINE, k, u"Gone", &type, &raw), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel\\Old"));

  // UTF-8 with LF line ends.
  ASSERT_EQ(ImportRegData("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\U8]\n"
                          "\"Text\"=\"\xC3\xA9t\xC3\xA9\"\n",
                          &message),
            ERROR_SUCCESS)
      << message;
  EXPECT_EQ(GetString(HKEY_CURRENT_USER, u"Software\\U8", u"Text", &text), ERROR_SUCCESS);
  // The two bytes C3 A9 have become the single character U+00E9.
  EXPECT_EQ(text, u"\u00e9t\u00e9");
  // REGEDIT4 in the ANSI code page: strings, and hex(2) bytes, become UTF-16.
  ASSERT_EQ(ImportRegData("REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\.r4]\r\n@=\"caf\xE9 \x80\"\r\n"
                          "\"X\"=hex(2):25,41,25,00\r\n",
                          &message),
            ERROR_SUCCESS)
      << message;
  // Imported under HKEY_CLASSES_ROOT but read through the machine's Classes key, which is where
  // such a write is expected to land.
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.r4", u"", &text), ERROR_SUCCESS);
  // In the Windows-1252 code page E9 is é and 80 is the euro sign, so reading the bytes as Latin-1
  // would get the second one wrong.
  EXPECT_EQ(text, u"caf\u00e9 \u20ac");
  ASSERT_EQ(GetRaw(HKEY_CLASSES_ROOT, u".r4", u"X", &type, &raw), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_EXPAND_SZ);
  // The four bytes 25 41 25 00 in the file are widened to eight when stored.
  EXPECT_EQ(raw, Utf16Bytes(u"%A%"));
}

TEST_F(RegFileTest, MalformedFileChangesNothing) {
  // The file below would first set this value to 2 and then delete its key, so a value still at 1
  // shows that neither happened.
  ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Keep", u"v", 1), ERROR_SUCCESS);
  const std::string head =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Keep]\r\n"
      "\"v\"=dword:00000002\r\n\"new\"=\"x\"\r\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Keep]\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Fresh]\r\n";
  // The line member is the text the error message must begin with.
  struct Case {
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {head + "\"b\"=hex:01,zz\r\n", "line 8:"},
      {head + "\"b\"=dword:123456789\r\n", "line 8:"},
      {head + "\"b\"=\"unterminated\r\n", "line 8:"},
      {head + "\"b\"=\"x\" trailing\r\n", "line 8:"},
      {head + "\"b\"=hex(zz):00\r\n", "line 8:"},
      {head + "\"b\"=word:1\r\n", "line 8:"},
      {head + "b=dword:1\r\n", "line 8:"},
      {head + "\"b\"dword:1\r\n", "line 8:"},
      {head + "[HKEY_NOWHERE\\X]\r\n", "line 8:"},
      {head + "[HKEY_LOCAL_MACHINE\\X\r\n", "line 8:"},
      {head + "\"b\"=hex:01,02,\\", "line 8:"},
      {head + "\"b\"=hex:01,,02\r\n", "line 8:"},
      {"Windows Registry Editor Version 5.00\r\n\"v\"=dword:1\r\n", "line 2:"},
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Keep]\r\n\"v\"=dword:2\r\n", "line 1:"},
      {"", "line 1:"},
  };
  for (const auto& c : cases) {
    std::string message;
    EXPECT_EQ(ImportRegData(c.text, &message), ERROR_INVALID_DATA) << c.text;
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(message.rfind(c.line, 0), 0u) << message;
    DWORD v = 0;
    EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Keep", u"v", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 1u);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Fresh"));
  }
  // A file that parses but names a hive that is not loaded is refused whole too.
  std::string message;
  // The syntax is right, so the error is the missing hive's and not ERROR_INVALID_DATA; the lines
  // before it must still have no effect.
  EXPECT_EQ(ImportRegData(head + "[HKEY_USERS\\S-1-5-21-9-9-9-1234\\Software]\r\n", &message), ERROR_FILE_NOT_FOUND);
  EXPECT_NE(message.find("line 8"), std::string::npos) << message;
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Fresh"));
  EXPECT_EQ(ImportRegFile(prefix_ / "missing.reg", &message), ERROR_FILE_NOT_FOUND);
}

// The hive tools of an independent implementation read and write regedit
// files. There is no hive shipped to start from, so the test writes the
// smallest valid one (a base block, one bin with the root key, its security
// cell and a free cell) after the documented layout of hive files.
namespace {

// Writes the low byte first over existing bytes. The string must already reach past at + 1, since
// nothing is grown or checked here.
void Put16(std::string& b, std::size_t at, unsigned v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
// Four bytes, lowest first: 0x1000 is stored as 00 10 00 00. As above, the space must already
// exist.
void Put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Returns 8192 bytes, the base block followed by one bin. Both start zeroed, so only fields that
// differ from zero are written. Positions stored inside the hive count from the start of the bin,
// not of the file, so they serve directly as indexes into bin.
std::string MinimalHive() {
  std::string base(4096, '\0'), bin(4096, '\0');
  // The root key's cell starts right after the 0x20 bytes of the bin's header, and the security
  // cell follows it at 0x20 + 0x58 = 0x78.
  const std::uint32_t nk = 0x20, nk_size = 0x58, sk = nk + nk_size, sk_size = 0x28;
  bin.replace(0, 4, "hbin");
  Put32(bin, 8, 4096);
  // Root key cell: allocated (negative size), "nk", hive entry + no delete + ASCII name.
  Put32(bin, nk, static_cast<std::uint32_t>(-static_cast<std::int32_t>(nk_size)));
  // Skips the cell's 4-byte size; the field offsets below count from the record's signature.
  std::size_t r = nk + 4;
  bin.replace(r, 2, "nk");
  Put16(bin, r + 0x02, 0x2C);
  Put32(bin, r + 0x1C, 0xFFFFFFFF);  // no subkey list
  Put32(bin, r + 0x20, 0xFFFFFFFF);
  Put32(bin, r + 0x28, 0xFFFFFFFF);  // no value list
  // Links the root key to its security cell.
  Put32(bin, r + 0x2C, sk);
  Put32(bin, r + 0x30, 0xFFFFFFFF);  // no class name
  // The length of the name "ROOT" written at 0x4C; the two have to change together.
  Put16(bin, r + 0x48, 4);
  bin.replace(r + 0x4C, 4, "ROOT");
  // Security cell: a list of one, used once, with an empty self-relative descriptor.
  Put32(bin, sk, static_cast<std::uint32_t>(-static_cast<std::int32_t>(sk_size)));
  std::size_t s = sk + 4;
  bin.replace(s, 2, "sk");
  // The next and previous links both point back at this cell, which closes the list of one.
  Put32(bin, s + 0x04, sk);
  Put32(bin, s + 0x08, sk);
  Put32(bin, s + 0x0C, 1);
  Put32(bin, s + 0x10, 20);
  bin[s + 0x14] = 1;
  Put16(bin, s + 0x16, 0x8004);
  // The rest of the bin is one free cell.
  Put32(bin, sk + sk_size, 4096 - (sk + sk_size));
  base.replace(0, 4, "regf");
  // The two sequence numbers must be equal; differing ones mark a hive whose last write was not
  // completed.
  Put32(base, 0x04, 1);
  Put32(base, 0x08, 1);
  Put32(base, 0x14, 1);  // version 1.3
  Put32(base, 0x18, 3);
  Put32(base, 0x20, 1);
  // Tells a reader where in the bin the root key's cell starts.
  Put32(base, 0x24, nk);
  Put32(base, 0x28, 4096);
  Put32(base, 0x2C, 1);
  // The checksum is the XOR of the first 127 little-endian words, 0x1FC / 4 = 127, and is stored
  // right behind them. It must be computed after all the fields above are set. The casts to
  // unsigned char keep bytes of 0x80 and up from being sign-extended.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 0x1FC; i += 4)
    sum ^= static_cast<std::uint32_t>(static_cast<unsigned char>(base[i])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(base[i + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(base[i + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(base[i + 3])) << 24;
  Put32(base, 0x1FC, sum);
  return base + bin;
}

// The shell's exit status is 0 only if the tool is on the path; its output is thrown away.
bool HaveHivexTools() { return std::system("command -v hivexregedit >/dev/null 2>&1") == 0; }

// Gives the raw status of std::system, not an exit code, so callers should only compare it with 0.
int RunCommand(const std::string& command) { return std::system(command.c_str()); }

// Single quotes keep spaces and backslashes from the shell; the path itself must contain no single
// quote.
std::string Quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace

TEST_F(RegFileTest, FilesOfAnIndependentToolImportWithTheSameValues) {
  // The tool is optional: without it the test counts as skipped, not failed.
  if (!HaveHivexTools()) GTEST_SKIP() << "hivexregedit is not installed";
  const auto hive = prefix_ / "test.hive";
  WriteFile(hive, MinimalHive());
  // Values of every kind go into the hive through the other tool's own merge.
  const auto source = prefix_ / "source.reg";
  // These keys start with a backslash and no root name, because the first merge is run without a
  // prefix.
  WriteFile(source,
            "Windows Registry Editor Version 5.00\n\n"
            "[\\Ostrel]\n\n[\\Ostrel\\Calvorix]\n\n"  // the other tool wants parents first
            "[\\Ostrel\\Calvorix\\2.0]\n"
            "@=\"default\"\n"
            "\"Path\"=\"C:\\\\Program Files\\\\Ostrel\"\n"
            "\"Count\"=dword:0000002a\n"
            "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,18,19,1a,1b,1c,1d\n"
            "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\n"
            "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
            "\"Qword\"=hex(b):08,07,06,05,04,03,02,01\n"
            "\"None\"=hex(0):\n"
            "\"Custom\"=hex(12345678):ff,00\n"
            "\n[\\Ostrel\\Calvorix\\2.0\\DriveSettings]\n"
            "\"Empty\"=hex:\n");
  ASSERT_EQ(RunCommand("hivexregedit --merge " + Quote(hive) + " " + Quote(source)), 0);
  const auto exported = prefix_ / "hivex.reg";
  // The prefix puts the hive's \Ostrel below a root that our import knows, as
  // HKEY_LOCAL_MACHINE\SOFTWARE\Hx\Ostrel.
  ASSERT_EQ(RunCommand("hivexregedit --export --prefix 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Hx' " + Quote(hive) +
                       " '\\Ostrel' > " + Quote(exported)),
            0);
  std::string message;
  ASSERT_EQ(ImportRegFile(exported, &message), ERROR_SUCCESS) << message << "\n" << ReadFile(exported);
  const std::u16string k = u"SOFTWARE\\Hx\\Ostrel\\Calvorix\\2.0";
  struct Expect {
    std::u16string name;
    DWORD type;
    std::vector<BYTE> data;
  };
  std::vector<BYTE> blob(30);
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<BYTE>(i);
  // The same values as in the source text, as the bytes they must be stored as. The "Multi" string
  // is given with its length of 4, because a plain literal would end at the first zero character.
  const Expect expected[] = {
      {u"", REG_SZ, Utf16Bytes(u"default")},
      {u"Path", REG_SZ, Utf16Bytes(u"C:\\Program Files\\Ostrel")},
      {u"Count", REG_DWORD, Bytes({0x2a, 0, 0, 0})},
      {u"Blob", REG_BINARY, blob},
      {u"Expand", REG_EXPAND_SZ, Utf16Bytes(u"%A%")},
      {u"Multi", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"a\0b\0", 4))},
      {u"Qword", REG_QWORD, Bytes({8, 7, 6, 5, 4, 3, 2, 1})},
      {u"None", REG_NONE, {}},
      {u"Custom", 0x12345678, Bytes({0xFF, 0})},
  };
  for (const auto& e : expected) {
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(GetRaw(HKEY_LOCAL_MACHINE, k, e.name, &type, &data), ERROR_SUCCESS) << win::ToUtf8(e.name);
    EXPECT_EQ(type, e.type) << win::ToUtf8(e.name);
    EXPECT_EQ(data, e.data) << win::ToUtf8(e.name);
  }
  DWORD type = 0;
  std::vector<BYTE> data;
  // Success together with no data tells an empty value from a missing one.
  ASSERT_EQ(GetRaw(HKEY_LOCAL_MACHINE, k + u"\\DriveSettings", u"Empty", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_TRUE(data.empty());

  // The other way: our export (converted to the other tool's UTF-8 and LF)
  // merges into the hive, and reads back with every byte the same.
  FillSample(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mine");
  std::u16string text;
  ASSERT_EQ(ExportRegText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mine", &text), ERROR_SUCCESS);
  std::string utf8;
  for (char c : win::ToUtf8(text))
    if (c != '\r') utf8 += c;
  const auto ours = prefix_ / "ours.reg";
  WriteFile(ours, utf8);
  // Here the prefix is taken off: our HKEY_LOCAL_MACHINE\SOFTWARE\Mine is merged into the hive as
  // \Mine.
  ASSERT_EQ(
      RunCommand("hivexregedit --merge --prefix 'HKEY_LOCAL_MACHINE\\SOFTWARE' " + Quote(hive) + " " + Quote(ours)), 0);
  const auto back = prefix_ / "back.reg";
  // Brought back under another key, so the original and the returned tree exist side by side.
  ASSERT_EQ(RunCommand("hivexregedit --export --prefix 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Back' " + Quote(hive) +
                       " '\\Mine' > " + Quote(back)),
            0);
  ASSERT_EQ(ImportRegFile(back, &message), ERROR_SUCCESS) << message;
  std::vector<CStored> original, returned;
  Collect(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mine", u"", &original);
  Collect(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Back\\Mine", u"", &returned);
  // The other tool lists values by name; compare as sets. It reads "..."
  // strings byte by byte, so a non-ASCII string comes back re-encoded: that
  // one value is left out of the comparison.
  auto by_name = [](std::vector<CStored> v) {
    // Matches names that begin with "Unicode", the sample's one value with such a string.
    std::erase_if(v, [](const CStored& s) { return s.name.rfind(u"Unicode", 0) == 0; });
    // Names are unique within a key, so sorting by key and name gives one definite order. The key
    // end markers sort along with the values.
    std::sort(v.begin(), v.end(),
              [](const CStored& a, const CStored& b) { return std::tie(a.key, a.name) < std::tie(b.key, b.name); });
    return v;
  };
  EXPECT_EQ(by_name(original), by_name(returned));
}

TEST_F(RegFileTest, AValueOfSeveralMebibytesWrappedOverManyLinesImportsAndExportsBackByteForByte) {
  // 4 MiB in the editor's wrapped form is some 170,000 continuation lines:
  // the import joins them in time linear in their length.
  std::vector<BYTE> big(4u << 20);
  // The second term changes every 2048 bytes, so the data isn't one short pattern repeated
  // throughout, and blocks joined in the wrong order can show up.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>((i * 131) ^ (i >> 11));
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Big");
  ASSERT_EQ(RegSetValueExW(key, u"Blob", 0, REG_BINARY, big.data(), static_cast<DWORD>(big.size())), ERROR_SUCCESS);
  RegCloseKey(key);
  const auto file = prefix_ / "big.reg";
  std::string message;
  ASSERT_EQ(ExportRegFile(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Big", file, &message), ERROR_SUCCESS) << message;
  const std::string exported = ReadFile(file);
  ASSERT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Big"), ERROR_SUCCESS);

  ASSERT_EQ(ImportRegFile(file, &message), ERROR_SUCCESS) << message;
  std::vector<CStored> values;
  Collect(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Big", u"", &values);
  ASSERT_EQ(values.size(), 2u);  // the value, then the end of the key
  EXPECT_EQ(values[0].type, static_cast<DWORD>(REG_BINARY));
  // A plain truth check, since a failed EXPECT_EQ would try to print megabytes of data.
  EXPECT_TRUE(values[0].data == big);
  const auto again = prefix_ / "again.reg";
  ASSERT_EQ(ExportRegFile(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Big", again, &message), ERROR_SUCCESS);
  EXPECT_TRUE(ReadFile(again) == exported);
}

// Keys lie at most 512 levels deep, as in Windows: a file naming a deeper
// key is refused whole with a clear message, the API refuses one level
// more, and a tree as deep as allowed exports and prints in full (each
// walk keeps its own stack, not the program's).
TEST_F(RegFileTest, KeysLieAtMostFiveHundredTwelveLevelsDeep) {
  // Gives one "\k" for each level, so chain(2) is "\k\k".
  auto chain = [](std::size_t levels) {
    std::string path;
    for (std::size_t i = 0; i < levels; ++i) path += "\\k";
    return path;
  };
  const std::string head = "Windows Registry Editor Version 5.00\r\n\r\n";
  // SOFTWARE, Deep and 510 more: 512 levels below HKEY_LOCAL_MACHINE.
  const std::string deepest = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Deep" + chain(510);
  std::string message;
  ASSERT_EQ(ImportRegData(head + "[" + deepest + "]\r\n\"v\"=dword:00000007\r\n", &message), ERROR_SUCCESS) << message;
  // sizeof counts the literal's terminating zero: 18 characters and 1 make 19, which also skips
  // the backslash after the root's name.
  const std::u16string deepest_path = win::FromUtf8(deepest.substr(sizeof "HKEY_LOCAL_MACHINE"));
  DWORD v = 0;
  ASSERT_EQ(GetDword(HKEY_LOCAL_MACHINE, deepest_path, u"v", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 7u);
  HKEY deepest_key = nullptr;
  // Opened with full access, so the refusal below can't be put down to missing rights.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, deepest_path.c_str(), 0, KEY_ALL_ACCESS, &deepest_key), ERROR_SUCCESS);
  HKEY below = nullptr;
  EXPECT_EQ(RegCreateKeyExW(deepest_key, u"one more", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &below, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(below, nullptr);
  RegCloseKey(deepest_key);

  // 600 levels: refused on the key's line, nothing of the file applied.
  const std::string refused = head +
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Fresh]\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Deeper" +
                              chain(598) + "]\r\n";
  EXPECT_EQ(ImportRegData(refused, &message), ERROR_INVALID_DATA);
  EXPECT_EQ(message, "line 5: the key is 600 levels deep; keys lie at most 512 levels deep");
  // Fresh comes before the bad line in the file, and still must not have been created.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Fresh"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Deeper"));

  // The deepest tree allowed exports whole and imports back.
  const std::filesystem::path file = prefix_ / "deep.reg";
  ASSERT_EQ(ExportRegFile(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Deep", file, &message), ERROR_SUCCESS) << message;
  ASSERT_EQ(DeleteTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Deep"), ERROR_SUCCESS);
  ASSERT_EQ(ImportRegFile(file, &message), ERROR_SUCCESS) << message;
  // Only the deepest key holds a value, so reading it shows that the whole chain came back.
  EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, deepest_path, u"v", &v), ERROR_SUCCESS);

  // The prefix tool prints every key of it.
  const char* bin = std::getenv("CALVORIX_BIN_DIR");
  // The variable must name the directory of the built programs; the test stops here if it isn't
  // set.
  ASSERT_NE(bin, nullptr);
  std::string printed;
  if (FILE* pipe =
          ::popen((std::string(bin) + "/cvxprefix reg-print 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Deep'").c_str(), "r")) {
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) printed.append(buffer, got);
    // Closing the pipe waits for the tool and returns its status. If the pipe can't be opened,
    // printed stays empty and the counts below fail.
    EXPECT_EQ(::pclose(pipe), 0);
  }
  std::size_t key_lines = 0;
  // Moves on by one character after each match, so the search can't find the same place twice.
  for (std::size_t at = 0; (at = printed.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\Deep", at)) != std::string::npos; ++at)
    ++key_lines;
  // Deep itself and the 510 keys below it; SOFTWARE isn't printed as a key of its own.
  EXPECT_EQ(key_lines, 511u);
  EXPECT_NE(printed.find(deepest + "\n    v    REG_DWORD    0x7 (7)\n"), std::string::npos);
}
