// Names, opens and exclusions of the model's records on real images: full
// paths and streams through the record names, opens through the support
// driver, exclusion by record number on NTFS and by name on FAT, and the
// model's file lists.
#include "engine/volume/ntfs/tests/NtfsTestImage.h"
#include "engine/volume/tests/VolumeTestSupport.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/strings.h"

using namespace volumetest;

namespace {

// A layout list of fixed names.
class CFixedLayout : public ILayoutList {
 public:
  // The names stay in the order given, which the file list test relies on.
  explicit CFixedLayout(std::vector<std::u16string> names) : m_names(std::move(names)) {}
  // Nothing is read here. The names come from the constructor, and 1 is returned whatever path is
  // passed.
  int Load(const std::u16string&, std::uint32_t) override { return 1; }
  void Reset() override {}
  // Compares whole paths without regard to case, so an entry must carry its drive and folders to
  // match.
  bool ContainsName(const std::u16string& path) const override {
    for (const auto& name : m_names) {
      if (_wcsicmp(name.c_str(), path.c_str()) == 0) return true;
    }
    return false;
  }
  // No record number ever matches, so this list can recognize a file only by its path.
  bool ContainsRecord(std::uint32_t) const override { return false; }
  const std::vector<std::u16string>& GetNames() const override { return m_names; }

 private:
  std::vector<std::u16string> m_names;
};

// Takes the attribute type as well as the record number, because one NTFS record can own several
// attributes. Returns the first match in list order, or nullptr. Streams of one file share both
// values, so they can't be told apart here.
const CFileOb* FindRecord(CVolume& volume, std::uint32_t record, std::uint32_t type) {
  for (std::uint32_t i = 0; i < volume.GetFiles().GetCount(); ++i) {
    const CFileOb* file = volume.GetFiles().GetAt(i);
    if (file->GetRecordNumber() == record && file->GetAttribute().TypeCode == type) return file;
  }
  return nullptr;
}

}  // namespace

class VolumeNamesTest : public VolumeImageTest {};

TEST_F(VolumeNamesTest, NtfsRecordsAreNamedAndOpenedThroughTheDriver) {
  const auto rich = ntfstest::BuildRichImage(Dir() / "rich.img", 4096);
  Attach('D', rich.path);
  CVolume volume(m_map, m_statistics);
  ASSERT_EQ(OpenModel(volume, 'D'), 0u);
  // Excluded by path; one of them cannot be opened by anybody else now, so
  // its identity comes from its folder's entry.
  HANDLE held = CreateFileW(u"D:\\frag1", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Added while the handle above, opened with share mode 0, still blocks other opens of the file.
  volume.AddExcludedName(u"D:\\frag1");
  volume.AddExcludedName(u"D:\\sub");
  CloseHandle(held);
  // Passing true fills the model's file list, which the lookups below search.
  ASSERT_EQ(volume.StartRegionLoading(true, nullptr, nullptr), 1);

  // 0x80 is the unnamed or named data attribute of a file; folders are looked up by 0xA0, their
  // index allocation.
  const CFileOb* frag1 = FindRecord(volume, rich.records.at("frag1"), 0x80);
  ASSERT_NE(frag1, nullptr);
  EXPECT_EQ(frag1->GetKind(), static_cast<std::uint32_t>(kKindExcluded));
  // An excluded file keeps its record in the model but counts no clusters.
  EXPECT_EQ(frag1->GetAllocatedClusters(), 0u);
  EXPECT_FALSE(volume.IsFileMovable(*frag1));
  const CFileOb* sub = FindRecord(volume, rich.records.at("sub"), 0xA0);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->GetKind(), static_cast<std::uint32_t>(kKindExcluded));

  const HANDLE handle = volume.GetVolumeHandle();
  const VolumeInfoRecord* info = volume.GetNtfsVolumeData();
  std::u16string text;
  const CFileOb* frag0 = FindRecord(volume, rich.records.at("frag0"), 0x80);
  ASSERT_NE(frag0, nullptr);
  frag0->GetFullPath(u"D:\\", handle, info, text);
  EXPECT_EQ(text, u"D:\\frag0");
  frag0->QueryName(handle, info, text);
  EXPECT_EQ(text, u"frag0");
  // Record 5 is the NTFS root folder, the parent of everything directly under D:\.
  EXPECT_EQ(frag0->QueryParentRecord(handle, info), 5u);
  const CFileOb* root = FindRecord(volume, 5, 0xA0);
  ASSERT_NE(root, nullptr);
  root->GetFullPath(u"D:\\", handle, info, text);
  // The root's path is the bare prefix, with no name or second backslash added.
  EXPECT_EQ(text, u"D:\\");
  const CFileOb* packed = FindRecord(volume, rich.records.at("zdir\\packed"), 0x80);
  ASSERT_NE(packed, nullptr);
  packed->GetFullPath(u"D:\\", handle, info, text);
  EXPECT_EQ(text, u"D:\\zdir\\packed");
  EXPECT_TRUE(packed->IsCompressed());

  // A named stream: its own record, opened as the stream of its file.
  const CFileOb* beta = nullptr;
  // Searched by stream name because the file's other data attributes would have the same record
  // number and type. Records may lack a name node, hence the null check before Name().
  for (std::uint32_t i = 0; i < volume.GetFiles().GetCount(); ++i) {
    const CFileOb* file = volume.GetFiles().GetAt(i);
    if (file->GetRecordNumber() == rich.records.at("streams") && file->GetNameNode() != nullptr &&
        std::u16string(file->GetNameNode()->Name()) == u"beta") {
      beta = file;
    }
  }
  ASSERT_NE(beta, nullptr);
  beta->GetFullPath(u"D:\\", handle, info, text);
  EXPECT_EQ(text, u"D:\\streams:beta");
  {
    // The inner block ends the life of this object before the volume is closed.
    CLocalScopeFileOpen opened(*beta, volume.GetDriverHandle(), handle, u"D:\\", info);
    ASSERT_NE(opened.GetHandle(), INVALID_HANDLE_VALUE) << GetLastError();
    BY_HANDLE_FILE_INFORMATION about{};
    EXPECT_TRUE(GetFileInformationByHandle(opened.GetHandle(), &about));
  }
  volume.Close();
}

TEST_F(VolumeNamesTest, FatExclusionsAndFileLists) {
  // 4 sectors of 512 bytes, matching the sectors per cluster passed to MakeFatImage, so the sizes
  // below are whole clusters.
  const std::size_t cluster = 2048;
  MakeFatImage(Dir() / "f.img", 16, 20, 4,
               {{"::/keep.bin", 150 * cluster},
                {"::/boot.bin", 2 * cluster},
                {"::/skip.bin", 3 * cluster},
                {"::/small.bin", cluster},
                {"::/empty.bin", 0}},
               {}, {});
  Attach('E', Dir() / "f.img");
  // Listed with small.bin ahead of boot.bin, the reverse of their creation order, so the order
  // checked at the end can only come from this list.
  CFixedLayout layout({u"E:\\small.bin", u"E:\\boot.bin"});
  CVolume volume(m_map, m_statistics);
  // The volume is given the address of the list, which is declared first and so outlives it. It is
  // set before the scan, which assigns the boot kind.
  volume.SetLayoutList(&layout);
  ASSERT_EQ(OpenModel(volume, 'E'), 0u);
  // Written in another case than the file on the image, to show that exclusion by name ignores
  // case.
  volume.AddExcludedName(u"e:\\SKIP.BIN");
  ASSERT_EQ(volume.StartRegionLoading(true, nullptr, nullptr), 1);

  std::map<std::u16string, const CFileOb*> byName;
  for (std::uint32_t i = 0; i < volume.GetFiles().GetCount(); ++i) {
    const CFileOb* file = volume.GetFiles().GetAt(i);
    std::u16string path;
    path = file->GetNameNode()->BuildPath();
    // Keyed by full path; the at() calls below throw, and so fail the test, if the scan missed a
    // file.
    byName[path] = file;
  }
  const CFileOb* skip = byName.at(u"E:\\skip.bin");
  EXPECT_EQ(skip->GetKind(), static_cast<std::uint32_t>(kKindExcluded));
  EXPECT_TRUE(skip->IsUnmovable());
  EXPECT_EQ(skip->GetAllocatedClusters(), 0u);
  EXPECT_EQ(byName.at(u"E:\\boot.bin")->GetKind(), static_cast<std::uint32_t>(kKindBoot));
  EXPECT_EQ(byName.at(u"E:\\keep.bin")->GetAllocatedClusters(), 150u);

  CVarLenArray<CFileOb*> all;
  // With all bits set, the filter lets every kind through, so the count must equal that of the
  // whole model.
  volume.CollectFiles(0xFFFFFFFFu, all, nullptr);
  EXPECT_EQ(all.GetCount(), volume.GetFiles().GetCount());
  CVarLenArray<CFileOb*> recent;
  // small.bin and boot.bin have the boot kind through the layout list, so of the five files only
  // keep.bin is left.
  volume.CollectFiles(kKindRecentlyModified, recent, CompareBySizeClassAndLcn);
  // Neither the excluded nor the empty file; the big one first.
  ASSERT_EQ(recent.GetCount(), 1u);
  EXPECT_EQ(*recent.GetAt(0), byName.at(u"E:\\keep.bin"));

  CVarLenArray<CFileOb*> boot;
  volume.CollectFiles(kKindBoot, boot, nullptr);
  // Both names of the layout list, and no other file.
  ASSERT_EQ(boot.GetCount(), 2u);
  CVarLenArray<CFileOb*> listed;
  volume.CollectFiles(0xFFFFFFFFu, listed, nullptr);
  // Reorders the collected files so that those in the layout list come first, in the list's own
  // order.
  volume.ResolveFileNames(listed);
  EXPECT_EQ(*listed.GetAt(0), byName.at(u"E:\\small.bin"));
  EXPECT_EQ(*listed.GetAt(1), byName.at(u"E:\\boot.bin"));
  volume.Close();
}
