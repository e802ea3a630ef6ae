// The radial layout of hand-made trees: spans, rings, kinds, order and paths.
#include <QTest>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "gui/pages/space/RadialLayout.h"
#include "gui/testsupport/TestMain.h"

namespace {

// root "C:\": folder a (files 100, 50; sub-folder b with 50) and b2 (0),
// root file r (200): total 400 bytes.
void MakeSmallTree(CDirInfoTree& tree) {
  tree.Reset(u"C:\\");
  CDirInfo* a = tree.AddChild(u"a", tree.Root(), 0);
  // AddSize counts the bytes and AddFile lists the file, so both are needed. Only a's own files
  // count here, 100 + 50 = 150; b's 50 bytes are added to b, which brings a's total to 200.
  tree.AddSize(a, 150);
  tree.AddFile(a, {u"x.bin", 100});
  tree.AddFile(a, {u"y.bin", 50});
  CDirInfo* b = tree.AddChild(u"b", a, 0);
  tree.AddSize(b, 50);
  tree.AddFile(b, {u"z.bin", 50});
  // A folder without bytes, to see what a span of zero does.
  tree.AddChild(u"b2", tree.Root(), 0);
  tree.AddSize(tree.Root(), 200);
  tree.AddFile(tree.Root(), {u"r.txt", 200});
}

// Adds up the spans of one ring in degrees: 360 for a full circle, 0 for an empty ring.
double SpanSum(const std::vector<CFileLightSegment>& ring) {
  double sum = 0;
  for (const auto& segment : ring) sum += segment.spanAngle;
  return sum;
}

// Returns the first segment of that name in the ring's order, or nullptr. The pointer leads into
// the layout's own vector, so it is good only until the layout is built again. The callers
// dereference it at once, so ask only for names the ring holds.
const CFileLightSegment* Find(const CRadialLayout& layout, int ring, const QString& name) {
  for (const auto& segment : layout.rings[ring])
    if (segment.Name() == name) return &segment;
  return nullptr;
}

}  // namespace

// Each slot fills a tree by hand, builds a layout from it and compares the rings with numbers that
// follow from the tree's sizes; segmentEquality alone makes its segments itself. Segments read
// their names and paths from the tree, so a tree has to outlive the layouts made from it.
class RadialLayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void smallTreeGeometry();
  void deepTreeStopsAtRingFour();
  void zeroTotalGivesClearedLayout();
  void equalSpansKeepLayoutOrder();
  void manySpansInStableOrder();
  void segmentEquality();
  void buildIntoAUsedLayout();
};

void RadialLayoutTest::smallTreeGeometry() {
  CDirInfoTree tree;
  MakeSmallTree(tree);
  CRadialLayout layout;
  BuildRadialLayout(tree, layout);
  QCOMPARE(layout.rootName, QString("C:\\"));
  QCOMPARE(layout.totalSize, 400.0);
  QCOMPARE(SpanSum(layout.rings[0]), 360.0);
  // Ring 0 by decreasing span: a (200 bytes, laid out first), r.txt (200), b2 (0).
  QCOMPARE(layout.rings[0].size(), size_t(3));
  // Both have 200 of 400 bytes, so 180 degrees each; the tie is settled by the order in which they
  // were laid out.
  QCOMPARE(layout.rings[0][0].Name(), QString("a"));
  QCOMPARE(layout.rings[0][1].Name(), QString("r.txt"));
  QCOMPARE(layout.rings[0][2].Name(), QString("b2"));
  QCOMPARE(layout.rings[0][2].spanAngle, 0.0);
  // The folders a and b2 are laid out before the file r.txt. So b2 starts where a ends, at 180
  // degrees, and with no width its centre is there too, although the sorting puts it last.
  QCOMPARE(layout.rings[0][2].centerAngle, 180.0);
  // a's contents fill a's own range on ring 1: b, x.bin, y.bin from 0 degrees.
  const CFileLightSegment* a = Find(layout, 0, "a");
  QCOMPARE(a->kind, qint32(SegFolder));
  QCOMPARE(a->StartAngle(), 0.0);
  QCOMPARE(a->spanAngle, 180.0);
  // Only a has contents, so ring 1 is filled for 180 degrees and the rest stays open.
  QCOMPARE(SpanSum(layout.rings[1]), a->spanAngle);
  // At 360 / 400 = 0.9 degrees per byte, b takes 45 degrees from 0, x.bin takes 90 from 45, and
  // y.bin takes 45 from 135 to 180.
  QCOMPARE(Find(layout, 1, "b")->StartAngle(), 0.0);
  QCOMPARE(Find(layout, 1, "x.bin")->StartAngle(), 45.0);
  QCOMPARE(Find(layout, 1, "y.bin")->EndAngle(), 180.0);
  QCOMPARE(Find(layout, 1, "x.bin")->kind, qint32(SegFile));
  QCOMPARE(Find(layout, 2, "z.bin")->spanAngle, 45.0);
  // A drive root's contents get one separator.
  QCOMPARE(a->Path(), QString("C:\\a"));
  QCOMPARE(Find(layout, 2, "z.bin")->Path(), QString("C:\\a\\b\\z.bin"));
  QCOMPARE(Find(layout, 0, "r.txt")->size, 200.0);
}

void RadialLayoutTest::deepTreeStopsAtRingFour() {
  CDirInfoTree tree;
  tree.Reset(u"D:\\Deep");
  CDirInfo* node = tree.Root();
  // Nests l0 to l6, each holding one file of 10 bytes, 70 bytes in all. That is deeper than the
  // five rings, and folder lN falls on ring N.
  for (int depth = 0; depth < 7; ++depth) {
    node = tree.AddChild(u"l" + std::u16string(1, char16_t(u'0' + depth)), node, 0);
    tree.AddSize(node, 10);
    tree.AddFile(node, {u"f", 10});
  }
  CRadialLayout layout;
  BuildRadialLayout(tree, layout);
  // The folder comes first in each of these rings because it is larger than the file beside it: on
  // ring 3, l3 has 40 bytes and l2's file has 10.
  for (int ring = 0; ring < 4; ++ring) QCOMPARE(layout.rings[ring][0].kind, qint32(SegFolder));
  // Ring 4: the folder l4 closed, and l3's file; nothing of l4's contents.
  QCOMPARE(layout.rings[4].size(), size_t(2));
  // No ring is left for its contents, which gives it a kind of its own.
  QCOMPARE(Find(layout, 4, "l4")->kind, qint32(SegFolderLastRing));
  // l4, l5 and l6 hold 10 bytes each, so 30 of the 70. With l3's file the ring shows 40 bytes,
  // which is what 80 - 10 * 4 gives in the sum checked below.
  QCOMPARE(Find(layout, 4, "l4")->spanAngle, 360.0 * 30 / 70);
  QCOMPARE(Find(layout, 4, "f")->kind, qint32(SegFile));
  QCOMPARE(Find(layout, 4, "f")->Path(), QString("D:\\Deep\\l0\\l1\\l2\\l3\\f"));
  // Each ring holds the next folder and the previous folder's file.
  for (int ring = 1; ring < 5; ++ring)
    QVERIFY(std::abs(SpanSum(layout.rings[ring]) - 360.0 * (80 - 10 * ring) / 70) < 1e-9);
}

void RadialLayoutTest::zeroTotalGivesClearedLayout() {
  CDirInfoTree tree;
  tree.Reset(u"E:\\Empty");
  // The tree has a folder and a file but no bytes, so there is no total to divide the circle by.
  tree.AddChild(u"sub", tree.Root(), 0);
  tree.AddFile(tree.Root(), {u"zero", 0});
  CRadialLayout layout;
  // Leftovers from an earlier use, which the build has to remove even though it has nothing to lay
  // out.
  layout.rootName = "old";
  layout.rings[2].emplace_back().kind = SegFile;
  BuildRadialLayout(tree, layout);
  // The five rings themselves stay; only their segments go.
  QCOMPARE(layout.rings.size(), size_t(5));
  for (const auto& ring : layout.rings) QVERIFY(ring.empty());
  QVERIFY(layout.rootName.isEmpty());
  QCOMPARE(layout.totalSize, 0.0);
}

void RadialLayoutTest::equalSpansKeepLayoutOrder() {
  CDirInfoTree tree;
  tree.Reset(u"F:\\");
  // The four files of 10 bytes stand between larger and smaller ones, so a sort that does not keep
  // the order of equals could mix them up.
  const char16_t* names[] = {u"e1", u"big", u"e2", u"e3", u"small", u"e4"};
  const double sizes[] = {10, 40, 10, 10, 5, 10};
  for (int i = 0; i < 6; ++i) {
    tree.AddFile(tree.Root(), {names[i], sizes[i]});
    tree.AddSize(tree.Root(), sizes[i]);
  }
  CRadialLayout layout;
  BuildRadialLayout(tree, layout);
  QStringList order;
  for (const auto& segment : layout.rings[0]) order << segment.Name();
  QCOMPARE(order, QStringList({"big", "e1", "e2", "e3", "e4", "small"}));
}

// A crowded ring (a file per segment) of sizes of every magnitude, many of
// them repeated and some 0, comes out as a stable sort by span orders it.
void RadialLayoutTest::manySpansInStableOrder() {
  CDirInfoTree tree;
  tree.Reset(u"G:\\");
  // A fixed seed gives the same sizes on every run, so a failure can be repeated.
  std::mt19937_64 random(92);
  std::vector<double> sizes;
  for (int i = 0; i < 30000; ++i) {
    // Shape 0 gives sizes from 0 to 7, with many repeats and zeros; shape 1 stays below 70000;
    // shapes 2 and 3 keep the upper 34 and 44 bits of the random number.
    const int shape = static_cast<int>(random() % 4);
    const double size = shape == 0   ? static_cast<double>(random() % 8)
                        : shape == 1 ? static_cast<double>(random() % 70000)
                                     : static_cast<double>(random() >> (shape == 2 ? 30 : 20));
    // Kept in step with the tree, so an index here is also the file's index in the root folder.
    sizes.push_back(size);
    tree.AddFile(tree.Root(), {u"f", size});
    tree.AddSize(tree.Root(), size);
  }
  CRadialLayout layout;
  BuildRadialLayout(tree, layout);
  const double degreesPerByte = 360 / tree.Root()->TotalSize();
  // Starts as the file indices in layout order, which the stable sort then keeps among equal
  // spans.
  std::vector<int> expected(sizes.size());
  std::iota(expected.begin(), expected.end(), 0);
  std::stable_sort(expected.begin(), expected.end(),
                   [&](int a, int b) { return sizes[a] * degreesPerByte > sizes[b] * degreesPerByte; });
  // Checked before the loop, which uses the same index for both lists.
  QCOMPARE(layout.rings[0].size(), sizes.size());
  // All the files are named "f", so only the file index tells them apart. The loop stops at the
  // first position that differs.
  for (size_t i = 0; i < expected.size(); ++i)
    if (layout.rings[0][i].file != expected[i])
      QFAIL(qPrintable(
          QString("position %1 holds file %2, not %3").arg(i).arg(layout.rings[0][i].file).arg(expected[i])));
}

void RadialLayoutTest::segmentEquality() {
  CDirInfoTree tree;
  tree.Reset(u"C:\\");
  tree.AddFile(tree.Root(), {u"a", 100});
  tree.AddFile(tree.Root(), {u"b", 7});
  CFileLightSegment a;
  a.kind = SegFile;
  a.centerAngle = 10;
  a.spanAngle = 5;
  a.size = 100;
  a.folder = tree.Root();
  a.file = 0;
  // Keeps a's kind, angles and folder; only the size and the file index are changed next.
  CFileLightSegment b = a;
  b.size = 7;
  b.file = 1;
  // The texts come from the tree's file and take no part.
  QCOMPARE(b.Name(), QString("b"));
  QCOMPARE(b.Path(), QString("C:\\b"));
  QVERIFY(a == b);
  // Half a degree is enough to make them differ.
  b.centerAngle = 10.5;
  QVERIFY(a != b);
  QVERIFY(CFileLightSegment().IsEmpty());
  // A default segment belongs to no folder, yet asking for its name or path has to work and give
  // an empty text.
  QVERIFY(CFileLightSegment().Name().isEmpty() && CFileLightSegment().Path().isEmpty());
  QVERIFY(!a.IsEmpty());
}

// A layout built before (its memory kept by Clear) gives the same layout as
// a fresh one, and a copy holds the same rings.
void RadialLayoutTest::buildIntoAUsedLayout() {
  CDirInfoTree big, small;
  big.Reset(u"B:\\");
  // The sizes run from 0 to 6 over and over, so ring 0 gets 700 segments, a hundred of them
  // without width. That is far more than the small tree needs, so anything left behind would show.
  for (int i = 0; i < 700; ++i) {
    big.AddFile(big.Root(), {u"f" + std::u16string(1, char16_t(u'a' + i % 26)), double(i % 7)});
    big.AddSize(big.Root(), i % 7);
  }
  MakeSmallTree(small);
  CRadialLayout used, fresh;
  BuildRadialLayout(big, used);
  // Built over the large layout, whose segments must all be gone afterwards.
  BuildRadialLayout(small, used);
  BuildRadialLayout(small, fresh);
  const CRadialLayout copy = used;
  // One pointer is to a const layout and the other is not; the cast gives the list a single
  // element type.
  for (const CRadialLayout* layout : {static_cast<const CRadialLayout*>(&used), &copy}) {
    QCOMPARE(layout->totalSize, fresh.totalSize);
    for (int ring = 0; ring < CRadialLayout::kRings; ++ring) {
      QCOMPARE(layout->rings[ring].size(), fresh.rings[ring].size());
      for (size_t i = 0; i < fresh.rings[ring].size(); ++i) {
        QVERIFY(layout->rings[ring][i] == fresh.rings[ring][i]);
        // Equality leaves out the size and the file, so the path is compared as well to show that
        // both segments lead to the same entry.
        QCOMPARE(layout->rings[ring][i].Path(), fresh.rings[ring][i].Path());
      }
    }
  }
}

CALVORIX_GUI_TEST_MAIN(RadialLayoutTest)
#include "RadialLayoutTest.moc"
