// The network and file browser through COM: the prefix's network (one
// computer in a workgroup), folder listings, paths, folder creation with
// roll-back, file contents, the null-session share list with its record
// (read back through the prefix tool's .reg export), and a client of
// another account served by this (administrator's) process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Nq2Utils.h"
#include "utils/tests/UtilsTestEnvironment.h"
#include "win/atl.h"
#include "win/sysinfo.h"
#include "win/text.h"

namespace {

using win::atl::CComBSTR;
using win::atl::CComPtr;
namespace stdfs = std::filesystem;

// Exercises the browser object against a real prefix: files are prepared on the host under
// drive_c, shares in the registry, and the results are read through COM. Listings come back as
// folder objects, which Items flattens into comparable name and type pairs. Registry results are
// checked mainly through the text of a .reg export, so the stored bytes are compared and not just
// the values an API returns. The last test registers the class as a local server and runs client
// processes under two accounts. The pointer is kept with its own type because the helpers need
// prefix(); googletest owns the object.
auto* const g_environment =
    static_cast<CUtilsTestEnvironment*>(::testing::AddGlobalTestEnvironment(new CUtilsTestEnvironment("browser")));

const std::u16string kProductKey = u"Software\\Ostrel\\Calvorix\\2.0";
const std::u16string kServerKey = u"SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Parameters";
const std::u16string kSharesKey = u"SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Shares";

std::u16string ComputerName() {
  WCHAR name[64] = {};
  DWORD size = 64;
  EXPECT_TRUE(GetComputerNameW(name, &size));
  return name;
}

// Maps a path below C: to its host file, so "list/a" is the file that the browser sees as
// C:\list\a. Use forward slashes here.
stdfs::path HostPath(const std::string& below_c) { return g_environment->prefix() / "drive_c" / below_c; }

// Binary mode writes the bytes unchanged, and the stream closes on return, so the file is complete
// before the browser reads it.
void WriteHostFile(const stdfs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

struct Item {
  std::u16string name;
  EFileType type;
  bool operator==(const Item& other) const { return name == other.name && type == other.type; }
};

// Keeps the folder's own order, so comparing the result with a vector also checks the order of the
// listing.
std::vector<Item> Items(INQ2Folder* folder) {
  std::vector<Item> items;
  LONG count = 0;
  EXPECT_EQ(folder->get_count(&count), S_OK);
  for (LONG i = 0; i < count; ++i) {
    CComBSTR name;
    EFileType type = eUnknown;
    EXPECT_EQ(folder->GetName(i, &name), S_OK);
    EXPECT_EQ(folder->GetType(i, &type), S_OK);
    items.push_back({name.str(), type});
  }
  return items;
}

// Runs the prefix tool's .reg export of a key and returns the value line
// `"name"=...` with its continuation lines joined, or "" when absent.
std::string ExportedValue(const std::u16string& key, const std::string& name) {
  const char* bin = ::getenv("CALVORIX_BIN_DIR");
  const stdfs::path tool = stdfs::path(bin ? bin : ".") / "cvxprefix";
  const stdfs::path file = g_environment->prefix() / "export.reg";
  // The single quotes keep the shell from treating the backslashes of the key as escapes.
  const std::string command = tool.string() + " reg-export 'HKEY_LOCAL_MACHINE\\" + win::ToUtf8(key) + "' " +
                              file.string() + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text;  // UTF-16LE after its mark; the export is ASCII here
  // Starts at 2 to skip the byte order mark and takes the low byte of each 16-bit unit.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) text.push_back(bytes[i]);
  std::string joined;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A continuation is five characters: backslash, CR, LF and two spaces. The loop's own
    // increment skips the fifth, hence 4 below.
    if (text.compare(i, 5, "\\\r\n  ") == 0) {
      i += 4;
      continue;
    }
    joined.push_back(text[i]);
  }
  // The quotes and the equals sign are part of the search, so a longer name that merely contains
  // this one does not match.
  const std::string start = "\"" + name + "\"=";
  std::size_t at = joined.find(start);
  if (at == std::string::npos) return "";
  // If no line end follows, the length becomes far too large and substr stops at the end of the
  // text.
  return joined.substr(at + start.size(), joined.find("\r\n", at) - at - start.size());
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_browser.CoCreateInstance(u"NQ2Utils.NQ2Browser", nullptr, CLSCTX_INPROC_SERVER), S_OK);
  }
  CComPtr<INQ2Browser> m_browser;
};

TEST_F(BrowserTest, TheNetworkIsOneComputerInAWorkgroup) {
  CComPtr<INQ2Folder> folder;
  ASSERT_EQ(m_browser->EnumDomains(&folder), S_OK);
  EXPECT_EQ(Items(folder), (std::vector<Item>{{u"WORKGROUP", eDomain}}));
  // Released so that the next call starts from an empty pointer; otherwise the null check after
  // the failing call would prove nothing.
  folder.Release();
  ASSERT_EQ(m_browser->EnumComputers(CComBSTR(u"WORKGROUP"), &folder), S_OK);
  EXPECT_EQ(Items(folder), (std::vector<Item>{{ComputerName(), eComputer}}));
  folder.Release();
  EXPECT_EQ(m_browser->EnumComputers(CComBSTR(u"ELSEWHERE"), &folder),
            HRESULT_FROM_WIN32(ERROR_NO_BROWSER_SERVERS_FOUND));
  EXPECT_EQ(folder.get(), nullptr);

  // Shares: hidden ones are not listed; both forms of the name give the list.
  ASSERT_EQ(
      win::registry::SetMultiString(HKEY_LOCAL_MACHINE, kSharesKey, u"Docs", {u"Path=C:\\Docs", u"Remark=", u"Type=0"}),
      ERROR_SUCCESS);
  // The trailing $ is the Windows mark of a hidden share. Admin$ is stored beside Docs, yet the
  // listings below must show Docs alone.
  ASSERT_EQ(win::registry::SetMultiString(HKEY_LOCAL_MACHINE, kSharesKey, u"Admin$", {u"Path=C:\\", u"Type=0"}),
            ERROR_SUCCESS);
  // The name is accepted bare or with leading backslashes, and the entries carry the full
  // \\computer\share form either way.
  for (const std::u16string& name : {ComputerName(), u"\\\\" + ComputerName()}) {
    ASSERT_EQ(m_browser->EnumSharePoints(CComBSTR(name), &folder), S_OK);
    EXPECT_EQ(Items(folder), (std::vector<Item>{{u"\\\\" + ComputerName() + u"\\Docs", eSharePoint}}));
    folder.Release();
  }
  EXPECT_EQ(m_browser->EnumSharePoints(CComBSTR(u""), &folder), E_INVALIDARG);
  // An unknown computer gives a network path error, whereas an empty name is rejected as an
  // argument.
  EXPECT_EQ(m_browser->EnumSharePoints(CComBSTR(u"server1"), &folder), HRESULT_FROM_WIN32(ERROR_BAD_NETPATH));
  EXPECT_EQ(m_browser->EnumDomains(nullptr), E_POINTER);

  ASSERT_EQ(m_browser->EnumDomains(&folder), S_OK);
  CComBSTR name;
  // The list has one entry, so index 1 is already past its end.
  EXPECT_EQ(folder->GetName(1, &name), E_INVALIDARG);
  EXPECT_EQ(folder->GetName(-1, &name), E_INVALIDARG);
}

TEST_F(BrowserTest, FilesComeBeforeFoldersAndPathsAreChecked) {
  stdfs::create_directories(HostPath("list/z"));
  WriteHostFile(HostPath("list/b"), "b");
  WriteHostFile(HostPath("list/a"), "a");
  // A trailing backslash must make no difference to the listing.
  for (const char16_t* path : {u"C:\\list", u"C:\\list\\"}) {
    CComPtr<INQ2Folder> folder;
    ASSERT_EQ(m_browser->EnumFiles(CComBSTR(path), &folder), S_OK);
    std::vector<Item> items = Items(folder);
    // Stops the test before the indexing below if an entry is missing.
    ASSERT_EQ(items.size(), 3u);
    // Compared as a set because the order among the files is left open; what is fixed is that both
    // come before the directory z.
    EXPECT_EQ(std::set<std::u16string>({items[0].name, items[1].name}), std::set<std::u16string>({u"a", u"b"}));
    EXPECT_EQ(items[0].type, eFile);
    EXPECT_EQ(items[1].type, eFile);
    EXPECT_EQ(items[2], (Item{u"z", eDirectory}));
  }
  CComPtr<INQ2Folder> folder;
  // A missing folder is not an error here: the call succeeds with an empty list, so callers cannot
  // tell it from an empty folder.
  ASSERT_EQ(m_browser->EnumFiles(CComBSTR(u"C:\\no-such-folder"), &folder), S_OK);
  EXPECT_TRUE(Items(folder).empty());

  LONG status = 0;
  EXPECT_EQ(m_browser->VerifyFilePath(CComBSTR(u"C:\\list\\z"), &status), S_OK);
  // 16 is FILE_ATTRIBUTE_DIRECTORY: the status holds the file's attributes.
  EXPECT_EQ(status, 16);
  EXPECT_EQ(m_browser->VerifyFilePath(CComBSTR(u"C:\\list\\missing"), &status), S_OK);
  // A missing path still returns S_OK; the failure shows only in the status, -1.
  EXPECT_EQ(status, -1);

  VARIANT_BOOL use = 0;
  EXPECT_EQ(m_browser->get_UseMasterBrowser(&use), S_OK);
  EXPECT_EQ(use, VARIANT_TRUE);
  EXPECT_EQ(m_browser->put_UseMasterBrowser(1), S_OK);
  EXPECT_EQ(m_browser->get_UseMasterBrowser(&use), S_OK);
  // The setting is kept as given: it starts as VARIANT_TRUE (-1), but 1 reads back as 1. Callers
  // should test for non-zero.
  EXPECT_EQ(use, 1);
}

TEST_F(BrowserTest, CreateFolderMakesTheMissingLevelsOrNone) {
  stdfs::create_directories(HostPath("make/a"));
  EXPECT_EQ(m_browser->CreateFolder(CComBSTR(u"C:\\make\\a\\b")), S_OK);
  EXPECT_TRUE(stdfs::is_directory(HostPath("make/a/b")));
  EXPECT_EQ(m_browser->CreateFolder(CComBSTR(u"C:\\make\\a\\b")), S_OK) << "an existing folder is success";
  // A relative path is refused, as are a server without a share and a drive that does not exist;
  // the three share one error code.
  EXPECT_EQ(m_browser->CreateFolder(CComBSTR(u"data\\logs")), HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME));
  EXPECT_EQ(m_browser->CreateFolder(CComBSTR(u"\\\\server")), HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME));
  EXPECT_EQ(m_browser->CreateFolder(CComBSTR(u"Q:\\nowhere\\x")), HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME));

  // The third new level fails: the two made before it go again.
  HRESULT hr = m_browser->CreateFolder(CComBSTR(u"C:\\make\\n1\\n2\\bad|name\\n4"));
  EXPECT_TRUE(FAILED(hr));
  // n2 lay inside n1, so the absence of n1 shows that both were removed.
  EXPECT_FALSE(stdfs::exists(HostPath("make/n1")));

  WriteHostFile(HostPath("make/file"), "x");
  // A file standing where a folder is needed gives ERROR_ALREADY_EXISTS, unlike an existing
  // folder, which is success.
  EXPECT_EQ(m_browser->CreateFolder(CComBSTR(u"C:\\make\\file\\below")), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
}

TEST_F(BrowserTest, ReadFileContentCarriesTheBytesInAText) {
  WriteHostFile(HostPath("five.bin"), std::string("\x01\x02\x03\x04\x05", 5));
  CComBSTR content;
  ASSERT_EQ(m_browser->ReadFileContent(CComBSTR(u"C:\\five.bin"), &content), S_OK);
  // The size is rounded up to whole 16-bit units and one zero unit is added: 5 bytes become 6,
  // then 8. The true file size cannot be told from the text.
  ASSERT_EQ(content.ByteLength(), 8u);
  const BYTE* bytes = reinterpret_cast<const BYTE*>(static_cast<BSTR>(content));
  EXPECT_EQ(std::vector<BYTE>(bytes, bytes + 8), (std::vector<BYTE>{1, 2, 3, 4, 5, 0, 0, 0}));
  WriteHostFile(HostPath("four.bin"), "abcd");
  ASSERT_EQ(m_browser->ReadFileContent(CComBSTR(u"C:\\four.bin"), &content), S_OK);
  // An even size needs no padding, so 4 bytes grow only by the zero unit, to 6.
  EXPECT_EQ(content.ByteLength(), 6u);
  EXPECT_EQ(m_browser->ReadFileContent(CComBSTR(u"C:\\missing.bin"), &content),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(m_browser->ReadFileContent(nullptr, &content), E_POINTER);
  // A FIFO is refused at once rather than read until someone writes to it.
  ASSERT_EQ(::mkfifo(HostPath("pipe").c_str(), 0600), 0);
  EXPECT_EQ(m_browser->ReadFileContent(CComBSTR(u"C:\\pipe"), &content), HRESULT_FROM_WIN32(ERROR_FILE_INVALID));
}

TEST_F(BrowserTest, TheBrowserAndItsListsClaimNoScriptingSafety) {
  CComPtr<IObjectSafety> safety;
  ASSERT_EQ(m_browser->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)), S_OK);
  // Starting from 9 shows that the call really writes the zeros expected below.
  DWORD supported = 9, enabled = 9;
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_INQ2Browser, &supported, &enabled), S_OK);
  EXPECT_EQ(supported, 0u);
  EXPECT_EQ(enabled, 0u);
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_INQ2Browser, 1, 1), E_FAIL);
  CComPtr<INQ2Folder> folder;
  ASSERT_EQ(m_browser->EnumDomains(&folder), S_OK);
  CComPtr<IObjectSafety> folder_safety;
  ASSERT_EQ(folder->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&folder_safety)), S_OK);
  EXPECT_EQ(folder_safety->SetInterfaceSafetyOptions(IID_INQ2Folder, 2, 2), E_FAIL);
}

// Starts each test with an existing product key that holds no share record, and with no share list
// on the server key. The results of the deletions are ignored because there may be nothing to
// delete.
class NullSessionShareTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    win::registry::DeleteTree(HKEY_LOCAL_MACHINE, kProductKey);
    // Writing a value recreates the key just deleted. CreateNullSessionShare fails with
    // ERROR_FILE_NOT_FOUND when the key is missing.
    ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kProductKey, u"Marker", 1), ERROR_SUCCESS);
    win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kServerKey, u"NullSessionShares");
  }
};

TEST_F(NullSessionShareTest, CreateAndDeleteEditTheListAndTheRecordExactly) {
  ASSERT_EQ(m_browser->CreateNullSessionShare(nullptr, CComBSTR(u"a")), S_OK);
  // hex(7) is a multi-string: 61,00 is "a", the next two bytes end it, and the last two end the
  // list.
  EXPECT_EQ(ExportedValue(kServerKey, "NullSessionShares"), "hex(7):61,00,00,00,00,00");
  // One computer (the empty name: length 0), one share "a" (4 bytes with its NUL).
  EXPECT_EQ(ExportedValue(kProductKey, "NullSessionShares"),
            "hex:01,00,00,00,00,00,00,00,01,00,00,00,04,00,00,00,61,00,00,00");

  // A second create changes nothing.
  const std::string list = ExportedValue(kServerKey, "NullSessionShares");
  const std::string record = ExportedValue(kProductKey, "NullSessionShares");
  ASSERT_EQ(m_browser->CreateNullSessionShare(nullptr, CComBSTR(u"a")), S_OK);
  EXPECT_EQ(ExportedValue(kServerKey, "NullSessionShares"), list);
  EXPECT_EQ(ExportedValue(kProductKey, "NullSessionShares"), record);

  // A share listed by someone else is removed but was never remembered.
  ASSERT_EQ(m_browser->CreateNullSessionShare(CComBSTR(ComputerName()), CComBSTR(u"bb")), S_OK);
  // Overwrites the list directly, so "c" is in the list while the record knows nothing of it.
  ASSERT_EQ(win::registry::SetMultiString(HKEY_LOCAL_MACHINE, kServerKey, u"NullSessionShares", {u"a", u"bb", u"c"}),
            ERROR_SUCCESS);
  ASSERT_EQ(m_browser->DeleteNullSessionShare(nullptr, CComBSTR(u"c")), S_OK);
  ASSERT_EQ(m_browser->DeleteNullSessionShare(nullptr, CComBSTR(u"a")), S_OK);
  // What remains is "bb" with its end, then the end of the list.
  EXPECT_EQ(ExportedValue(kServerKey, "NullSessionShares"), "hex(7):62,00,62,00,00,00,00,00");
  // The empty computer stays with no shares; the named one keeps "bb".
  std::vector<BYTE> expected = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::u16string name = ComputerName();
  // The length counts bytes including the NUL: a two-letter name gives 2 * 2 + 2 = 6. The empty
  // name is different, stored as length 0 with no text.
  expected.push_back(static_cast<BYTE>(name.size() * 2 + 2));
  expected.insert(expected.end(), {0, 0, 0});
  for (char16_t c : name) expected.insert(expected.end(), {static_cast<BYTE>(c), 0});
  // First the NUL of the name, then a share count of 1, a length of 6 bytes and "bb" with its NUL.
  expected.insert(expected.end(), {0, 0, 1, 0, 0, 0, 6, 0, 0, 0, 'b', 0, 'b', 0, 0, 0});
  DWORD type = 0;
  std::vector<BYTE> stored;
  ASSERT_EQ(win::registry::GetRaw(HKEY_LOCAL_MACHINE, kProductKey, u"NullSessionShares", &type, &stored),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(stored, expected);
}

TEST_F(NullSessionShareTest, FailuresChangeNothing) {
  // Another computer is unreachable.
  EXPECT_EQ(m_browser->CreateNullSessionShare(CComBSTR(u"server1"), CComBSTR(u"a")),
            HRESULT_FROM_WIN32(ERROR_BAD_NETPATH));
  // A damaged record stops the call before the list is touched.
  const BYTE truncated[] = {1, 0, 0, 0, 10, 0, 0, 0, 's', 0};
  // The record announces a computer name of 10 bytes, but only 2 follow.
  ASSERT_EQ(
      win::registry::SetBinary(HKEY_LOCAL_MACHINE, kProductKey, u"NullSessionShares", truncated, sizeof truncated),
      ERROR_SUCCESS);
  EXPECT_EQ(m_browser->CreateNullSessionShare(nullptr, CComBSTR(u"a")), E_FAIL);
  // ExportedValue gives "" for an absent value, so this shows that no list was created.
  EXPECT_EQ(ExportedValue(kServerKey, "NullSessionShares"), "");
  // Without the product key nothing is done.
  win::registry::DeleteTree(HKEY_LOCAL_MACHINE, kProductKey);
  EXPECT_EQ(m_browser->CreateNullSessionShare(nullptr, CComBSTR(u"a")), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(ExportedValue(kServerKey, "NullSessionShares"), "");
}

// A client of another account reaches the browser of this administrator's
// process: it may list and read only what its own account may, and may not
// open shares to anonymous callers.
TEST_F(NullSessionShareTest, AnotherAccountActsWithItsOwnRights) {
  stdfs::create_directories(HostPath("open"));
  stdfs::create_directories(HostPath("closed"));
  WriteHostFile(HostPath("open/readable.txt"), "hello");
  WriteHostFile(HostPath("open/secret.txt"), "secret");
  ::chmod(HostPath("closed").c_str(), 0700);
  ::chmod(HostPath("open/secret.txt").c_str(), 0600);
  // The other account must be able to pass through the prefix to reach the folders; otherwise the
  // cases expected to succeed would be denied as well.
  for (const stdfs::path& folder : {g_environment->prefix(), g_environment->prefix() / "drive_c"})
    ::chmod(folder.c_str(), 0755);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_NQ2Browser, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  DWORD cookie = 0;
  // Registering the in-process factory as a local server lets client processes reach the object in
  // this process. REGCLS_MULTIPLEUSE keeps it available for the several clients started in turn.
  ASSERT_EQ(CoRegisterClassObject(CLSID_NQ2Browser, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  factory->Release();

  // The client exits with 0 when the result matches the expected value in its last argument, so 0
  // is right for the denied cases too.
  auto run = [](std::vector<std::string> args) { return WaitHelper(SpawnHelper("utils_browser_client", args)); };
  char denied[16];
  std::snprintf(denied, sizeof denied, "%08x", static_cast<unsigned>(E_ACCESSDENIED));
  // The administrator's own client sees everything.
  EXPECT_EQ(run({"enum-files", "C:\\closed", "0"}), 0);
  EXPECT_EQ(run({"read-file", "C:\\open\\secret.txt", "0"}), 0);
  // Another account: what its rights allow, and nothing more.
  EXPECT_EQ(run({"--as-nobody", "enum-files", "C:\\open", "0"}), 0);
  EXPECT_EQ(run({"--as-nobody", "read-file", "C:\\open\\readable.txt", "0"}), 0);
  EXPECT_EQ(run({"--as-nobody", "enum-files", "C:\\closed", denied}), 0);
  EXPECT_EQ(run({"--as-nobody", "read-file", "C:\\open\\secret.txt", denied}), 0);
  // The status is -1 in hex, the same as for a missing path, so the answer reveals nothing about
  // the closed folder.
  EXPECT_EQ(run({"--as-nobody", "verify-path", "C:\\closed\\anything", "ffffffff"}), 0);
  EXPECT_EQ(run({"--as-nobody", "create-folder", "C:\\closed\\new", denied}), 0);
  EXPECT_EQ(run({"--as-nobody", "create-null-share", "a", denied}), 0);
  // Checked on the host as well, so a refusal that still left a folder behind would be noticed.
  EXPECT_FALSE(stdfs::exists(HostPath("closed/new")));
  EXPECT_EQ(ExportedValue(kServerKey, "NullSessionShares"), "");
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

}  // namespace
