// One table of wildcard cases, taken from the documented rules of the file
// system's expressions ('*', '?' and the DOS forms '<', '>', '"') and of how
// FindFirstFileW rewrites a Win32 pattern into them, asked of every entry
// point that matches names: FsRtlIsNameInExpression, the I/O manager's
// folder listing (NtQueryDirectoryFile with a mask, on a FAT image) and
// FindFirstFileW on a folder drive and on an image drive. Each must find
// exactly the names the rules give.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "platform/io/tests/VolumeImage.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/kernel.h"
#include "win/text.h"

namespace {

using Names = std::set<std::u16string>;

// The folder's names; matching ignores case, so they are listed upcased.
const Names kAll = {u"ABC", u"AC", u"AB", u"A.C", u"ABC.TXT", u"A.B.EXE", u"README", u"X.TXT.BAK"};

struct Case {
  const char16_t* pattern;     // as a Win32 caller writes it, or nullptr when none gives this expression
  const char16_t* expression;  // in the file system's form
  Names found;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {u"*", u"*", kAll},
      {u"*.*", u"*", kAll},
      // '?' is DOS_QM: one unit, or none only at a dot or at the end.
      {u"A?C", u"A>C", {u"ABC"}},
      {u"A??", u"A>>", {u"ABC", u"AC", u"AB"}},
      // The plain '?' of the file system takes any one unit, a dot too.
      {nullptr, u"A?C", {u"ABC", u"A.C"}},
      // "*." is DOS_STAR then DOS_DOT: names without an extension.
      {u"*.", u"<\"", {u"ABC", u"AC", u"AB", u"README"}},
      // DOS_STAR stops at the last dot only.
      {u"*.TXT", u"<.TXT", {u"ABC.TXT"}},
      {u"*.EXE", u"<.EXE", {u"A.B.EXE"}},
      {nullptr, u"*.TXT*", {u"ABC.TXT", u"X.TXT.BAK"}},
      // DOS_DOT: a dot, or nothing at the end.
      {u"A.*", u"A\"*", {u"A.C", u"A.B.EXE"}},
      {u"README.*", u"README\"*", {u"README"}},
      {u"*C", u"*C", {u"ABC", u"AC", u"A.C"}},
      {u"abc", u"ABC", {u"ABC"}},
      {u"NONE*", u"NONE*", {}},
  };
  return cases;
}

UNICODE_STRING Us(const std::u16string& text) {
  return {static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2), const_cast<PWSTR>(text.data())};
}

std::u16string Upper(std::u16string text) {
  std::u16string out(text.size(), u'\0');
  UNICODE_STRING from = Us(text), to{0, static_cast<USHORT>(out.size() * 2), out.data()};
  EXPECT_EQ(RtlUpcaseUnicodeString(&to, &from, FALSE), STATUS_SUCCESS);
  return out;
}

Names ByKernel(const std::u16string& expression) {
  Names found;
  UNICODE_STRING e = Us(expression);
  for (std::u16string name : kAll) {
    // Lower case on the name side: the call upcases it.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; });
    UNICODE_STRING n = Us(name);
    if (FsRtlIsNameInExpression(&e, &n, TRUE, nullptr)) found.insert(Upper(name));
  }
  return found;
}

Names ByListing(const std::u16string& folder, const std::u16string& expression) {
  Names found;
  UNICODE_STRING name = Us(folder);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  IO_STATUS_BLOCK status_block{};
  HANDLE handle = nullptr;
  EXPECT_EQ(NtCreateFile(&handle, GENERIC_READ | SYNCHRONIZE, &attributes, &status_block, nullptr, 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                         FILE_SYNCHRONOUS_IO_NONALERT | FILE_DIRECTORY_FILE, nullptr, 0),
            STATUS_SUCCESS);
  if (!handle) return found;
  std::u16string mask = expression;
  UNICODE_STRING mask_string = Us(mask);
  alignas(8) std::uint8_t entry[1024];
  for (BOOLEAN first = TRUE;; first = FALSE) {
    const NTSTATUS status =
        NtQueryDirectoryFile(handle, nullptr, nullptr, nullptr, &status_block, entry, sizeof entry,
                             FileIdBothDirectoryInformation, TRUE, first ? &mask_string : nullptr, first);
    if (status != STATUS_SUCCESS) {
      EXPECT_EQ(status, STATUS_NO_MORE_FILES);
      break;
    }
    const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(entry);
    std::u16string listed(info->FileName, info->FileNameLength / 2);
    if (listed != u"." && listed != u"..") found.insert(Upper(listed));
  }
  NtClose(handle);
  return found;
}

Names ByFindFirst(const std::u16string& folder, const std::u16string& pattern) {
  Names found;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + pattern).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    return found;
  }
  do {
    const std::u16string name(win::WideView(data.cFileName));
    if (name != u"." && name != u"..") found.insert(Upper(name));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return found;
}

class NameExpressionTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path& root = prefix_.root();
    prefix_.MapDriveC();
    std::filesystem::create_directories(prefix_.path() / "drive_c" / "w");
    const std::filesystem::path image = root / "w.img";
    ASSERT_EQ(iotest::Run("mkfs.fat -C " + iotest::Quote(image) + " 1024 >/dev/null").exit_code, 0);
    iotest::WriteHostFile(root / "one", {1});
    for (const std::u16string& name : kAll) {
      const std::string text = win::ToUtf8(name);
      iotest::WriteHostFile(prefix_.path() / "drive_c" / "w" / text, {1});
      ASSERT_EQ(iotest::Run("mcopy -i " + iotest::Quote(image) + " " + iotest::Quote(root / "one") +
                            " ::" + iotest::Quote(text))
                    .exit_code,
                0)
          << text;
    }
    std::filesystem::create_symlink(image, prefix_.path() / "dosdevices" / "w:");
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
  }

  TestPrefix prefix_{"wildcards", "prefix"};
};

TEST_F(NameExpressionTableTest, EveryEntryPointFindsWhatTheRulesGive) {
  for (const Case& c : Cases()) {
    const std::string label = win::ToUtf8(c.expression);
    EXPECT_EQ(ByKernel(c.expression), c.found) << "FsRtlIsNameInExpression " << label;
    EXPECT_EQ(ByListing(u"\\??\\W:\\", c.expression), c.found) << "NtQueryDirectoryFile " << label;
    if (!c.pattern) continue;
    const std::string pattern = win::ToUtf8(c.pattern);
    EXPECT_EQ(ByFindFirst(u"C:\\w\\", c.pattern), c.found) << "FindFirstFileW on a folder " << pattern;
    EXPECT_EQ(ByFindFirst(u"W:\\", c.pattern), c.found) << "FindFirstFileW on an image " << pattern;
  }
}

}  // namespace
