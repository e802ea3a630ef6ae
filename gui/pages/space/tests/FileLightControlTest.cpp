// The radial map control rendered offscreen into its ARGB image: colours at
// probe points, ring width, teeth, the crowded-ring cut-off, hit tests on
// ring boundaries, labels, the extension list of a test machine's registry
// and deleting a file of a folder drive from the map.
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include "gui/core/FileLiteInterface.h"
#include "gui/pages/space/FileLightControl.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/registry.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSide = 320;  // ring width 20, centre (160, 160)

// Hand-made segments name folders and files of this tree, "D:\Map", which
// lives as long as the test program.
CDirInfoTree& MapTree() {
  static CDirInfoTree* tree = [] {
    auto* made = new CDirInfoTree;
    made->Reset(u"D:\\Map");
    return made;
  }();
  return *tree;
}

CFileLightSegment Segment(qint32 kind, double start, double span, const QString& name, double size = 1) {
  CDirInfoTree& tree = MapTree();
  CFileLightSegment segment;
  segment.kind = kind;
  segment.centerAngle = start + span / 2;
  segment.spanAngle = span;
  segment.size = size;
  if (kind == SegFile) {
    tree.AddFile(tree.Root(), {name.toStdU16String(), size});
    segment.folder = tree.Root();
    segment.file = static_cast<qint32>(tree.Root()->Files().size() - 1);
  } else {
    segment.folder = tree.AddChild(name.toStdU16String(), tree.Root(), size);
  }
  return segment;
}

QPointF At(double radius, double degrees) {
  const double radians = degrees * M_PI / 180;
  return QPointF(kSide / 2.0 + radius * std::cos(radians), kSide / 2.0 - radius * std::sin(radians));
}

QColor Pixel(const CFileLightControl& control, double radius, double degrees) {
  return control.MapImage().pixelColor(At(radius, degrees).toPoint());
}

// Ring 0: folder "docs" 0..180, file "big.iso" 180..300, file "a.txt"
// 300..360; ring 1: docs' file "notes.html" 0..90; ring 4: a closed folder.
CRadialLayout SampleLayout() {
  CRadialLayout layout;
  layout.rootName = "D:\\Map";
  layout.totalSize = 3600;
  layout.rings[0] = {Segment(SegFolder, 0, 180, "docs", 1800), Segment(SegFile, 180, 120, "big.iso", 1200),
                     Segment(SegFile, 300, 60, "a.txt", 600)};
  layout.rings[1] = {Segment(SegFile, 0, 90, "notes.html", 900)};
  layout.rings[4] = {Segment(SegFolderLastRing, 0, 40, "closed", 400)};
  return layout;
}

// Answers the next modal box that has a button of this text by clicking
// it; the box's text is kept.
void AnswerNextBox(const QString& button, QString* text) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, button, text] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    for (QAbstractButton* candidate : box->buttons())
      if (candidate->text() == button) {
        timer->stop();
        timer->deleteLater();
        *text = box->text();
        candidate->click();
        return;
      }
  });
  timer->start(10);
}

}  // namespace

class FileLightControlTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void segmentColoursAtProbePoints();
  void smallWidgetShowsNoRing();
  void teethOnLastRingFolders_data();
  void teethOnLastRingFolders();
  void crowdedRingSkipsTinySegments_data();
  void crowdedRingSkipsTinySegments();
  void sideBySideSegmentsLeaveNoSeam();
  void hitTests_data();
  void hitTests();
  void hoverHighlightsAndTellsTheSegment();
  void labelsAtMostThreePerRingApart();
  void knownExtensionsCompareTheWholeSuffix_data();
  void knownExtensionsCompareTheWholeSuffix();
  void contextMenuOffersOpenForKnownFiles();
  void deleteFromTheMap();

 private:
  std::optional<TestPrefix> m_prefix;
  CFileLiteInterface m_extensions;
};

void FileLightControlTest::initTestCase() {
  m_prefix.emplace("space-map");
  QCOMPARE(win::registry::InitializeMachine(), 0);
  // A registered type: the extension names a class with a description and
  // an icon.
  QCOMPARE(win::registry::SetString(HKEY_CLASSES_ROOT, u"somefile", u"", u"Some file"), 0);
  QCOMPARE(win::registry::SetString(HKEY_CLASSES_ROOT, u"somefile\\DefaultIcon", u"", u"shell32.dll,1"), 0);
  for (const char16_t* extension : {u".txt", u".htm", u".html", u".c"})
    QCOMPARE(win::registry::SetString(HKEY_CLASSES_ROOT, extension, u"", u"somefile"), 0);
  fs::create_directories(m_prefix->root() / "d" / "Map");
  QCOMPARE(win::fs::AttachDrive('D', m_prefix->root() / "d"), DWORD(0));
  m_extensions.StartLoading();
  QVERIFY(m_extensions.WaitLoaded(60000));
}

void FileLightControlTest::segmentColoursAtProbePoints() {
  CFileLightControl control;
  control.resize(kSide, kSide);
  control.SetLayout(SampleLayout());
  QCOMPARE(control.RingWidth(), 20.0);
  // A folder runs from its warm start colour to white; a file is blue.
  const QColor folderStart = Pixel(control, 25, 2);
  QVERIFY2(folderStart.red() > 230 && folderStart.blue() < 170, qPrintable(folderStart.name()));
  const QColor folderEnd = Pixel(control, 25, 178);
  QVERIFY2(folderEnd.blue() > 200 && folderEnd.green() > 200, qPrintable(folderEnd.name()));
  const QColor file = Pixel(control, 30, 240);
  QVERIFY2(file.blue() > 200 && file.red() < 150, qPrintable(file.name()));
  QCOMPARE(Pixel(control, 50, 45).blue() > 200, true);  // the html file on ring 1
  // Gaps and the centre disc stay transparent.
  QCOMPARE(Pixel(control, 50, 200).alpha(), 0);
  QCOMPARE(Pixel(control, 14, 45).alpha(), 0);
  QCOMPARE(Pixel(control, 125, 200).alpha(), 0);
  control.Clear();
  QCOMPARE(Pixel(control, 30, 240).alpha(), 0);
}

void FileLightControlTest::smallWidgetShowsNoRing() {
  CFileLightControl control;
  control.resize(15, 200);
  control.SetLayout(SampleLayout());
  QCOMPARE(control.RingWidth(), 0.0);
  QVERIFY(control.Labels() != nullptr && control.Labels()->Labels().empty());
  QCOMPARE(control.HitTest(QPointF(7, 120)).ring, -1);
}

void FileLightControlTest::teethOnLastRingFolders_data() {
  QTest::addColumn<double>("span");
  QTest::addColumn<int>("teeth");
  QTest::newRow("19.9") << 19.9 << 1;
  QTest::newRow("20") << 20.0 << 2;
  QTest::newRow("40") << 40.0 << 3;
}

void FileLightControlTest::teethOnLastRingFolders() {
  QFETCH(double, span);
  QFETCH(int, teeth);
  QCOMPARE(CFileLightControl::ToothCount(span), teeth);
  CRadialLayout layout;
  layout.totalSize = 360;
  layout.rings[4] = {Segment(SegFolderLastRing, 90, span, "closed")};
  CFileLightControl control;
  control.resize(kSide, kSide);
  control.SetLayout(layout);
  // Outer edge at 120 px; each tooth's apex 10 px beyond, mid-tooth; the
  // notches between teeth stay empty.
  const double part = span / teeth;
  for (int i = 0; i < teeth; ++i) {
    QVERIFY2(Pixel(control, 124, 90 + part / 2 + i * part).alpha() > 0, qPrintable(QString::number(i)));
    if (i > 0) QCOMPARE(Pixel(control, 127, 90 + i * part).alpha(), 0);
  }
  QCOMPARE(Pixel(control, 124, 90 + span + 3).alpha(), 0);
}

void FileLightControlTest::crowdedRingSkipsTinySegments_data() {
  QTest::addColumn<int>("segments");
  QTest::addColumn<bool>("tinyPainted");
  QTest::newRow("500 paints all") << 500 << true;
  QTest::newRow("501 skips tiny") << 501 << false;
}

void FileLightControlTest::crowdedRingSkipsTinySegments() {
  QFETCH(int, segments);
  QFETCH(bool, tinyPainted);
  const double tiny = 0.04;
  CRadialLayout layout;
  layout.totalSize = 360;
  const double big = 360 - (segments - 1) * tiny;
  layout.rings[4].push_back(Segment(SegFile, 0, big, "big"));
  for (int i = 1; i < segments; ++i) layout.rings[4].push_back(Segment(SegFile, big + (i - 1) * tiny, tiny, "t"));
  CFileLightControl control;
  control.resize(kSide, kSide);
  control.SetLayout(layout);
  const int alpha = Pixel(control, 110, big + (segments - 1) * tiny / 2).alpha();
  QCOMPARE(alpha > 0, tinyPainted);
  // A skipped segment can still be hit.
  QCOMPARE(control.HitTest(At(110, big + 0.5 * tiny)).segment.spanAngle, tiny);
}

// Segments side by side cover every pixel between them, however narrow
// they are: ring 0 of two folders meeting at 0 and 180 degrees, ring 1 of
// 500 files of 0.72 degrees (a pixel and a half at its middle).
void FileLightControlTest::sideBySideSegmentsLeaveNoSeam() {
  CRadialLayout layout;
  layout.totalSize = 360;
  layout.rings[0] = {Segment(SegFolder, 0, 180, "left"), Segment(SegFolder, 180, 180, "right")};
  for (int i = 0; i < 500; ++i) layout.rings[1].push_back(Segment(SegFile, i * 0.72, 0.72, "f"));
  CFileLightControl control;
  control.resize(kSide, kSide);
  control.SetLayout(layout);
  for (double degrees = 0; degrees < 360; degrees += 0.25) {
    QCOMPARE(Pixel(control, 30, degrees).alpha(), 255);
    QCOMPARE(Pixel(control, 50, degrees).alpha(), 255);
  }
  // Beyond ring 1 nothing is painted; the outer edge is smoothed.
  QCOMPARE(Pixel(control, 62, 45).alpha(), 0);
}

void FileLightControlTest::hitTests_data() {
  QTest::addColumn<double>("radius");
  QTest::addColumn<double>("degrees");
  QTest::addColumn<int>("ring");
  QTest::addColumn<QString>("name");
  QTest::newRow("centre disc") << 10.0 << 45.0 << -1 << "";
  QTest::newRow("ring 0/1 boundary") << 40.0 << 90.0 << 1 << "notes.html";
  QTest::newRow("inner edge of ring 0") << 20.0 << 0.0 << 0 << "docs";
  QTest::newRow("gap on ring 1") << 50.0 << 200.0 << 1 << "";
  QTest::newRow("beyond ring 4") << 120.0 << 10.0 << -1 << "";
  QTest::newRow("left of the centre") << 30.0 << 180.0 << 0 << "docs";
  QTest::newRow("shared edge, wider first") << 30.0 << 300.0 << 0 << "big.iso";
  QTest::newRow("straight up") << 30.0 << 90.0 << 0 << "docs";
  QTest::newRow("straight down") << 30.0 << 270.0 << 0 << "big.iso";
}

void FileLightControlTest::hitTests() {
  QFETCH(double, radius);
  QFETCH(double, degrees);
  QFETCH(int, ring);
  QFETCH(QString, name);
  CFileLightControl control;
  control.resize(kSide, kSide);
  control.SetLayout(SampleLayout());
  const CFileLightControl::CHit hit = control.HitTest(At(radius, degrees));
  QCOMPARE(hit.ring, ring);
  QCOMPARE(hit.segment.Name(), name);
}

void FileLightControlTest::hoverHighlightsAndTellsTheSegment() {
  CFileLightControl control;
  control.resize(kSide, kSide);
  control.show();
  QVERIFY(QTest::qWaitForWindowExposed(&control));
  control.SetLayout(SampleLayout());
  const QImage whole = control.MapImage().copy();
  const QColor before = Pixel(control, 30, 240);
  QTest::mouseMove(&control, At(30, 240).toPoint());
  QCOMPARE(control.HighlightedSegment().Name(), QString("big.iso"));
  QVERIFY(control.toolTip().startsWith("File: big.iso\nSize: "));
  QVERIFY(Pixel(control, 30, 240) != before);
  QTest::mouseMove(&control, At(25, 90).toPoint());
  QVERIFY(control.toolTip().startsWith("Folder:docs\nSize:"));
  QCOMPARE(Pixel(control, 30, 240), before);
  QTest::mouseMove(&control, At(5, 90).toPoint());
  QVERIFY(control.HighlightedSegment().IsEmpty());
  QVERIFY(control.toolTip().isEmpty());
  // With nothing highlighted the map is as it was, the total over the
  // inner ring included.
  QVERIFY(control.MapImage() == whole);
  QSignalSpy clicked(&control, &CFileLightControl::FolderClicked);
  QTest::mouseClick(&control, Qt::LeftButton, {}, At(30, 240).toPoint());
  QTest::mouseClick(&control, Qt::LeftButton, {}, At(30, 90).toPoint());
  QCOMPARE(clicked.size(), 1);
  QCOMPARE(clicked[0][0].toString(), QString("D:\\Map\\docs"));
}

void FileLightControlTest::labelsAtMostThreePerRingApart() {
  CRadialLayout layout;
  layout.totalSize = 360;
  for (int i = 0; i < 12; ++i) {
    layout.rings[0].push_back(Segment(SegFile, i * 30, 30, QString("r0-%1").arg(i), 1000 - i));
    layout.rings[2].push_back(Segment(SegFile, i * 30, 30, QString("r2-%1").arg(i), 500 - i));
  }
  CFileLightControl control;
  control.resize(600, 400);
  control.SetLayout(layout);
  const auto& labels = control.Labels()->Labels();
  QVERIFY(!labels.empty());
  QVERIFY(labels.size() <= 6);
  int ring0 = 0;
  for (size_t i = 0; i < labels.size(); ++i) {
    ring0 += labels[i].text.startsWith("r0-");
    QVERIFY(QRectF(control.rect()).contains(labels[i].textRect));
    for (size_t j = 0; j < i; ++j) QVERIFY(!labels[i].textRect.intersects(labels[j].textRect));
  }
  QVERIFY(ring0 >= 1 && ring0 <= 3);
  // The largest of ring 0 is labelled first.
  QVERIFY(labels[0].text.startsWith("r0-0 ("));
}

void FileLightControlTest::knownExtensionsCompareTheWholeSuffix_data() {
  QTest::addColumn<QString>("suffix");
  QTest::addColumn<bool>("known");
  QTest::newRow("txt") << "txt" << true;
  QTest::newRow("TXT") << "TXT" << true;
  QTest::newRow("html") << "html" << true;
  QTest::newRow("htm") << "htm" << true;
  QTest::newRow("ht") << "ht" << false;
  QTest::newRow("c") << "c" << true;
  QTest::newRow("docx") << "docx" << false;
  QTest::newRow("empty") << "" << false;
}

void FileLightControlTest::knownExtensionsCompareTheWholeSuffix() {
  QFETCH(QString, suffix);
  QFETCH(bool, known);
  QCOMPARE(m_extensions.IsKnownExtension(suffix.toStdU16String()), known);
}

void FileLightControlTest::contextMenuOffersOpenForKnownFiles() {
  CFileLightControl control;
  control.resize(kSide, kSide);
  control.SetLayout(SampleLayout());
  auto texts = [&](double radius, double degrees) {
    QStringList out;
    for (QAction* action : control.ContextActions(At(radius, degrees).toPoint())) out << action->text();
    return out;
  };
  QCOMPARE(texts(30, 90), QStringList({"Explore folder 'docs'", "Analyze"}));
  // Without the application object's extension list no file is offered to
  // open; with a list, the known ones are.
  QCOMPARE(texts(50, 45), QStringList({"Delete file 'notes.html'"}));
  control.SetFileLiteInterface(&m_extensions);
  QCOMPARE(texts(50, 45), QStringList({"Open file 'notes.html'", "Delete file 'notes.html'"}));
  QCOMPARE(texts(30, 240), QStringList({"Delete file 'big.iso'"}));
  QCOMPARE(texts(5, 0), QStringList());
  QSignalSpy clicked(&control, &CFileLightControl::FolderClicked);
  texts(30, 90);
  control.OnAnalyzeFolder();
  QCOMPARE(clicked.size(), 1);
  QCOMPARE(clicked[0][0].toString(), QString("D:\\Map\\docs"));
  // A cleared map forgets the menu's segment, whose tree may be scanned anew.
  texts(30, 90);
  control.Clear();
  control.OnAnalyzeFolder();
  QCOMPARE(clicked.size(), 1);
}

void FileLightControlTest::deleteFromTheMap() {
  const fs::path host = m_prefix->root() / "d" / "Map";
  for (const char* name : {"a.txt", "big.iso"}) std::ofstream(host / name) << "bytes";
  CFileLightControl control;
  control.resize(kSide, kSide);
  control.SetLayout(SampleLayout());
  QSignalSpy update(&control, &CFileLightControl::NeedUpdate);
  QString text;

  // Cancel deletes nothing and sends nothing.
  control.ContextActions(At(30, 330).toPoint());
  AnswerNextBox("Cancel", &text);
  control.OnDeleteFile();
  QCOMPARE(text, QString("Are you sure you want to permanently delete file 'a.txt' ?"));
  QVERIFY(fs::exists(host / "a.txt"));
  QCOMPARE(update.size(), 0);

  control.ContextActions(At(30, 330).toPoint());
  AnswerNextBox("Delete File", &text);
  control.OnDeleteFile();
  QVERIFY(!fs::exists(host / "a.txt"));
  QCOMPARE(update.size(), 1);

  // Gone meanwhile (code 2): the error box with the system's text.
  control.ContextActions(At(30, 330).toPoint());
  AnswerNextBox("Delete File", &text);
  AnswerNextBox("OK", &text);
  control.OnDeleteFile();
  QVERIFY2(text.startsWith("Error <br><br> ") && text.endsWith("occured during deletion of file 'a.txt'"),
           qPrintable(text));
  QVERIFY(text.contains("cannot find the file"));
  QCOMPARE(update.size(), 1);

  // Read-only (code 5): refused, and the map is unchanged.
  QVERIFY(SetFileAttributesW(u"D:\\Map\\big.iso", FILE_ATTRIBUTE_READONLY));
  control.ContextActions(At(30, 240).toPoint());
  AnswerNextBox("Delete File", &text);
  AnswerNextBox("OK", &text);
  control.OnDeleteFile();
  QVERIFY(fs::exists(host / "big.iso"));
  QVERIFY2(text.contains("ccess is denied"), qPrintable(text));
  QCOMPARE(update.size(), 1);
}

CALVORIX_GUI_TEST_MAIN(FileLightControlTest)
#include "FileLightControlTest.moc"
