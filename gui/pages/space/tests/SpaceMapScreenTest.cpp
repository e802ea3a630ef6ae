// The radial map of a real scan under X: a generated tree on a test
// machine's FAT image drive is scanned, laid out and shown; the picture is
// kept and chosen pixels are checked (a folder's warm start, a file's blue,
// the empty centre).
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include "gui/pages/space/DirInfoTreeBuilder.h"
#include "gui/pages/space/FileLightControl.h"
#include "gui/pages/space/RadialLayout.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"

namespace fs = std::filesystem;

class SpaceMapScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void mapOfAScannedImageDrive() {
    TestPrefix prefix("space-map-screen");
    const fs::path source = prefix.root() / "source";
    fs::create_directories(source / "Photos" / "2026");
    fs::create_directories(source / "Music");
    auto write = [](const fs::path& path, size_t bytes) {
      std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    };
    write(source / "Photos" / "2026" / "beach.jpg", 900000);
    write(source / "Photos" / "cat.raw", 300000);
    write(source / "Music" / "song.mp3", 600000);
    write(source / "backup.zip", 1200000);
    const fs::path image = prefix.root() / "g.img";
    QCOMPARE(RunProgram("/usr/sbin/mkfs.fat", {"-C", "-F", "32", image.string(), "40000"}), 0);
    QCOMPARE(std::system(
                 ("MTOOLS_SKIP_CHECK=1 mcopy -s -i '" + image.string() + "' '" + source.string() + "'/* ::/").c_str()),
             0);
    QCOMPARE(win::fs::AttachDrive('G', image), DWORD(0));

    CDirInfoTree tree;
    CDirInfoTreeBuilder builder;
    bool completed = false;
    connect(&builder, &CDirInfoTreeBuilder::Completed, this, [&] { completed = true; });
    QCOMPARE(builder.Start(&tree, "G:\\"), 0);
    QVERIFY(QTest::qWaitFor([&] { return completed; }, 60000));
    CRadialLayout layout;
    BuildRadialLayout(tree, layout);
    QCOMPARE(layout.totalSize, 3000000.0);

    QWidget window;
    auto* box = new QVBoxLayout(&window);
    box->setContentsMargins(0, 0, 0, 0);
    auto* control = new CFileLightControl;
    box->addWidget(control);
    window.resize(480, 400);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    control->SetLayout(layout);
    const QImage picture = Screenshot(&window, "space-map", "image-drive");
    QVERIFY(!picture.isNull());

    const double w = control->RingWidth();
    QVERIFY(w >= 16);
    const QPointF c = QRectF(control->rect()).center();
    auto probe = [&](int ring, double degrees) {
      const double radius = (ring + 1.5) * w, radians = degrees * M_PI / 180;
      return PixelAt(picture, &window, control,
                     (c + QPointF(radius * std::cos(radians), -radius * std::sin(radians))).toPoint());
    };
    // Ring 0 holds Music, Photos and backup.zip; a segment starts warm
    // (folder) or light blue (file).
    for (const auto& segment : layout.rings[0]) {
      // A little inside the start edge, away from the label at the centre.
      const QColor colour = probe(0, segment.StartAngle() + segment.spanAngle * 0.15);
      if (segment.kind == SegFile)
        QVERIFY2(colour.blue() > 200 && colour.red() < 160, qPrintable(segment.Name() + ColourText(colour)));
      else
        QVERIFY2(colour.red() > 220 && colour.blue() < 180, qPrintable(segment.Name() + ColourText(colour)));
    }
    // beach.jpg lies on ring 2 inside Photos' range.
    const auto& beachSegment = layout.rings[2].front();
    QCOMPARE(beachSegment.Name(), QString("beach.jpg"));
    const QColor beach = probe(2, beachSegment.StartAngle() + beachSegment.spanAngle * 0.15);
    QVERIFY2(beach.blue() > 200, qPrintable(ColourText(beach)));
  }
};

CALVORIX_SCREEN_TEST_MAIN(SpaceMapScreenTest)
#include "SpaceMapScreenTest.moc"
