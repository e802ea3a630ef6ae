// Bounded random mutation of real inputs through every fuzz target, run
// under the address and undefined-behaviour checkers: whatever the bytes,
// no crash, no read out of bounds, no undefined behaviour. The seeds are
// well-formed inputs (encoded calls, a script, a volume made by mkfs.fat),
// so that mutations reach deep into each decoder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ComTest.h"
#include "platform/com/ComInternal.h"
#include "platform/fuzz/FuzzPrefix.h"
#include "platform/fuzz/FuzzTargets.h"
#include "platform/registry/Hives.h"
#include "tests/support/include/MutationRounds.h"
#include "win/registry.h"
#include "win/security.h"
#include "win/text.h"

namespace {

using namespace win::com;
using mutation::Bytes;
using mutation::RunMutations;

// Lays out an input the way FuzzComWire reads it: one type byte, four method bytes in host order,
// then the arguments from offset 5. The object id and interface are left out because FuzzComWire
// puts them in front itself. A kFrameQuery seed still needs the four method bytes, since the
// target skips them whatever the type.
template <typename... Values>
Bytes Call(BYTE type, ULONG method, Values... values) {
  CWireWriter w;
  (Put(w, values), ...);
  // Braces make a vector holding the one type byte; parentheses would make a vector of that many
  // zeros.
  Bytes bytes{type};
  bytes.insert(bytes.end(), reinterpret_cast<BYTE*>(&method), reinterpret_cast<BYTE*>(&method) + 4);
  bytes.insert(bytes.end(), w.bytes().begin(), w.bytes().end());
  return bytes;
}

// VT_ARRAY|VT_VARIANT holding `depth` arrays inside each other.
void PutNested(CWireWriter& w, int depth) {
  w.Pod(static_cast<VARTYPE>(VT_ARRAY | VT_VARIANT));
  w.Pod(static_cast<VARTYPE>(VT_VARIANT));
  w.Pod(static_cast<LONG>(0));
  // The recursion ends in an array with a single number. PutNested(w, 3) therefore writes three
  // arrays that each hold a string and a further array, and then this innermost one.
  if (depth == 0) {
    w.Pod(static_cast<ULONG>(1));
    w.Pod(static_cast<VARTYPE>(VT_I4));
    w.Pod(static_cast<LONG>(7));
    return;
  }
  // The count has to match what follows: a null string and the array written by the recursive
  // call.
  w.Pod(static_cast<ULONG>(2));
  w.Pod(static_cast<VARTYPE>(VT_BSTR));
  Put(w, static_cast<BSTR>(nullptr));
  PutNested(w, depth - 1);
}

// Gives the same layout as Call, for arguments the test has already written by hand because they
// are nested arrays or mixed fields rather than a plain list of values.
Bytes WithArguments(BYTE type, ULONG method, CWireWriter& w) {
  Bytes bytes{type};
  bytes.insert(bytes.end(), reinterpret_cast<BYTE*>(&method), reinterpret_cast<BYTE*>(&method) + 4);
  bytes.insert(bytes.end(), w.bytes().begin(), w.bytes().end());
  return bytes;
}

TEST(FuzzMutationTest, ComRequestsNeverBreakTheServer) {
  BSTR text = SysAllocString(u"mutation");
  CWireWriter nested;
  PutNested(nested, 3);
  nested.Pod(static_cast<BYTE>(1));
  CWireWriter numbers;
  numbers.Pod(static_cast<VARTYPE>(VT_I4));
  numbers.Pod(static_cast<LONG>(0));
  // The element count, which must agree with the three numbers the loop writes next.
  numbers.Pod(static_cast<ULONG>(3));
  for (LONG v : {1, 2, 3}) numbers.Pod(v);
  numbers.Pod(static_cast<BYTE>(1));
  CWireWriter in_out;
  in_out.Pod(static_cast<BYTE>(1));
  in_out.Pod(static_cast<LONG>(5));
  in_out.Pod(static_cast<BYTE>(1));
  Put(in_out, text);
  std::vector<Bytes> seeds = {
      Call(kFrameCall, 7, static_cast<LONG>(1), static_cast<LONG>(2), static_cast<BYTE>(1)),
      Call(kFrameCall, 9, text, static_cast<BYTE>(1)),
      WithArguments(kFrameCall, 11, nested),
      WithArguments(kFrameCall, 23, numbers),
      WithArguments(kFrameCall, 13, in_out),
      Call(kFrameCall, 14, static_cast<LONG>(E_FAIL), text),
      Call(kFrameQuery, 0),
  };
  // The same call as a raw stream: framing included.
  CWireWriter body;
  // ServeStream passes the bytes on as they are, so this body has to carry the object id, the
  // interface and the method that FuzzComWire adds or copies in for the other seeds.
  body.Pod(static_cast<uint64_t>(1));
  body.Pod(IID_ITestEcho);
  body.Pod(static_cast<ULONG>(7));
  for (LONG v : {1, 2}) body.Pod(v);
  body.Pod(static_cast<BYTE>(1));
  // The high bit sends FuzzComWire down its ServeStream path; that byte is dropped and the rest is
  // sent through the socket.
  Bytes stream{0x80};
  Bytes frame = EncodeFrame(kFrameCall, 3, body.bytes());
  // The frame goes in twice so that one stream holds two requests and the server has to find where
  // the second begins.
  stream.insert(stream.end(), frame.begin(), frame.end());
  stream.insert(stream.end(), frame.begin(), frame.end());
  seeds.push_back(stream);
  SysFreeString(text);

  // Far deeper than any caller nests: refused, not recursed into.
  CWireWriter deep;
  // Each round opens an array of one variant that is itself an array. No innermost value is ever
  // written, so the input ends while still 100000 levels deep.
  for (int i = 0; i < 100000; ++i) {
    deep.Pod(static_cast<VARTYPE>(VT_ARRAY | VT_VARIANT));
    deep.Pod(static_cast<VARTYPE>(VT_VARIANT));
    deep.Pod(static_cast<LONG>(0));
    deep.Pod(static_cast<ULONG>(1));
  }
  Bytes deep_call = WithArguments(kFrameCall, 11, deep);
  // Run once on its own and kept out of the seeds, so the mutation rounds do not work on so large
  // an input. FuzzComWire returns 0 for every input, so the check here is that the process
  // survives the call.
  FuzzComWire(deep_call.data(), deep_call.size());

  RunMutations(
      seeds, 4000, [](const Bytes& b) { return FuzzComWire(b.data(), b.size()); }, "platform_comwire_fuzzer");
}

TEST(FuzzMutationTest, RegistryScriptsNeverBreakTheImport) {
  // Puts the different forms of the syntax in one seed: a default value, escaped quotes and
  // backslashes, a number, a hex list continued over two lines, typed hex, a value deleted with
  // "=-" and a key deleted with a leading minus.
  const std::string script =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Fuzz\\Key]\r\n"
      "@=\"default\"\r\n"
      "\"Text\"=\"a \\\"quoted\\\" \\\\ value\"\r\n"
      "\"Number\"=dword:0000002a\r\n"
      "\"Bytes\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,18,\\\r\n"
      "  19,1a,1b\r\n"
      "\"Expand\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00\r\n"
      "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
      "\"Gone\"=-\r\n\r\n"
      "[-HKEY_CURRENT_USER\\Software\\Fuzz\\Old]\r\n";
  // The older header takes the importer down its other format, here with bare line feeds instead
  // of the carriage return pairs above.
  const std::string regedit4 = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Fuzz]\n\"A\"=hex(1):41,e9,00\n";
  std::vector<Bytes> seeds = {Bytes(script.begin(), script.end()), Bytes(regedit4.begin(), regedit4.end())};
  RunMutations(
      seeds, 800, [](const Bytes& b) { return FuzzRegFile(b.data(), b.size()); }, "platform_regfile_fuzzer");
}

TEST(FuzzMutationTest, HiveFilesNeverBreakTheLoader) {
  if (::geteuid() != 0) GTEST_SKIP() << "hives are loaded with the administrator's privileges";
  // A hive with keys and values of several types, made by this platform's own writer.
  const std::filesystem::path folder = FuzzPrefix() / "hive-seed";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "ntuser.dat";
  // The prefix lasts as long as the process, so a second run of this test in it would otherwise
  // find the file left by the first.
  std::filesystem::remove(file);
  ASSERT_EQ(win::registry::CreateHiveFile(file, 0), 0);
  Bytes seed;
  {
    std::ifstream in(file, std::ios::binary);
    seed.assign(std::istreambuf_iterator<char>(in), {});
  }
  // This seed was read before the merge below changes the file, so it stays the hive just as
  // CreateHiveFile made it.
  std::vector<Bytes> seeds = {seed};
  const std::filesystem::path script = folder / "seed.reg";
  // The stream is a temporary, closed at the end of this statement, so the whole script is on disk
  // before the command reads it.
  std::ofstream(script, std::ios::binary)
      << "Windows Registry Editor Version 5.00\r\n\r\n[\\Software]\r\n\r\n[\\Software\\Seed]\r\n"
         "@=\"default\"\r\n\"D\"=dword:0000002a\r\n\"B\"=hex:01,02,03\r\n\r\n[\\Software\\Seed\\Sub]\r\n";
  const std::string merge = "hivexregedit --merge '" + file.string() + "' '" + script.string() + "' >/dev/null 2>&1";
  // The merge rewrites the hive in place, so the same file is read again for a second seed. Where
  // hivexregedit is missing or fails, the test goes on with the first seed alone.
  if (std::system(merge.c_str()) == 0) {
    std::ifstream in(file, std::ios::binary);
    seeds.push_back(Bytes(std::istreambuf_iterator<char>(in), {}));
  }
  // The seeds go through unchanged first. A hive that loads but cannot be written back and loaded
  // again ends the process in std::abort, not in a return value.
  for (const Bytes& s : seeds) ASSERT_EQ(FuzzHiveLoad(s.data(), s.size()), 0);
  RunMutations(
      seeds, 300, [](const Bytes& b) { return FuzzHiveLoad(b.data(), b.size()); }, "platform_hiveload_fuzzer");
}

TEST(FuzzMutationTest, AccountStoresNeverBreakRootsRegistry) {
  ASSERT_TRUE(FuzzMachine());
  // A store made by the platform: keys, values of several types and a key
  // with a security descriptor of its own, all in the main file.
  const std::u16string name = u"S-1-5-21-1847392017-2847163050-3381920471-7779";
  std::shared_ptr<win::registry::CHive> hive;
  ASSERT_EQ(win::registry::CreateUserHive(name, &hive), ERROR_SUCCESS);
  const std::u16string seed_key = name + u"\\Software\\Seed";
  ASSERT_EQ(win::registry::SetString(HKEY_USERS, seed_key, u"", u"default"), ERROR_SUCCESS);
  ASSERT_EQ(win::registry::SetDword(HKEY_USERS, seed_key, u"D", 42), ERROR_SUCCESS);
  ASSERT_EQ(win::registry::SetMultiString(HKEY_USERS, seed_key + u"\\Sub", u"M", {u"a", u"b"}), ERROR_SUCCESS);
  HKEY sub = nullptr;
  // WRITE_DAC is the right RegSetKeySecurity needs to replace the key's access list; the handle is
  // used for nothing else.
  ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, (seed_key + u"\\Sub").c_str(), 0, WRITE_DAC, &sub), ERROR_SUCCESS);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // A protected list, which inherits nothing from the parent key: full access for the system
  // account and read access for the built-in users group.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:P(A;;KA;;;SY)(A;;KR;;;BU)", SDDL_REVISION_1,
                                                                   &descriptor, nullptr));
  EXPECT_EQ(RegSetKeySecurity(sub, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
  LocalFree(descriptor);
  RegCloseKey(sub);
  // The seed is the .db file alone, so the changes must be in that file before it is read below.
  hive->Checkpoint();
  const std::filesystem::path file = win::registry::RegistryFolder() / "users" / (win::ToUtf8(name) + ".db");
  Bytes seed;
  {
    std::ifstream in(file, std::ios::binary);
    seed.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The test's own reference goes first, so that it does not keep the hive alive past
  // DropUserHive.
  hive.reset();
  win::registry::DropUserHive(name);
  // A file that could not be opened reads as empty, and the test stops here instead of mutating
  // nothing.
  ASSERT_GT(seed.size(), 0u);
  ASSERT_EQ(FuzzRegistryStore(seed.data(), seed.size()), 0);
  RunMutations(
      {seed}, 400, [](const Bytes& b) { return FuzzRegistryStore(b.data(), b.size()); },
      "platform_registrystore_fuzzer");
}

TEST(FuzzMutationTest, FatVolumesNeverBreakTheMount) {
  const std::filesystem::path image = FuzzPrefix() / "seed.img";
  const std::filesystem::path file = FuzzPrefix() / "seed.txt";
  // At 5000 bytes the file is longer than the 4096 the target reads from each file, so the read
  // ends inside it.
  std::ofstream(file) << std::string(5000, 'x');
  const std::string quoted = "'" + image.string() + "'";
  // mkfs.fat counts in KiB, so the image is 262144 bytes, exactly the kImageSize of FuzzFatMount,
  // and nothing is cut off or padded. The file's name does not fit the 8.3 form, which brings
  // long-name entries into the folder DIR.
  std::string command = "mkfs.fat -C " + quoted + " 256 >/dev/null 2>&1 && mmd -i " + quoted +
                        " ::/DIR >/dev/null 2>&1 && mcopy -i " + quoted + " '" + file.string() +
                        "' ::/DIR/LONG-NAMED-FILE.TXT >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "mkfs.fat and mtools are needed for the FAT seed";
  std::ifstream in(image, std::ios::binary);
  Bytes seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The split below steps 16384 bytes into the seed, which is only valid if the seed is at least
  // that long.
  ASSERT_GT(seed.size(), 16384u);
  // The mutations hit the boot sector, the tables and the folders: the
  // first 16 KiB; the rest of the image stays as made.
  const Bytes head(seed.begin(), seed.begin() + 16384);
  const Bytes tail(seed.begin() + 16384, seed.end());
  // Only the head is handed over for mutation; the untouched tail is put back behind it before
  // each mount, so the target sees a whole image.
  RunMutations({head}, 800, [&](const Bytes& b) {
    Bytes whole = b;
    whole.insert(whole.end(), tail.begin(), tail.end());
    return FuzzFatMount(whole.data(), whole.size());
  });
}

TEST(FuzzMutationTest, ProgramFilesNeverBreakTheResourceReader) {
  // A library the resource compiler made: headers, section table, the
  // directory tree, icon groups, images of 4, 8 and 32 bits and a version
  // block, in its first 16 KiB (the rest stays as made).
  std::error_code ec;
  // The library is looked for beside the running test program, not in the working directory. If
  // the link cannot be read, the path shrinks to the bare file name, and the size check below
  // reports it.
  const auto sample = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "ResourceSample.dll";
  std::ifstream in(sample, std::ios::binary);
  const Bytes seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(seed.size(), 16384u) << sample;
  const Bytes head(seed.begin(), seed.begin() + 16384);
  const Bytes tail(seed.begin() + 16384, seed.end());
  RunMutations({head}, 400, [&](const Bytes& b) {
    Bytes whole = b;
    whole.insert(whole.end(), tail.begin(), tail.end());
    return FuzzProgramResources(whole.data(), whole.size());
  });
}

TEST(FuzzMutationTest, CompressedDataNeverBreaksTheDecompressor) {
  // A chunk of literals and back references, a stored chunk, a chunk whose
  // references split their bits after 16 bytes of output, and the end mark.
  Bytes references = {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x03, 0x20};
  // The chunk header is little-endian, and its low 12 bits hold the data length less one: 0x3FFF
  // gives 0xFFF, or 4095, so exactly 4096 bytes must follow.
  Bytes stored = {0xFF, 0x3F};
  // The product is cut to eight bits, so i = 37 gives 259 and is stored as 3. As 7 is odd, all 256
  // byte values turn up.
  for (int i = 0; i < 4096; ++i) stored.push_back(static_cast<std::uint8_t>(i * 7));
  // The same length rule applies: 0x015 is 21, so 22 bytes follow the header, namely two groups of
  // a flag byte and eight literals, 18 in all, and the last four. Adding or removing a byte means
  // changing the header too.
  Bytes split = {0x15, 0xB0, 0x00};
  for (char c : std::string("01234567")) split.push_back(static_cast<std::uint8_t>(c));
  split.push_back(0x00);
  for (char c : std::string("89abcdef")) split.push_back(static_cast<std::uint8_t>(c));
  for (std::uint8_t b : {std::uint8_t{0x02}, std::uint8_t{'g'}, std::uint8_t{0x00}, std::uint8_t{0x80}})
    split.push_back(b);
  Bytes all = references;
  all.insert(all.end(), stored.begin(), stored.end());
  all.insert(all.end(), split.begin(), split.end());
  // A zero chunk header ends the data. Only the joined seed has one; the others simply stop at the
  // end of their input.
  all.push_back(0);
  all.push_back(0);
  RunMutations(
      {references, stored, split, all}, 6000, [](const Bytes& b) { return FuzzLznt1(b.data(), b.size()); },
      "platform_lznt1_fuzzer");
}

TEST(FuzzMutationTest, AddressesNeverBreakCanonicalisationOrCracking) {
  // Copies each UTF-16 unit as two bytes in host order, which is how FuzzUrl takes its input.
  auto units = [](const std::u16string& text) {
    Bytes bytes(text.size() * 2);
    std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
  };
  // The addresses differ in structure: a user, password, port and dot segments; a bracketed IPv6
  // host with a space, query and fragment; a scheme without a host; and a path that makes the
  // whole 309 units, longer than MAX_PATH.
  RunMutations(
      {units(u"ftp://user:pw@h:2121/d/./e/../f"), units(u"http://[::1]:8080/a b?q=1#x"), units(u"mailto:a@b"),
       units(u"http://h/" + std::u16string(300, u'a'))},
      4000, [](const Bytes& b) { return FuzzUrl(b.data(), b.size()); }, "platform_url_fuzzer");
}

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A browser's profiles.ini as the browser writes it (8-bit), in UTF-16
// with its mark, and in UTF-8 with its mark and a non-ASCII profile name.
TEST(FuzzMutationTest, InitialisationFilesNeverBreakTheReaderOrLoseValues) {
  // Besides plain pairs, this has spaces around a name and its value, a quoted path and a comment
  // line between sections.
  const std::string ini =
      "[General]\r\nStartWithLastProfile=1\r\nVersion=2\r\n\r\n[Profile0]\r\nName=default\r\nIsRelative=1\r\n"
      "Path=Profiles/k3x9.default\r\nDefault=1\r\n\r\n[Profile1]\r\nName = work \r\nIsRelative=0\r\n"
      "Path=\"D:\\Mozilla\\work\"\r\n; a comment\r\n[Install4F96D1932A9F858E]\r\nDefault=Profiles/k3x9.default\r\n";
  Bytes utf16 = {0xFF, 0xFE};
  // Each character becomes its own byte and a zero, which is correct UTF-16 only while the text
  // stays ASCII.
  for (char c : std::string("[Profile0]\r\nPath=Profiles/a.default\r\n[General]\r\nVersion=2\r\n"))
    utf16.insert(utf16.end(), {static_cast<std::uint8_t>(c), 0});
  // A hex escape runs on over every hex digit after it. The text works unsplit because "[" and
  // "r", which follow the escapes, are not hex digits.
  const Bytes utf8 = TextBytes("\xEF\xBB\xBF[Profile0]\nName=J\xC3\xBCrgen\nPath=Profiles/j.default\n");
  RunMutations(
      {TextBytes(ini), utf16, utf8}, 400, [](const Bytes& b) { return FuzzProfileStrings(b.data(), b.size()); },
      "platform_profilestrings_fuzzer");
}

// The first byte is the value's type.
TEST(FuzzMutationTest, RegistryValuesNeverBreakTheReaders) {
  // Writes the type byte and then each unit with its low byte first. No terminator is added, so a
  // value ends in zeros only if its text spells them out.
  auto value = [](std::uint8_t type, const std::u16string& text) {
    Bytes bytes{type};
    for (char16_t unit : text)
      bytes.insert(bytes.end(), {static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8)});
    return bytes;
  };
  using namespace std::string_literals;
  // The s suffix keeps the zeros inside and at the end of the texts; a plain literal would be cut
  // at the first one. The REG_EXPAND_SZ text goes without it and so gives a value with no
  // terminator.
  RunMutations(
      {value(REG_MULTI_SZ, u"\\??\\C:\\pagefile.sys\0C:\\pagefile.sys 1024 2048\0\0"s),
       value(REG_SZ, u"%SystemRoot%\\System32\\x.dll\0"s), value(REG_EXPAND_SZ, u"C:\\no end"),
       Bytes{REG_DWORD, 1, 2, 3, 4}, Bytes{REG_QWORD, 1, 2, 3, 4, 5, 6, 7, 8}, value(REG_MULTI_SZ, u"\0"s)},
      3000, [](const Bytes& b) { return FuzzRegistryValues(b.data(), b.size()); }, "platform_registryvalues_fuzzer");
}

// Answers as an update site gives them: a file with its length, a
// redirection, an interim answer before the final one, and a refusal.
TEST(FuzzMutationTest, WebServerAnswersNeverBreakTheClient) {
  // Content-Length matches the body in the first answer, 11 for "Version=101", and in the third, 3
  // for "abc". The third also mixes lower case, a tab and a value containing a colon, while the
  // last gives no length at all. The redirection is not followed, because the target asks for
  // that.
  RunMutations(
      {TextBytes("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nVersion=101"),
       TextBytes("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\nContent-Length: 0\r\n\r\n"),
       TextBytes("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\ncontent-length:\t3 \r\nX: a:b\r\n\r\nabc"),
       TextBytes("HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n")},
      150, [](const Bytes& b) { return FuzzHttpHeaders(b.data(), b.size()); }, "platform_httpheaders_fuzzer");
}

}  // namespace
