// The analysis pass on a machine that mimics a used one: COM registrations
// from a .reg fixture, some naming files that drive C: holds and some that
// are gone, a second fixed drive, a removable drive and a linked folder
// that the file-name index must leave out; the progress codes, the options
// and the stop event.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "cleaner/RegistryAccess.h"
#include "cleaner/RegistryAnalyzer.h"
#include "cleaner/rules/ComActiveXScanner.h"
#include "tests/support/include/BuildTree.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/regfile.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/uniquehandle.h"

namespace {

namespace fs = std::filesystem;

// CALVORIX_PREFIX must be set before the tests run, since building a path from the null pointer
// getenv would return is undefined.
fs::path Prefix() { return fs::path(std::getenv("CALVORIX_PREFIX")); }

void TouchAnalyzedFile(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

// Puts the number in both the first and the last group, so each base gives distinct, ordered
// GUIDs: Guid(0xC1500000, 3) is "{C1500003-0000-4000-8000-000000000003}". The text is 38
// characters long, 39 with its terminator, which fits the buffer; being plain ASCII it can be
// widened character by character.
std::u16string Guid(unsigned base, unsigned n) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-0000-4000-8000-%012X}", base + n, n);
  return std::u16string(text, text + 38);
}
std::u16string Clsid(unsigned n) { return Guid(0xC1500000, n); }
std::u16string AppId(unsigned n) { return Guid(0xA1D00000, n); }
std::u16string TypeLib(unsigned n) { return Guid(0x7E100000, n); }

// Records the progress codes and their texts; can set the stop event when
// a given code arrives.
class CRecorder : public INotifier {
 public:
  // The code is recorded before the event is set, so the code that triggers the stop is itself
  // part of the recorded sequence.
  void Notify(std::int32_t code, std::int32_t value, const std::u16string& text) override {
    EXPECT_EQ(value, 0);
    codes.emplace_back(code, text);
    if (code == stop_at && stop) SetEvent(stop);
  }
  std::vector<std::int32_t> Codes() const {
    std::vector<std::int32_t> out;
    for (const auto& c : codes) out.push_back(c.first);
    return out;
  }
  std::vector<std::pair<std::int32_t, std::u16string>> codes;
  // The default matches none of the codes the tests expect, and a null event disables stopping as
  // well; a test that wants a stop must set both fields.
  std::int32_t stop_at = -1;
  HANDLE stop = nullptr;
};

// Builds the expected form of a COM issue: root 3, no account, and only the flags and subkey names
// filled in. The comparison is on whole issues, so the order of the subkey names matters.
RegistryIssue AnalyzedIssue(const std::u16string& path, DWORD flags, std::vector<std::u16string> subkeys = {}) {
  RegistryIssue issue{3, path, u"", {}};
  issue.actions.flags = flags;
  issue.actions.subkey_names = std::move(subkeys);
  return issue;
}

class AnalyzerTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite: the registry fixture, the files and the two extra drives are
  // shared by all tests below, so a test that changes them must put them back.
  static void SetUpTestSuite() {
    std::string message;
    ASSERT_EQ(win::registry::ImportRegFile(fs::path(SourceFile("cleaner/tests/fixtures")) / "ComMachine.reg", &message),
              0)
        << message;
    const fs::path c = Prefix() / "drive_c";
    for (const char* file : {"fixture.exe", "fixture.dll", "fixture.tlb"})
      TouchAnalyzedFile(c / "Program Files/Fixture" / file);
    TouchAnalyzedFile(c / "Windows/System32/fixturelib.dll");
    // The help control's file, which every machine's system folder has.
    TouchAnalyzedFile(c / "Windows/System32/hhctrl.ocx");
    // A second fixed drive, a removable one, and a folder reached through a link.
    const fs::path d = Prefix().parent_path() / (Prefix().filename().string() + "-drive-d");
    const fs::path e = Prefix().parent_path() / (Prefix().filename().string() + "-drive-e");
    const fs::path linked = Prefix().parent_path() / (Prefix().filename().string() + "-linked");
    TouchAnalyzedFile(d / "Libraries/onlyond.dll");
    // Same name as the System32 file above apart from case, but on another drive, so that merging
    // the drives' names has a duplicate to fold.
    TouchAnalyzedFile(d / "FixtureLib.dll");
    TouchAnalyzedFile(e / "onlyone.dll");
    TouchAnalyzedFile(linked / "behindlink.dll");
    // The target lies outside drive_c, so its file can be reached only by following the link.
    fs::create_directory_symlink(linked, c / "Linked");
    // The drive type is what separates the two: D: is fixed and belongs in the index, E: is
    // removable and does not.
    ASSERT_EQ(win::fs::AttachDrive('d', d, DRIVE_FIXED), 0u);
    ASSERT_EQ(win::fs::AttachDrive('e', e, DRIVE_REMOVABLE), 0u);
  }
  static void TearDownTestSuite() {
    // The drives are detached before the folders behind them are removed.
    win::fs::DetachDrive('e');
    win::fs::DetachDrive('d');
    for (const char* suffix : {"-drive-d", "-drive-e", "-linked"})
      fs::remove_all(Prefix().parent_path() / (Prefix().filename().string() + suffix));
  }
  // The event is manual-reset and starts unset. Once set it stays set however often it is waited
  // on, so a stop cannot be used up by a single check.
  void SetUp() override { m_stop.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

  win::UniqueHandle m_stop;
};

TEST_F(AnalyzerTest, FindsExactlyTheBrokenComRegistrationsNativeViewFirst) {
  CRecorder recorder;
  CRegistryAnalyzer analyzer(&recorder, m_stop.Get());
  CRegCleanerAdvice advice;
  // Bit 0x1 selects the COM category alone, which is why the lists from index 1 on must be empty.
  ASSERT_EQ(analyzer.Analyze(0x1, advice), 0);

  const std::u16string classes = u"SOFTWARE\\Classes\\";
  const std::u16string wow = u"SOFTWARE\\Classes\\Wow6432Node\\";
  // Order is part of the expectation: the native view comes complete before Wow6432Node, and
  // within a view CLSID, AppID and TypeLib follow each other in name order. The two type libraries
  // show the two outcomes: where one version fails only that subkey goes, while where all fail the
  // key is deleted whole and still lists its versions.
  const RegistryIssueList expected = {
      AnalyzedIssue(classes + u"CLSID\\" + Clsid(1), kDeleteSubkeys, {u"InprocServer32"}),
      AnalyzedIssue(classes + u"CLSID\\" + Clsid(3), kDeleteSubkeys, {u"InprocServer32"}),
      AnalyzedIssue(classes + u"CLSID\\" + Clsid(4), kDeleteSubkeys, {u"DefaultIcon", u"ToolBoxBitmap32"}),
      AnalyzedIssue(classes + u"CLSID\\" + Clsid(8), kDeleteSubkeys, {u"InprocServer32"}),
      AnalyzedIssue(classes + u"CLSID\\" + Clsid(9), kDeleteSubkeys, {u"InprocServer32"}),
      AnalyzedIssue(classes + u"AppID\\" + AppId(2), kDeleteKey),
      AnalyzedIssue(classes + u"AppID\\" + AppId(3), kDeleteKey),
      AnalyzedIssue(classes + u"TypeLib\\" + TypeLib(1), kDeleteSubkeys, {u"1.0"}),
      AnalyzedIssue(classes + u"TypeLib\\" + TypeLib(2), kDeleteKey, {u"1.0", u"2.0"}),
      AnalyzedIssue(wow + u"CLSID\\" + Clsid(1), kDeleteSubkeys, {u"InprocServer32"}),
  };
  EXPECT_EQ(advice.lists[kComActiveX], expected);
  for (std::size_t i = 1; i < kCategoryCount; ++i) EXPECT_TRUE(advice.lists[i].empty());

  // Each fixed drive walked once, then the category; never the removable drive.
  const std::vector<std::pair<std::int32_t, std::u16string>> codes = {{1000, u"C:\\"}, {1001, u"C:\\"}, {1000, u"D:\\"},
                                                                      {1001, u"D:\\"}, {1002, u""},     {1003, u""}};
  EXPECT_EQ(recorder.codes, codes);
  // Names differing only in case are one name; nothing behind the link.
  EXPECT_EQ(analyzer.FileNames().count(u"fixturelib.dll"), 1u);
  EXPECT_EQ(analyzer.FileNames().count(u"behindlink.dll"), 0u);
  EXPECT_EQ(analyzer.FileNames().count(u"onlyone.dll"), 0u);

  // A second analysis starts afresh.
  CRegCleanerAdvice again = advice;
  // The advice passed in already holds the first run's issues, so equality afterwards shows that
  // Analyze replaces the lists and does not append to them.
  ASSERT_EQ(analyzer.Analyze(0x1, again), 0);
  EXPECT_EQ(again, advice);
}

TEST_F(AnalyzerTest, OptionsSelectTheCategories) {
  struct Case {
    DWORD options;
    std::vector<std::int32_t> category_codes;
  };
  std::vector<std::int32_t> all;
  // Nine categories with two codes each, a start and an end: category i reports 1002 + 2i and 1003
  // + 2i. Bit 0x100 is category 8 and so gives 1018 and 1019.
  for (std::int32_t code = 1002; code <= 1019; ++code) all.push_back(code);
  // Bit 0x8000000 selects no category: alone it gives the same codes as 0, and with all nine
  // category bits it adds none.
  const Case cases[] = {
      {0, {}},
      {0x8000000, {}},
      {0x100, {1018, 1019}},
      {0x1FF | 0x8000000, all},
  };
  for (const Case& c : cases) {
    CRecorder recorder;
    CRegistryAnalyzer analyzer(&recorder, m_stop.Get());
    CRegCleanerAdvice advice;
    // A leftover issue is planted to show that the list is emptied whether or not its category is
    // selected.
    advice.lists[kMruList].push_back(AnalyzedIssue(u"stale", kDeleteKey));
    ASSERT_EQ(analyzer.Analyze(c.options, advice), 0);
    // Both fixed drives are walked even when no category is selected, so these four codes lead
    // every case.
    std::vector<std::int32_t> expected = {1000, 1001, 1000, 1001};
    expected.insert(expected.end(), c.category_codes.begin(), c.category_codes.end());
    EXPECT_EQ(recorder.Codes(), expected) << c.options;
    EXPECT_EQ(advice.lists[kComActiveX].empty(), !(c.options & 0x1)) << c.options;
    for (std::size_t i = 1; i < kCategoryCount; ++i) EXPECT_TRUE(advice.lists[i].empty()) << c.options;
  }
}

TEST_F(AnalyzerTest, StopEndsThePassBetweenSteps) {
  struct Case {
    std::int32_t stop_at;  // -2: stopped before the pass
    std::vector<std::int32_t> codes;
    bool com_issues;
  };
  // A stop during a step lets that step send its closing code but starts no further step. Stopping
  // at 1000 still yields 1001 for C:, and D: is never begun. Stopping at 1003 keeps the COM issues
  // already found, and 1004 never arrives.
  const Case cases[] = {
      {-2, {}, false},
      {1000, {1000, 1001}, false},                         // within the walk of C:
      {1001, {1000, 1001}, false},                         // while C:'s names are merged
      {1003, {1000, 1001, 1000, 1001, 1002, 1003}, true},  // after the first category
  };
  for (const Case& c : cases) {
    // The event is manual-reset and shared by all cases, so the stop left by the previous one must
    // be cleared first.
    ResetEvent(m_stop.Get());
    if (c.stop_at == -2) SetEvent(m_stop.Get());
    CRecorder recorder;
    recorder.stop_at = c.stop_at;
    recorder.stop = m_stop.Get();
    CRegistryAnalyzer analyzer(&recorder, m_stop.Get());
    CRegCleanerAdvice advice;
    // All nine categories are requested, so missing codes can only come from the stop. A stopped
    // pass still returns 0; it is not reported as an error.
    ASSERT_EQ(analyzer.Analyze(0x1FF, advice), 0);
    EXPECT_EQ(recorder.Codes(), c.codes) << c.stop_at;
    EXPECT_EQ(!advice.lists[kComActiveX].empty(), c.com_issues) << c.stop_at;
  }
}

TEST_F(AnalyzerTest, DriveListAndWalker) {
  std::vector<std::u16string> roots;
  // With false the removable drive is listed too; with true only fixed drives remain. The second
  // call reuses the vector, so the result also shows that old contents are dropped.
  GetLogicalDriveList(false, roots);
  EXPECT_EQ(roots, (std::vector<std::u16string>{u"C:\\", u"D:\\", u"E:\\"}));
  GetLogicalDriveList(true, roots);
  EXPECT_EQ(roots, (std::vector<std::u16string>{u"C:\\", u"D:\\"}));

  // A walker built with false stays in the given folder: Libraries\onlyond.dll is not collected.
  // The root is also accepted without its trailing backslash.
  CFileNameWalker flat(false, nullptr);
  EXPECT_TRUE(flat.CollectFileNames(u"D:"));
  EXPECT_EQ(FileNameSet(flat.Names()), FileNameSet{u"FixtureLib.dll"});
  CFileNameWalker missing(true, nullptr);
  // A folder that does not exist counts as a successful walk with no names, not as a failure.
  EXPECT_TRUE(missing.CollectFileNames(u"C:\\No\\Such\\Folder"));
  EXPECT_TRUE(missing.Names().empty());
}

TEST_F(AnalyzerTest, ServerKeysAreFoundInAnyCaseAndOnlyServerKeysAreJudged) {
  // The class rules list a class's subkeys rather than open each server key:
  // a key spelled in another case is still the server key (issued under the
  // rules' spelling), and other subkeys naming gone files are not judged.
  const std::u16string clsids = u"SOFTWARE\\CvxCaseTest\\CLSID";
  const std::u16string gone = u"C:\\Gone\\gone.dll";
  struct Case {
    std::u16string guid;
    std::vector<std::u16string> subkeys;
    std::vector<std::u16string> issued;
  };
  // In the second case the issued names follow the rules' own order, DefaultIcon before
  // LocalServer32, not the order in which the keys were written. The last case has a near miss,
  // "InprocServer32x", which must not match by prefix.
  const Case cases[] = {
      {Guid(0xCA5E0000, 1), {u"inprocserver32"}, {u"InprocServer32"}},
      {Guid(0xCA5E0000, 2), {u"LOCALSERVER32", u"defaulticon"}, {u"DefaultIcon", u"LocalServer32"}},
      {Guid(0xCA5E0000, 3), {u"ProgID", u"InprocServer32x"}, {}},
  };
  for (const Case& c : cases)
    for (const std::u16string& subkey : c.subkeys)
      ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, clsids + u"\\" + c.guid + u"\\" + subkey, u"", gone), 0);

  FileNameSet names;
  RegistryIssueList list;
  CComActiveXScanner scanner(nullptr, names, clsids, u"SOFTWARE\\CvxCaseTest", u"SOFTWARE\\CvxCaseTest\\AppID",
                             u"SOFTWARE\\CvxCaseTest\\TypeLib", u"SOFTWARE\\CvxCaseTest\\Interface");
  scanner.Run(list);
  RegistryIssueList expected;
  // Cases that issue nothing add no expected entry. The GUIDs rise with the case number, so this
  // loop already yields the scanner's name order.
  for (const Case& c : cases)
    if (!c.issued.empty()) expected.push_back(AnalyzedIssue(clsids + u"\\" + c.guid, kDeleteSubkeys, c.issued));
  EXPECT_EQ(list, expected);
  ASSERT_EQ(win::registry::DeleteTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\CvxCaseTest"), 0);
}

TEST_F(AnalyzerTest, WithoutTheServicesKeyNoAppIdIsJudged) {
  // With the list of services unreadable, AppIDs of installed services
  // would all look orphaned: the rule is skipped. The key is shut for the
  // moment by a list that denies the administrators.
  const std::u16string services = u"SYSTEM\\CurrentControlSet\\Services";
  // The original owner and access list are kept for the restore further down; they must be read
  // before the key is shut.
  KeySecurity saved;
  ASSERT_EQ(
      ReadKeySecurity(HKEY_LOCAL_MACHINE, services, saved, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION), 0u);
  PSECURITY_DESCRIPTOR locked = nullptr;
  // The list has a single entry, a denial for the administrators, and grants nobody anything. The
  // owner is changed to an unrelated account as well, because an owner can always read and rewrite
  // a key's access list.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"O:S-1-5-21-7-7-7-1000D:(D;;GA;;;BA)",
                                                                   SDDL_REVISION_1, &locked, nullptr));
  KeySecurity lock;
  BOOL present = FALSE, defaulted = FALSE;
  // The owner and list pointers obtained here point into the descriptor and are not copies, so it
  // must outlive their use in WriteKeySecurity.
  GetSecurityDescriptorOwner(locked, &lock.owner, &defaulted);
  GetSecurityDescriptorDacl(locked, &present, &lock.dacl, &defaulted);
  {
    win::UniqueHandle token;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.Put()));
    // Giving a key to an arbitrary account needs the restore privilege. The block limits it to
    // this one write, so the scan below runs without it.
    ScopedPrivilege restore(token.Get(), SE_RESTORE_NAME);
    ASSERT_EQ(
        WriteKeySecurity(HKEY_LOCAL_MACHINE, services, lock, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
        0u);
  }
  // Both pointers refer to memory inside the descriptor; clearing them first leaves nothing in
  // lock that points at the block freed next.
  lock.owner = nullptr;
  lock.dacl = nullptr;
  LocalFree(locked);

  FileNameSet names;
  RegistryIssueList list;
  CComActiveXScanner scanner(nullptr, names, u"SOFTWARE\\Classes\\CLSID", u"SOFTWARE\\Classes",
                             u"SOFTWARE\\Classes\\AppID", u"SOFTWARE\\Classes\\TypeLib",
                             u"SOFTWARE\\Classes\\Interface");
  scanner.Run(list);

  KeySecurity taken;
  // The saved security can be written back only after ownership is regained. This happens before
  // the findings are examined, so a failed expectation about them cannot leave the services key
  // shut.
  ASSERT_EQ(TakeKeyOwnership(HKEY_LOCAL_MACHINE, services, taken), 0u);
  ASSERT_EQ(RestoreKeySecurity(HKEY_LOCAL_MACHINE, services, saved), 0u);
  // Confirms that the key can be read again for whatever runs next.
  ASSERT_TRUE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, services + u"\\FixtureSvc"));
  // Without this the loop below would pass on an empty list; other COM rules must still have found
  // something while the AppID rule was skipped.
  EXPECT_FALSE(list.empty());
  for (const RegistryIssue& issue : list) EXPECT_EQ(issue.key_path.find(u"AppID"), std::u16string::npos);
}

}  // namespace
