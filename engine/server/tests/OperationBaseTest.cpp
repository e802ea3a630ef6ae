// The operation base: the exclusion list from a drive's excluded names
// (folders expanded to every path below, links not followed) and from the
// machine's unmovable-files list, and the stop event.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/server/OperationBase.h"
#include "tests/support/include/TestMachine.h"
#include "win/fs.h"
#include "win/registry.h"

namespace {

class CRecordingVolume : public IOperationVolume {
 public:
  std::vector<std::u16string> excluded;
  DWORD Open(const OperationVolumeParameters&) override { return 0; }
  void Close() override {}
  std::u16string VolumeGuid() const override { return u"\\\\?\\Volume{c0c0c0c0-0000-0000-0000-000000000000}\\"; }
  std::u16string DisplayName() const override { return u"C:\\"; }
  std::u16string MountPoint() const override { return u"C:\\"; }
  ULONGLONG TotalClusters() const override { return 1000; }
  void PrepareLayoutList() override {}
  void AddExclusion(const std::u16string& path) override { excluded.push_back(path); }
  void InitMap(const std::u16string&, ULONGLONG, DWORD) override {}
};

class CRecordingRelay : public IOperationProgress {
 public:
  int cleared = 0;
  void ReportProgressText(const std::u16string&, LONG, const std::u16string&) override {}
  void ClearCurrentVolume() override { ++cleared; }
};

class CTestOperation : public COperationBase {
 public:
  CTestOperation(IOperationVolume& volume, IOperationProgress& relay) : COperationBase(volume, relay) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

std::filesystem::path Host(const std::u16string& windows_path) {
  std::filesystem::path host;
  EXPECT_EQ(win::fs::HostPathOf(windows_path, &host), 0u);
  return host;
}

void Touch(const std::filesystem::path& file) { std::ofstream(file) << "x"; }

VARIANT NameArray(const std::vector<std::u16string>& names) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_BSTR;
  v.parray = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(names.size()));
  for (LONG i = 0; i < static_cast<LONG>(names.size()); ++i) {
    BSTR name = SysAllocStringLen(names[i].data(), static_cast<UINT>(names[i].size()));
    SafeArrayPutElement(v.parray, &i, name);
    SysFreeString(name);
  }
  return v;
}

TEST(OperationBaseTest, ExcludedFoldersCoverEveryPathBelowAndLinksEndTheWalk) {
  const std::filesystem::path root = Host(u"C:\\");
  std::filesystem::create_directories(root / "Excl" / "sub");
  std::filesystem::create_directories(root / "Elsewhere" / "deep");
  Touch(root / "Excl" / "a.txt");
  Touch(root / "Excl" / "sub" / "b.txt");
  Touch(root / "Elsewhere" / "deep" / "c.txt");
  // A loop back to the excluded folder, and a link out of it.
  std::filesystem::create_directory_symlink(root / "Excl", root / "Excl" / "sub" / "loop");
  std::filesystem::create_directory_symlink(root / "Elsewhere", root / "Excl" / "out");
  // The unmovable-files list: one entry of this volume in another letter
  // case, one of another volume, one that does not exist.
  std::filesystem::create_directories(root / "Unm");
  Touch(root / "Unm" / "f.sys");
  const std::u16string key = u"System\\CurrentControlSet\\Control\\Session Manager\\KvUnmovableFiles";
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"1", u"c:\\unm\\F.SYS"), 0);
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"2", u"D:\\pagefile.sys"), 0);
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"3", u"C:\\nothere.sys"), 0);

  CRecordingVolume volume;
  CRecordingRelay relay;
  CTestOperation operation(volume, relay);
  VARIANT names = NameArray({u"C:\\Excl", u"C:\\missing.txt"});
  ASSERT_EQ(operation.LoadExclusionList(names), S_OK);
  VariantClear(&names);

  std::vector<std::u16string> got = volume.excluded;
  std::sort(got.begin() + 1, got.end() - 2);  // the walk's order is the file system's
  const std::vector<std::u16string> expected = {
      u"C:\\Excl",        u"C:\\Excl\\a.txt",      u"C:\\Excl\\out",
      u"C:\\Excl\\sub",   u"C:\\Excl\\sub\\b.txt", u"C:\\Excl\\sub\\loop",
      u"C:\\missing.txt", u"c:\\unm\\F.SYS",
  };
  EXPECT_EQ(got, expected);

  // Not an array of names: refused, nothing added.
  volume.excluded.clear();
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  EXPECT_EQ(operation.LoadExclusionList(number), E_INVALIDARG);
  EXPECT_TRUE(volume.excluded.empty());
}

TEST(OperationBaseTest, AStopBeforeStartStaysUntilReset) {
  CRecordingVolume volume;
  CRecordingRelay relay;
  CTestOperation operation(volume, relay);
  EXPECT_FALSE(operation.IsStopRequested());
  EXPECT_EQ(operation.Stop(), S_OK);
  EXPECT_TRUE(operation.IsStopRequested());
  EXPECT_TRUE(operation.IsStopRequested());
  operation.Reset();
  EXPECT_FALSE(operation.IsStopRequested());
  EXPECT_EQ(relay.cleared, 1);
  EXPECT_EQ(operation.LayoutMode(), KvSystemFilesOnlyManage);
  EXPECT_EQ(operation.Prepare(nullptr, 3600), E_POINTER);
}

}  // namespace
