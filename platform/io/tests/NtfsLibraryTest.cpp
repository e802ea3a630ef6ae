// libntfs-3g comes with the first NTFS volume a process mounts, not with the
// platform, so the programs that open no NTFS image (the main program among
// them) never map it. This program links the platform's I/O and not the
// library: the other I/O tests link it for their image helpers.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/include/TestSupport.h"
#include "win/fs.h"

namespace {

// Whether libntfs-3g is mapped into this process.
bool NtfsLibraryMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("libntfs-3g") != std::string::npos) return true;
  return false;
}

int Shell(const std::string& command) { return RunProgram("/bin/sh", {"-c", command}); }

// The file system a drive's root answers with, empty when it answers none.
std::u16string FileSystemOf(const char16_t* root) {
  WCHAR name[32] = {};
  if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, name, 32)) return {};
  return name;
}

TEST(NtfsLibraryTest, TheLibraryIsMappedByTheFirstNtfsMountAndNotBefore) {
  TestPrefix prefix("ntfslib", "prefix");
  const std::string fat = (prefix.root() / "d.img").string(), ntfs = (prefix.root() / "e.img").string();
  ASSERT_EQ(Shell("mkfs.fat -C '" + fat + "' 8192 -F 16 -s 1 >/dev/null"), 0);
  ASSERT_EQ(Shell("truncate -s 8M '" + ntfs + "' && mkntfs -F -Q -c 4096 '" + ntfs + "' >/dev/null 2>&1"), 0);
  ASSERT_EQ(win::fs::AttachDrive('D', fat), ERROR_SUCCESS);
  ASSERT_EQ(win::fs::AttachDrive('E', ntfs), ERROR_SUCCESS);

  EXPECT_FALSE(NtfsLibraryMapped()) << "mapped at the program's start";
  // Another file system's volume does without it.
  EXPECT_EQ(FileSystemOf(u"D:\\"), u"FAT");
  EXPECT_FALSE(NtfsLibraryMapped()) << "mapped by a FAT mount";
  EXPECT_EQ(FileSystemOf(u"E:\\"), u"NTFS");
  EXPECT_TRUE(NtfsLibraryMapped());
}

}  // namespace
