// The clean pass, the rollback file and the roll back on a real registry:
// a clean applied and rolled back leaves every touched key as it was
// (export text and every key's security compared byte for byte), the file's
// byte form and its bounded reading, the ownership checks of the file, the
// deletion of keys that shut the administrators out, the progress codes and
// the scope a client's advice is held to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cleaner/CategoryScope.h"
#include "cleaner/RegistryAccess.h"
#include "cleaner/RegistryFixer.h"
#include "cleaner/RollbackFile.h"
#include "cleaner/tests/RegistryTreeText.h"
#include "tests/support/include/TestSupport.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/littleendian.h"
#include "win/regfile.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/uniquehandle.h"

namespace {

const std::u16string kBase = u"SOFTWARE\\CleanPassTest";
// A key that denies the administrators everything.
const std::u16string kLockedText =
    u"O:S-1-5-21-7-7-7-1000G:S-1-5-21-7-7-7-513D:(D;OICI;GA;;;BA)(A;OICI;GA;;;S-1-5-21-7-7-7-1000)";
// A key that lets the administrators read it and nothing more: the clean
// takes it over to delete it, the save reads it as it is.
const std::u16string kReadOnlyText =
    u"O:S-1-5-21-7-7-7-1000G:S-1-5-21-7-7-7-513D:(A;OICI;KR;;;BA)(A;OICI;GA;;;S-1-5-21-7-7-7-1000)";
const std::u16string kOwnText = u"O:BAG:SYD:P(A;OICI;GA;;;BA)(A;OICI;GR;;;S-1-5-21-7-7-7-1000)";

class CRecordingNotifier : public INotifier {
 public:
  void Notify(std::int32_t code, std::int32_t, const std::u16string&) override { codes.push_back(code); }
  std::vector<std::int32_t> codes;
};

std::u16string SecurityText(HKEY root, const std::u16string& key) {
  const SECURITY_INFORMATION parts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;
  KeySecurity security;
  if (ReadKeySecurity(root, key, security, parts) != 0) return u"<unreadable>";
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(security.descriptor, SDDL_REVISION_1, parts, &text,
                                                            nullptr))
    return u"<unconvertible>";
  std::u16string out(text);
  LocalFree(text);
  return out;
}

// The tree below `path` with every key's security: what a roll back must
// give back byte for byte.
std::u16string Snapshot(const std::u16string& path) { return TreeText(HKEY_LOCAL_MACHINE, path); }

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

RegistryIssue CleanedIssue(const std::u16string& key, DWORD flags, std::vector<std::u16string> subkeys = {},
                           std::vector<std::u16string> values = {}, NewValueList::List new_values = {}) {
  RegistryIssue issue;
  issue.root = 3;
  issue.key_path = key;
  issue.actions.flags = flags;
  issue.actions.subkey_names = std::move(subkeys);
  issue.actions.value_names = std::move(values);
  issue.actions.new_values = std::move(new_values);
  return issue;
}

void CreateWithSecurity(const std::u16string& key, const std::u16string& text) {
  RegKeyHolder holder;
  ASSERT_EQ(CreateKeyWithSecurity(holder, HKEY_LOCAL_MACHINE, key, text, KEY_READ), 0u);
}

class CleanPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kBase), 0);
    m_stop.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    m_folder = u"C:\\ProgramData\\CleanPassTest";
    CreateDirectoryW(u"C:\\ProgramData", nullptr);
    CreateDirectoryW(m_folder.c_str(), nullptr);
    m_file = m_folder + u"\\cleaner_rollback.bin";
    DeleteFileW(m_file.c_str());
  }
  void TearDown() override {
    for (const char16_t* key : {u"\\Tree\\Locked", u"\\Locked"}) {
      KeySecurity saved;
      TakeKeyOwnership(HKEY_LOCAL_MACHINE, kBase + key, saved);
    }
    win::registry::DeleteTree(HKEY_LOCAL_MACHINE, kBase);
  }
  std::filesystem::path Host(const std::u16string& path) {
    std::filesystem::path host;
    EXPECT_EQ(win::fs::HostPathOf(path, &host), 0u);
    return host;
  }
  // A tree of keys with their own security, a value without data, values
  // of several types, a key that shuts the administrators out and an
  // Open With list.
  void MakeFixture() {
    const std::u16string tree = kBase + u"\\Tree";
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, tree, u"", u"default text"), 0);
    ASSERT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, tree, u"Empty", "", 0, REG_BINARY), 0);
    ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, tree, u"Count", 7), 0);
    CreateWithSecurity(tree + u"\\First", kOwnText);
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, tree + u"\\First", u"Path", u"C:\\x.exe", REG_EXPAND_SZ), 0);
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, tree + u"\\First\\Inner", u"a", u"b"), 0);
    ASSERT_EQ(win::registry::SetMultiString(HKEY_LOCAL_MACHINE, tree + u"\\Second", u"List", {u"x", u"", u"y"}), 0);
    CreateWithSecurity(tree + u"\\Locked", kReadOnlyText);
    const std::u16string values = kBase + u"\\Values";
    for (const char16_t* name : {u"keep", u"drop1", u"drop2"})
      ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, values, name, std::u16string(u"data of ") + name), 0);
    ASSERT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, values, u"drop3", "", 0, REG_NONE), 0);
    const std::u16string mru = kBase + u"\\OpenWithList";
    for (const auto& [name, data] : std::vector<std::pair<std::u16string, std::u16string>>{
             {u"a", u"one.exe"}, {u"b", u"two.exe"}, {u"c", u"three.exe"}, {u"MRUList", u"cab"}})
      ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, mru, name, data), 0);
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kBase + u"\\Subs\\Gone\\Deep", u"v", u"w"), 0);
    ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kBase + u"\\Subs\\Stays"), 0);
  }
  CRegCleanerAdvice FixtureAdvice() {
    CRegCleanerAdvice advice;
    advice.lists[kComActiveX].push_back(CleanedIssue(kBase + u"\\Tree", kDeleteKey));
    advice.lists[kStartup].push_back(
        CleanedIssue(kBase + u"\\Values", kDeleteValues, {}, {u"drop1", u"drop2", u"drop3"}));
    advice.lists[kFileExtensions].push_back(
        CleanedIssue(kBase + u"\\OpenWithList", kReplaceValues, {}, {}, {{u"a", u"three.exe"}, {u"MRUList", u"a"}}));
    advice.lists[kMruList].push_back(CleanedIssue(kBase + u"\\Subs", kDeleteSubkeys, {u"Gone"}));
    advice.lists[kFonts].push_back(CleanedIssue(kBase + u"\\Nothing", 0));
    return advice;
  }

  win::UniqueHandle m_stop;
  std::u16string m_folder;
  std::u16string m_file;
};

TEST_F(CleanPassTest, CleanThenRollBackGivesEveryKeyBackByteForByte) {
  MakeFixture();
  const std::u16string before = Snapshot(kBase);
  CRecordingNotifier notifier;
  CRegistryFixer fixer(&notifier, m_stop.Get());
  const CRegCleanerAdvice advice = FixtureAdvice();
  ASSERT_EQ(fixer.SaveRollback(advice, m_file), 0);
  EXPECT_EQ(notifier.codes, (std::vector<std::int32_t>{3000, 3001}));

  // The file: signature, body length, and the records in capture order:
  // the deleted tree (parents first, subkeys in enumeration order), the
  // value record, the replaced list, the deleted subkey's tree.
  std::ifstream in(Host(m_file), std::ios::binary);
  const std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + 4), (std::vector<BYTE>{0xEA, 0x6F, 0xB1, 0x0A}));
  EXPECT_EQ(win::Get32(bytes.data() + 4), bytes.size() - 8);
  RollbackList saved;
  ASSERT_EQ(saved.ReadFromFile(m_file), 0);
  std::vector<std::u16string> keys;
  for (const RollbackRecord& record : saved.records) keys.push_back(record.key_path.substr(kBase.size()));
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"\\Tree", u"\\Tree\\First", u"\\Tree\\First\\Inner", u"\\Tree\\Locked",
                                               u"\\Tree\\Second", u"\\Values", u"\\OpenWithList", u"\\Subs\\Gone",
                                               u"\\Subs\\Gone\\Deep"}));
  // Values without data are saved too, and value-only records carry no
  // security text.
  EXPECT_EQ(saved.records[0].values.size(), 3u);
  EXPECT_EQ(saved.records[5].values.size(), 3u);
  EXPECT_TRUE(saved.records[5].security.empty());
  EXPECT_EQ(saved.records[6].names_to_delete, (std::vector<std::u16string>{u"a", u"MRUList"}));
  EXPECT_EQ(saved.records[3].security, SecurityText(HKEY_LOCAL_MACHINE, kBase + u"\\Tree\\Locked"));

  CRegCleanerAdvice results;
  notifier.codes.clear();
  EXPECT_EQ(fixer.Clean(advice, results), 0);
  EXPECT_EQ(results, advice);  // every issue applied, the locked key taken over
  EXPECT_EQ(notifier.codes.size(), 18u);
  EXPECT_EQ(notifier.codes.front(), 2002);
  EXPECT_EQ(notifier.codes.back(), 2019);
  EXPECT_FALSE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kBase + u"\\Tree"));
  EXPECT_FALSE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kBase + u"\\Subs\\Gone"));
  EXPECT_TRUE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kBase + u"\\Subs\\Stays"));
  std::u16string text;
  EXPECT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, kBase + u"\\Values", u"keep", &text), 0);
  EXPECT_NE(win::registry::GetString(HKEY_LOCAL_MACHINE, kBase + u"\\Values", u"drop1", &text), 0);
  EXPECT_NE(Snapshot(kBase), before);

  notifier.codes.clear();
  ASSERT_EQ(fixer.RollBack(m_file), 0);
  EXPECT_EQ(notifier.codes, (std::vector<std::int32_t>{4000, 4001}));
  EXPECT_EQ(Narrow(Snapshot(kBase)), Narrow(before));

  // The same advice again: what is gone fails and stays out of the results.
  ASSERT_EQ(fixer.Clean(advice, results = CRegCleanerAdvice()), 0);
  ASSERT_EQ(fixer.Clean(advice, results = CRegCleanerAdvice()), 0);
  EXPECT_TRUE(results.lists[kComActiveX].empty());
  EXPECT_TRUE(results.lists[kStartup].empty());
  EXPECT_EQ(results.lists[kFonts].size(), 1u);  // flags 0 always counts as fixed
}

TEST_F(CleanPassTest, AKeyThatRefusesTheDeleteIsTakenOverOnlyThenAndAKeptKeyKeepsItsSecurity) {
  CreateWithSecurity(kBase + u"\\Locked", kLockedText);
  ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kBase + u"\\Plain"), 0);
  const std::u16string plain = SecurityText(HKEY_LOCAL_MACHINE, kBase + u"\\Plain");
  RegKeyHolder base;
  ASSERT_EQ(base.Open(HKEY_LOCAL_MACHINE, kBase, KEY_ALL_ACCESS), 0);
  EXPECT_EQ(DeleteKeyTree(base.Get(), u"Locked"), 0);
  EXPECT_FALSE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kBase + u"\\Locked"));
  // A missing subkey fails the issue; the key that stays was not taken over.
  EXPECT_EQ(ApplyRegistryIssue(CleanedIssue(kBase, kDeleteSubkeys, {u"Missing"})), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SecurityText(HKEY_LOCAL_MACHINE, kBase + u"\\Plain"), plain);
  // An empty name would name the parent itself.
  EXPECT_NE(DeleteKeyTree(base.Get(), u""), 0);
  EXPECT_TRUE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kBase));
  // A whole-key issue with an empty path does nothing and counts as fixed.
  EXPECT_EQ(ApplyRegistryIssue(CleanedIssue(u"\\\\", kDeleteKey)), 0);
  EXPECT_EQ(ApplyRegistryIssue([] {
              RegistryIssue issue = CleanedIssue(u"SOFTWARE", kDeleteValues, {}, {u"x"});
              issue.root = 12;
              return issue;
            }()),
            ERROR_INVALID_HANDLE);
}

TEST_F(CleanPassTest, AValueRecordForAKeyThatVanishedMakesItWithDefaultSecurity) {
  ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kBase + u"\\Sibling"), 0);
  RollbackList list;
  RollbackRecord record;
  record.root = 3;
  record.key_path = kBase + u"\\Vanished";
  record.values.push_back({u"v", REG_SZ, {'a', 0, 0, 0}});
  list.records.push_back(record);
  ASSERT_EQ(list.Apply(), 0u);
  // Like any new key, not a key without an access list.
  EXPECT_EQ(SecurityText(HKEY_LOCAL_MACHINE, kBase + u"\\Vanished"),
            SecurityText(HKEY_LOCAL_MACHINE, kBase + u"\\Sibling"));
}

// A clean stopped part way leaves some of what a record undoes undone
// already: a new value it never wrote, a key it never deleted. That is no
// failure; a record that really fails is named, and every other record is
// still written back.
TEST_F(CleanPassTest, EveryRecordIsTriedAndOnlyRealFailuresAreNamed) {
  MakeFixture();
  const std::u16string before = Snapshot(kBase);
  CRecordingNotifier notifier;
  CRegistryFixer fixer(&notifier, m_stop.Get());
  RollbackList list;
  ASSERT_EQ(CaptureChanges(
                [&] {
                  std::vector<PlannedChange> planned;
                  for (const RegistryIssueList& issues : FixtureAdvice().lists) AppendPlannedChanges(issues, planned);
                  return planned;
                }(),
                list),
            0u);
  // Nothing of the clean happened but part of the Open With rewrite: old
  // values gone, the new "MRUList" not yet written, which the record
  // deletes first.
  for (const char16_t* name : {u"MRUList", u"b"})
    ASSERT_EQ(win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kBase + u"\\OpenWithList", name), 0);
  // A record whose root is no key fails, between good ones.
  RollbackRecord broken;
  broken.root = 12;
  broken.key_path = u"SOFTWARE\\Nowhere";
  broken.values.push_back({u"v", REG_SZ, {'a', 0, 0, 0}});
  list.records.insert(list.records.begin() + 2, broken);
  std::vector<RollbackFailure> failures;
  EXPECT_EQ(list.Apply(&failures), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(failures, (std::vector<RollbackFailure>{{2, 12, u"SOFTWARE\\Nowhere", ERROR_INVALID_HANDLE}}));
  EXPECT_EQ(Narrow(Snapshot(kBase)), Narrow(before));

  // Applied twice (a roll back stopped and run again): the same registry.
  list.records.erase(list.records.begin() + 2);
  ASSERT_EQ(list.WriteToFile(m_file), 0u);
  failures.clear();
  EXPECT_EQ(fixer.RollBack(m_file, &failures), 0);
  EXPECT_EQ(fixer.RollBack(m_file, &failures), 0);
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(Narrow(Snapshot(kBase)), Narrow(before));
}

// A clean stopped between taking a key over and deleting it leaves the key
// with the administrators as owner and the takeover list: the roll back
// gives it its saved security back.
TEST_F(CleanPassTest, AKeyLeftTakenOverGetsItsSavedSecurityBack) {
  CreateWithSecurity(kBase + u"\\Locked", kReadOnlyText);
  const std::u16string before = Snapshot(kBase);
  RollbackList list;
  ASSERT_EQ(CaptureKeyTree(3, kBase + u"\\Locked", list), 0u);
  KeySecurity saved;
  ASSERT_EQ(TakeKeyOwnership(HKEY_LOCAL_MACHINE, kBase + u"\\Locked", saved), 0u);
  ASSERT_NE(SecurityText(HKEY_LOCAL_MACHINE, kBase + u"\\Locked"), kReadOnlyText);
  EXPECT_EQ(list.Apply(), 0u);
  EXPECT_EQ(SecurityText(HKEY_LOCAL_MACHINE, kBase + u"\\Locked"), kReadOnlyText);
  EXPECT_EQ(Narrow(Snapshot(kBase)), Narrow(before));
}

TEST_F(CleanPassTest, StopsAndEmptyCapturesTouchTheFileAsTheyShould) {
  MakeFixture();
  CRecordingNotifier notifier;
  CRegistryFixer fixer(&notifier, m_stop.Get());
  // Nothing to save: an older file goes.
  ASSERT_EQ(fixer.SaveRollback(FixtureAdvice(), m_file), 0);
  ASSERT_NE(GetFileAttributesW(m_file.c_str()), INVALID_FILE_ATTRIBUTES);
  CRegCleanerAdvice nothing;
  nothing.lists[kFonts].push_back(CleanedIssue(kBase, 0));
  EXPECT_EQ(fixer.SaveRollback(nothing, m_file), 0);
  EXPECT_EQ(GetFileAttributesW(m_file.c_str()), INVALID_FILE_ATTRIBUTES);
  // A value that vanished since the analysis fails the save; no file.
  CRegCleanerAdvice vanished;
  vanished.lists[kStartup].push_back(CleanedIssue(kBase + u"\\Values", kDeleteValues, {}, {u"keep", u"absent"}));
  EXPECT_EQ(fixer.SaveRollback(vanished, m_file), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(m_file.c_str()), INVALID_FILE_ATTRIBUTES);
  // So does a key that refuses the administrators reading it: it could
  // not be given back, so the clean that would delete it is skipped.
  CreateWithSecurity(kBase + u"\\Tree\\Unreadable", kLockedText);
  EXPECT_EQ(fixer.SaveRollback(FixtureAdvice(), m_file), static_cast<LONG>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(GetFileAttributesW(m_file.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(SecurityText(HKEY_LOCAL_MACHINE, kBase + u"\\Tree\\Unreadable"), kLockedText);
  KeySecurity taken;
  ASSERT_EQ(TakeKeyOwnership(HKEY_LOCAL_MACHINE, kBase + u"\\Tree\\Unreadable", taken), 0u);
  ASSERT_EQ(win::registry::DeleteTree(HKEY_LOCAL_MACHINE, kBase + u"\\Tree\\Unreadable"), 0);

  // A stop: the save leaves the file alone, the clean applies nothing, the
  // roll back reads but applies nothing.
  ASSERT_EQ(fixer.SaveRollback(FixtureAdvice(), m_file), 0);
  const std::u16string before = Snapshot(kBase);
  SetEvent(m_stop.Get());
  notifier.codes.clear();
  EXPECT_EQ(fixer.SaveRollback(nothing, m_file), 0);
  EXPECT_NE(GetFileAttributesW(m_file.c_str()), INVALID_FILE_ATTRIBUTES);
  CRegCleanerAdvice results;
  EXPECT_EQ(fixer.Clean(FixtureAdvice(), results), 0);
  EXPECT_EQ(results, CRegCleanerAdvice());
  EXPECT_EQ(fixer.RollBack(m_file), 0);
  EXPECT_EQ(notifier.codes, (std::vector<std::int32_t>{3000, 4000}));
  EXPECT_EQ(Snapshot(kBase), before);
}

TEST_F(CleanPassTest, ARollbackFileThatIsNotTheAdministratorsOwnIsNotApplied) {
  MakeFixture();
  CRecordingNotifier notifier;
  CRegistryFixer fixer(&notifier, m_stop.Get());
  ASSERT_EQ(fixer.SaveRollback(FixtureAdvice(), m_file), 0);
  const std::filesystem::path host = Host(m_file);
  RollbackList list;
  // Another account's file.
  ASSERT_EQ(::chown(host.c_str(), 65534, 65534), 0);
  EXPECT_EQ(list.ReadFromFile(m_file), static_cast<LONG>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(fixer.RollBack(m_file), static_cast<LONG>(ERROR_ACCESS_DENIED));
  ASSERT_EQ(::chown(host.c_str(), 0, 0), 0);
  // One that others may write.
  ASSERT_EQ(::chmod(host.c_str(), 0666), 0);
  EXPECT_EQ(list.ReadFromFile(m_file), static_cast<LONG>(ERROR_ACCESS_DENIED));
  ASSERT_EQ(::chmod(host.c_str(), 0644), 0);
  // A link to a good file.
  const std::filesystem::path link = host.parent_path() / "link.bin";
  std::filesystem::create_symlink(host, link);
  EXPECT_EQ(list.ReadFromFile(m_folder + u"\\link.bin"), static_cast<LONG>(ERROR_ACCESS_DENIED));
  ASSERT_EQ(list.ReadFromFile(m_file), 0);
  EXPECT_FALSE(list.records.empty());
  // Saving through a planted link replaces the link, never its target.
  std::filesystem::remove(host);
  {
    std::ofstream target(host.parent_path() / "target");
    target << "keep";
  }
  std::filesystem::create_symlink(host.parent_path() / "target", host);
  ASSERT_EQ(fixer.SaveRollback(FixtureAdvice(), m_file), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(host));
  std::ifstream target(host.parent_path() / "target");
  std::string kept;
  target >> kept;
  EXPECT_EQ(kept, "keep");
  // The folder it lies in is made writable by its owner alone.
  struct stat st {};
  ASSERT_EQ(::stat(host.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 022, 0u);
}

// The file's byte form, read back, and damaged forms that must fail.
TEST(RollbackFileForm, RoundTripsAndRefusesEveryDamagedForm) {
  RollbackList list;
  RollbackRecord record;
  record.root = 4;
  record.key_path = u"S-1-5-21-1\\Software\\\u00E9";
  record.names_to_delete = {u"a", u""};
  record.values = {{u"", REG_SZ, {'x', 0, 0, 0}}, {u"bin", REG_BINARY, {}}};
  record.security = u"O:BAG:SYD:(A;;GA;;;BA)";
  list.records = {record, RollbackRecord{}};
  std::vector<BYTE> file;
  ASSERT_TRUE(list.Serialize(file));
  EXPECT_EQ(file.size(), 8 + list.SerializedSize());
  RollbackList parsed;
  ASSERT_TRUE(parsed.Parse(file.data() + 8, file.data() + file.size()));
  EXPECT_EQ(parsed.records, list.records);

  struct Case {
    const char* what;
    std::vector<BYTE> body;
  };
  const std::vector<BYTE> huge_count = {0xFF, 0xFF, 0xFF, 0xFF};
  std::vector<BYTE> long_text = {1, 0, 0, 0, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  const Case cases[] = {
      {"no record count", {}},
      {"a count far beyond the bytes", huge_count},
      {"a text longer than what remains", long_text},
      {"cut inside the last record", std::vector<BYTE>(file.begin() + 8, file.end() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(parsed.Parse(c.body.data(), c.body.data() + c.body.size()));
  }
  // Bytes after the last record are ignored.
  std::vector<BYTE> extra(file.begin() + 8, file.end());
  extra.push_back(7);
  EXPECT_TRUE(parsed.Parse(extra.data(), extra.data() + extra.size()));
}

TEST_F(CleanPassTest, FilesThatAreNoRollbackFilesFailWithoutApplyingAnything) {
  const std::filesystem::path host = Host(m_file);
  RollbackList list;
  EXPECT_EQ(list.ReadFromFile(m_file), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  const std::vector<std::string> files = {
      std::string("\xEA\x6F\xB1", 3),                                 // shorter than the signature
      std::string("\xEA\x6F\xB1\x0B\x04\0\0\0\0\0\0\0", 12),          // another signature
      std::string("\xEA\x6F\xB1\x0A\0\0\0\0", 8),                     // body length 0
      std::string("\xEA\x6F\xB1\x0A\x10\0\0\0\0\0\0\0", 12),          // ends before its body
      std::string("\xEA\x6F\xB1\x0A\xFF\xFF\xFF\xFF\x01\0\0\0", 12),  // 4 GiB announced
  };
  for (const std::string& bytes : files) {
    {
      std::ofstream out(host, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    EXPECT_EQ(list.ReadFromFile(m_file), E_FAIL);
    EXPECT_TRUE(list.records.empty());
  }
}

TEST(CategoryScope, KeepsOnlyIssuesTheAnalysisCouldHaveGiven) {
  struct Case {
    std::size_t category;
    DWORD root;
    std::u16string key;
    DWORD flags;
    std::vector<std::u16string> subkeys;
    bool kept;
  };
  const Case cases[] = {
      {kComActiveX, 3, u"SOFTWARE\\Classes\\CLSID\\{x}", 2, {u"InprocServer32"}, true},
      {kComActiveX, 3, u"software\\classes\\wow6432node\\appid\\{x}", 1, {}, true},
      {kComActiveX, 3, u"SOFTWARE\\Classes\\CLSID", 1, {}, false},
      {kComActiveX, 2, u"SOFTWARE\\Classes\\CLSID\\{x}", 1, {}, false},
      {kComActiveX, 3, u"SOFTWARE\\Classes\\CLSID\\{x}", 2, {u""}, false},
      {kComActiveX, 3, u"SOFTWARE\\Classes\\CLSID\\{x}", 2, {u"a\\\\b"}, false},
      {kStartup, 3, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 4, {}, true},
      {kStartup, 4, u"S-1-5-21-1\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 4, {}, true},
      {kStartup, 3, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 1, {}, false},
      {kStartup, 3, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 4, {}, false},
      {kStartup, 3, u"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 4, {}, false},
      {kFileExtensions, 3, u"SOFTWARE\\Classes\\.abc", 1, {}, true},
      {kFileExtensions, 3, u"SOFTWARE\\Classes\\CLSID", 1, {}, false},
      {kFileExtensions, 3, u"SOFTWARE\\Classes\\Applications\\x.exe", 2, {u"DefaultIcon"}, true},
      {kFileExtensions,
       4,
       u"S-1-5-21-1\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.abc\\OpenWithList",
       8,
       {},
       true},
      {kSharedFolders, 3, u"SYSTEM\\CurrentControlSet\\Services\\lanmanserver\\Shares", 4, {}, true},
      {kMruList, 3, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU", 8, {}, false},
      {kMruList, 4, u"S-1-5-18\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU", 8, {}, true},
      {kHelpFiles, 3, u"SOFTWARE\\Microsoft\\Windows\\Help", 4, {}, true},
      {kFonts, 3, u"SOFTWARE\\Microsoft\\Windows\\Help", 4, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.key));
    CRegCleanerAdvice advice;
    RegistryIssue issue = CleanedIssue(c.key, c.flags, c.subkeys);
    issue.root = c.root;
    advice.lists[c.category].push_back(issue);
    EXPECT_EQ(KeepIssuesInCategoryScope(advice), c.kept ? 0u : 1u);
    EXPECT_EQ(advice.lists[c.category].size(), c.kept ? 1u : 0u);
  }
}

}  // namespace
