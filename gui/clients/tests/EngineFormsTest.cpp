// The engine client's own arithmetic and readers without an engine: map
// blocks of clusters and extents, the volume list's separators, and the
// unmovable-file list's refusal of short or overlong input.
#include <QTest>

#include "common/bytes/ByteWriter.h"
#include "gui/clients/Nq2EngineInterface.h"
#include "gui/clients/VolumeBlockMapper.h"
#include "gui/testsupport/TestMain.h"

namespace {

// Both ends are included and the blocks are added to the given set, so nested calls build separate
// runs: Range(0, 36, Range(3564, 3599)) holds the first 37 blocks and the last 36.
std::set<uint32_t> Range(uint32_t first, uint32_t last, std::set<uint32_t> more = {}) {
  for (uint32_t block = first; block <= last; ++block) more.insert(block);
  return more;
}

}  // namespace

class EngineFormsTest : public QObject {
  Q_OBJECT

 private slots:
  void extentsCoverTheBlocksOfTheirFirstAndLastCluster() {
    // An extent is a first cluster and a length, spread over 3600 blocks. With 1800 clusters each
    // spans two blocks, so cluster 10 starts at 20, and its end, 11 * 2 = 22, is counted too. With
    // 100 clusters, cluster 99 starts at 99 * 36 = 3564, and its end at 3600 is clamped to 3599.
    const struct {
      uint64_t clusters;
      std::vector<_ExtentInfo> extents;
      std::set<uint32_t> blocks;
    } cases[] = {
        {1800, {{10, 1}}, {20, 21, 22}},
        {7200, {{0, 2}}, {0, 1}},
        {7200, {{7199, 1}}, {3599}},                                // 3600 is past the end: clamped
        {100, {{0, 1}, {99, 1}}, Range(0, 36, Range(3564, 3599))},  // few clusters: each spans blocks
        {0, {{0, 5}}, {}},                                          // the size could not be read
    };
    for (const auto& c : cases) {
      std::set<uint32_t> blocks;
      VolumeBlockMapper(c.clusters, CNq2EngineInterface::kMapBlocks).AddExtents(c.extents, &blocks);
      QCOMPARE(blocks, c.blocks);
    }
    // 7199 * 3600 / 7200 is 3599.5, which is rounded down to the last valid block.
    QCOMPARE(VolumeBlockMapper(7200, 3600).BlockOf(7199), 3599u);
    QVERIFY(VolumeBlockMapper(0, 3600).IsEmpty());
  }

  void theVolumeListSkipsEmptyParts() {
    const struct {
      std::u16string text;
      std::list<std::u16string> parts;
    } cases[] = {
        {u"a|b||c|", {u"a", u"b", u"c"}},
        {u"|a", {u"a"}},
        {u"", {}},
        {u"||", {}},
        {u"\\\\?\\Volume{1}\\", {u"\\\\?\\Volume{1}\\"}},
    };
    for (const auto& c : cases) QCOMPARE(SplitVolumeList(c.text), c.parts);
  }

  void aShortMapIsRefusedAndALongerOneReadToItsBlocks() {
    const struct {
      size_t bytes;
      bool read;
    } cases[] = {{0, false}, {3599, false}, {3600, true}, {4000, true}};
    for (const auto& c : cases) {
      std::vector<BYTE> map(c.bytes);
      // The pattern shows whether bytes land in the right place: 3599 % 251 is 85, while its
      // neighbour before it holds 84.
      for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<BYTE>(i % 251);
      std::vector<uint32_t> blocks{1, 2};
      // The case of no bytes passes a null pointer, which must be refused like any other short
      // map.
      QCOMPARE(UnpackVolumeMap(map.empty() ? nullptr : map.data(), map.size(), 3600, &blocks), c.read);
      if (!c.read) {
        // A refused map leaves the caller's earlier blocks as they were.
        QCOMPARE(blocks, (std::vector<uint32_t>{1, 2}));
        continue;
      }
      QCOMPARE(blocks.size(), size_t(3600));
      QCOMPARE(blocks[3599], uint32_t(3599 % 251));
    }
  }

  void theUnmovableListIsReadWholeOrNotAtAll() {
    std::vector<BYTE> list;
    CByteWriter out(list);
    // The list opens with its count; each entry is then a path followed by reason, error code and
    // fragment count.
    out.U32(2);
    for (const char16_t* path : {u"G:\\pagefile.sys", u"G:\\$MFT"}) {
      out.Text(path);
      out.U32(1);
      out.U32(2);
      out.U32(3);
    }
    std::vector<UnmovableFileEntry> files;
    QVERIFY(UnpackUnmovableFiles(list.data(), list.size(), &files));
    QCOMPARE(files.size(), size_t(2));
    // The second entry is checked because it reads correctly only if the first consumed exactly
    // its own bytes.
    QCOMPARE(files[1].FileName, std::u16string(u"G:\\$MFT"));
    QCOMPARE(files[1].Reason, 1);
    QCOMPARE(files[1].ErrorCode, 2);
    QCOMPARE(files[1].Fragments, 3u);
    // Cuts at every seventh byte fall in the count, inside paths and between numbers. Each must
    // fail and leave the one entry already in the vector.
    for (size_t cut = 0; cut < list.size(); cut += 7) {
      std::vector<UnmovableFileEntry> kept(1);
      QVERIFY(!UnpackUnmovableFiles(list.data(), cut, &kept));
      QCOMPARE(kept.size(), size_t(1));
    }
    // A count far beyond what the bytes could hold is refused before any
    // entry is made.
    const BYTE huge[] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    QVERIFY(!UnpackUnmovableFiles(huge, sizeof huge, &files));
  }
};

CALVORIX_GUI_TEST_MAIN(EngineFormsTest)
#include "EngineFormsTest.moc"
