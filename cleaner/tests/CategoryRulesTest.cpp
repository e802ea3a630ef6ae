// The File Extensions rules and the rules of the seven other categories on a
// machine filled from a .reg fixture (RulesMachine.reg) with a user hive (NetworkService's, judged like any user's):
// a full analysis gives each category's issues in the rules' order, the
// clean of that advice removes exactly them, and a roll back gives the
// registry back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cleaner/RegistryAccess.h"
#include "cleaner/RegistryAnalyzer.h"
#include "cleaner/RegistryFixer.h"
#include "tests/support/include/BuildTree.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/regfile.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

namespace fs = std::filesystem;

const std::u16string kSid = u"S-1-5-20";
const std::u16string kWindows = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
const std::u16string kWindows32 = u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion";
const std::u16string kShares = u"SYSTEM\\CurrentControlSet\\Services\\lanmanserver\\Shares";

class CSilentNotifier : public INotifier {
 public:
  void Notify(std::int32_t, std::int32_t, const std::u16string&) override {}
};

fs::path RulesPrefix() { return fs::path(std::getenv("CALVORIX_PREFIX")); }

void TouchRuleFile(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

struct Expected {
  DWORD root;
  std::u16string key;
  DWORD flags;
  std::vector<std::u16string> subkeys;
  std::vector<std::u16string> values;
  NewValueList::List new_values;
};

// An issue without its account, value names sorted (their order is the
// registry's enumeration order).
Expected Simplified(const RegistryIssue& issue) {
  Expected e{issue.root,
             issue.key_path,
             issue.actions.flags,
             issue.actions.subkey_names,
             issue.actions.value_names,
             issue.actions.new_values};
  std::sort(e.values.begin(), e.values.end());
  return e;
}

std::string Describe(const std::vector<Expected>& list) {
  std::string out;
  for (const Expected& e : list) {
    out += std::to_string(e.root) + " " + win::ToUtf8(e.key) + " flags " + std::to_string(e.flags) + " [";
    for (const auto& s : e.subkeys) out += win::ToUtf8(s) + ";";
    out += "] [";
    for (const auto& s : e.values) out += win::ToUtf8(s) + ";";
    out += "] [";
    for (const auto& [n, v] : e.new_values) out += win::ToUtf8(n) + "=" + win::ToUtf8(v) + ";";
    out += "]\n";
  }
  return out;
}

std::u16string Export(HKEY root, const std::u16string& path) {
  std::u16string text;
  if (win::registry::ExportRegText(root, path, &text) != 0) return u"<missing>";
  return text;
}

// An export with each key's value entries sorted: the registry lists a key's
// values in the order they were written, so a value that a roll back writes
// again comes last in its key.
std::string SortedValues(const std::u16string& export_text) {
  std::string text = win::ToUtf8(export_text), out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string section = text.substr(start, end - start);
    std::vector<std::string> entries;
    std::size_t line_start = 0;
    while (line_start < section.size()) {
      std::size_t line_end = section.find("\r\n", line_start);
      if (line_end == std::string::npos) line_end = section.size();
      const std::string line = section.substr(line_start, line_end - line_start);
      if (line.rfind("  ", 0) == 0 && !entries.empty())
        entries.back() += "\n" + line;  // a wrapped value goes on
      else
        entries.push_back(line);
      line_start = line_end + 2;
    }
    if (entries.size() > 1) std::sort(entries.begin() + 1, entries.end());
    for (const std::string& entry : entries) out += entry + "\n";
    out += "\n";
    start = end + 4;
  }
  return out;
}

class CategoryRulesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string message;
    ASSERT_EQ(
        win::registry::ImportRegFile(fs::path(SourceFile("cleaner/tests/fixtures")) / "RulesMachine.reg", &message), 0)
        << message;
    const fs::path c = RulesPrefix() / "drive_c";
    for (const char* file : {"Program Files/App/app.exe", "Windows/System32/shared.dll", "Windows/Fonts/good.ttf",
                             "Windows/Help/good.hlp", "Windows/Help/noslash.hlp", "Shares/file.txt"})
      TouchRuleFile(c / file);
    fs::create_directories(c / "Shares/Public");
  }
  void SetUp() override { m_stop.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

  win::UniqueHandle m_stop;
};

TEST_F(CategoryRulesTest, EachCategoryFindsItsIssuesInOrderAndTheCleanRemovesExactlyThem) {
  CSilentNotifier notifier;
  CRegistryAnalyzer analyzer(&notifier, m_stop.Get());
  CRegCleanerAdvice advice;
  ASSERT_EQ(analyzer.Analyze(0x1FE, advice), 0);

  const std::u16string user = kSid + u"\\";
  const std::vector<Expected> expected[kCategoryCount] = {
      {},
      // Startup: the users' Run keys, then the machine's, native view first.
      {{4, user + kWindows + u"\\Run", 4, {}, {u"UserGone"}, {}},
       {3, kWindows + u"\\Run", 4, {}, {u"Gone"}, {}},
       {3, kWindows32 + u"\\Run", 4, {}, {u"Gone32"}, {}}},
      {{3, kWindows + u"\\SharedDLLs", 4, {}, {u"C:\\Gone\\missing.dll"}, {}}},
      {{3, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", 4, {}, {u"Gone (TrueType)"}, {}}},
      {{3, kWindows + u"\\App Paths", 2, {u"gone.exe"}, {}, {}}},
      // File Extensions: extensions, ProgIDs, applications, users' lists.
      {{3, u"SOFTWARE\\Classes\\.orphan", 1, {}, {}, {}},
       {3, u"SOFTWARE\\Classes\\BadFile", 2, {u"DefaultIcon", u"shell\\open\\command"}, {}, {}},
       {3, u"SOFTWARE\\Classes\\Applications\\gone.exe", 2, {u"shell\\open\\command"}, {}, {}},
       {4,
        user + kWindows + u"\\Explorer\\FileExts\\.txt\\OpenWithList",
        8,
        {},
        {},
        {{u"a", u"app.exe"}, {u"b", u"gone.exe"}, {u"MRUList", u"ab"}}}},
      {{3, kShares, 4, {}, {u"File", u"Gone"}, {}}},
      // Help Files: a folder without its closing backslash is the same folder.
      {{3, u"SOFTWARE\\Microsoft\\Windows\\Help", 4, {}, {u"gone.hlp"}, {}},
       {3, u"SOFTWARE\\Microsoft\\Windows\\HTML Help", 4, {}, {u"gone.chm"}, {}}},
      {{4, user + kWindows + u"\\Explorer\\RunMRU", 8, {}, {}, {{u"a", u"app\\1"}, {u"MRUList", u"a"}}}},
  };
  for (std::size_t i = 1; i < kCategoryCount; ++i) {
    SCOPED_TRACE(i);
    std::vector<Expected> found;
    for (const RegistryIssue& issue : advice.lists[i]) found.push_back(Simplified(issue));
    EXPECT_EQ(Describe(found), Describe(expected[i]));
  }
  EXPECT_TRUE(advice.lists[kComActiveX].empty());

  // Cleaned with a rollback file, then rolled back.
  const std::u16string software = Export(HKEY_LOCAL_MACHINE, u"SOFTWARE");
  const std::u16string shares = Export(HKEY_LOCAL_MACHINE, kShares);
  const std::u16string hive = Export(HKEY_USERS, kSid);
  const std::u16string classes = Export(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes");
  const std::u16string explorer = Export(HKEY_USERS, kSid + u"\\" + kWindows + u"\\Explorer");
  CRegistryFixer fixer(&notifier, m_stop.Get());
  CreateDirectoryW(u"C:\\ProgramData", nullptr);
  const std::u16string file = u"C:\\ProgramData\\rules_rollback.bin";
  ASSERT_EQ(fixer.SaveRollback(advice, file), 0);
  CRegCleanerAdvice results;
  ASSERT_EQ(fixer.Clean(advice, results), 0);
  EXPECT_EQ(results, advice);

  std::u16string text;
  EXPECT_NE(win::registry::GetString(HKEY_LOCAL_MACHINE, kWindows + u"\\Run", u"Gone", &text), 0);
  EXPECT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, kWindows + u"\\Run", u"Good", &text), 0);
  EXPECT_FALSE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kWindows + u"\\App Paths\\gone.exe"));
  EXPECT_TRUE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kWindows + u"\\App Paths\\nodefault.exe"));
  EXPECT_FALSE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.orphan"));
  EXPECT_FALSE(win::registry::KeyExists(HKEY_LOCAL_MACHINE,
                                        u"SOFTWARE\\Classes\\BadFile\\shell\\open"
                                        u"\\command"));
  EXPECT_TRUE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\BadFile\\shell\\open"));
  EXPECT_TRUE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\BadFile\\shell\\edit\\command"));
  EXPECT_EQ(win::registry::GetString(HKEY_USERS, kSid + u"\\" + kWindows + u"\\Explorer\\RunMRU", u"MRUList", &text),
            0);
  EXPECT_EQ(text, u"a");
  EXPECT_NE(win::registry::GetString(HKEY_USERS, kSid + u"\\" + kWindows + u"\\Explorer\\RunMRU", u"b", &text), 0);
  EXPECT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\Help", u"noslash.hlp", &text),
            0);

  // Every key, value, type and datum is back; keys re-created whole and
  // rewritten lists are back byte for byte, values deleted from a key come
  // back at its end.
  ASSERT_EQ(fixer.RollBack(file), 0);
  EXPECT_EQ(SortedValues(Export(HKEY_LOCAL_MACHINE, u"SOFTWARE")), SortedValues(software));
  EXPECT_EQ(SortedValues(Export(HKEY_LOCAL_MACHINE, kShares)), SortedValues(shares));
  EXPECT_EQ(SortedValues(Export(HKEY_USERS, kSid)), SortedValues(hive));
  EXPECT_EQ(win::ToUtf8(Export(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes")), win::ToUtf8(classes));
  EXPECT_EQ(win::ToUtf8(Export(HKEY_USERS, kSid + u"\\" + kWindows + u"\\Explorer")), win::ToUtf8(explorer));
}

}  // namespace
