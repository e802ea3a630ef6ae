// The compiled resources are exactly what the resource list names, each
// picture at its listed size (with an alpha channel only when it has
// see-through pixels) and each style sheet with CR LF line ends and
// only pictures that exist; every resource path and picture name that the
// main program's sources use exists.
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include "gui/resources/tools/ResourceList.h"
#include "gui/testsupport/TestMain.h"

namespace {

QString SourceDir() { return qEnvironmentVariable("CALVORIX_SOURCE_DIR"); }

// Qt's own resources live beside ours; they are not the list's business.
bool IsQtOwn(const QString& path) { return path.startsWith(u"qt-project.org/"_qs) || path.startsWith(u"qpdf/"_qs); }

QSet<QString> CompiledResources() {
  QSet<QString> paths;
  QDirIterator it(u":/"_qs, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next().mid(2);
    if (!IsQtOwn(path)) paths.insert(path);
  }
  return paths;
}

// The resource paths (":/..." literals) and picture names ("name.png"
// literals) in a source text.
QStringList ResourceLiterals(const QString& text) {
  static const QRegularExpression literal(u"\"(:/[^\"\\\\]*|[A-Za-z0-9_.-]+\\.png)\""_qs);
  QStringList found;
  for (auto it = literal.globalMatch(text); it.hasNext();) found.append(it.next().captured(1));
  return found;
}

}  // namespace

class ResourceListTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QString error;
    QVERIFY2(m_list.Load(SourceDir() + "/gui/resources/ResourceList.txt", SourceDir() + "/gui/resources/art/Skins.txt",
                         &error),
             qPrintable(error));
    QVERIFY(!m_list.Entries().isEmpty());
  }

  void theCompiledResourcesAreExactlyTheListedOnes() {
    QSet<QString> listed;
    for (const ResourceEntry& entry : m_list.Entries()) listed.insert(entry.path);
    const QSet<QString> compiled = CompiledResources();
    QStringList missing = QSet<QString>(listed).subtract(compiled).values();
    QStringList unlisted = QSet<QString>(compiled).subtract(listed).values();
    missing.sort();
    unlisted.sort();
    QVERIFY2(missing.isEmpty(), qPrintable("listed but not compiled in: " + missing.join(u", ")));
    QVERIFY2(unlisted.isEmpty(), qPrintable("compiled in but not listed: " + unlisted.join(u", ")));
  }

  void everyPictureHasItsListedSizeAndIsNotBlank() {
    for (const ResourceEntry& entry : m_list.Entries()) {
      if (!entry.size.isValid()) continue;
      const QImage image(":/" + entry.path);
      QVERIFY2(!image.isNull(), qPrintable(entry.path + " does not load"));
      QCOMPARE(image.size(), entry.size);
      bool drawn = false;
      for (int y = 0; y < image.height() && !drawn; ++y)
        for (int x = 0; x < image.width() && !drawn; ++x) drawn = qAlpha(image.pixel(x, y)) != 0;
      QVERIFY2(drawn, qPrintable(entry.path + " is fully transparent"));
    }
  }

  // A picture with no see-through pixel carries no alpha channel: it loads
  // straight in the screen's format, the splash picture among them.
  void onlyPicturesWithSeeThroughPixelsCarryAnAlphaChannel() {
    QStringList opaqueWithAlpha;
    for (const ResourceEntry& entry : m_list.Entries()) {
      if (!entry.size.isValid()) continue;
      const QImage image(":/" + entry.path);
      if (!image.hasAlphaChannel()) continue;
      bool seeThrough = false;
      for (int y = 0; y < image.height() && !seeThrough; ++y)
        for (int x = 0; x < image.width() && !seeThrough; ++x) seeThrough = qAlpha(image.pixel(x, y)) != 255;
      if (!seeThrough) opaqueWithAlpha.append(entry.path);
    }
    QVERIFY2(opaqueWithAlpha.isEmpty(), qPrintable("opaque but stored with alpha: " + opaqueWithAlpha.join(u", ")));
    QCOMPARE(QImage(u":/images/nq2-splash.png"_qs).format(), QImage::Format_RGB32);
  }

  void styleSheetsHaveCrLfLinesAndUseOnlyExistingPictures() {
    static const QRegularExpression url(u"url\\(\\s*\"?(:/[^)\"\\s]+)"_qs);
    for (const QString& name : {u"skin-blue"_qs, u"skin-gray"_qs, u"skin-black"_qs}) {
      QFile file(":/qss/" + name + ".qss");
      QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name + ".qss is not compiled in"));
      const QByteArray bytes = file.readAll();
      QVERIFY2(bytes.size() > 1000, qPrintable(name + ".qss is nearly empty"));
      QCOMPARE(bytes.count('\n'), bytes.count("\r\n"));
      const QString text = QString::fromLatin1(bytes);
      for (auto it = url.globalMatch(text); it.hasNext();) {
        const QString path = it.next().captured(1);
        QVERIFY2(QFile::exists(path), qPrintable(name + ".qss uses " + path + ", which is no resource"));
      }
    }
  }

  // The scan itself: what it takes for a resource path or a picture name.
  void theScanFindsPathsAndPictureNames_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("path") << R"(LoadImagePixmap(":/images/plus.png");)" << QStringList{":/images/plus.png"};
    QTest::newRow("folder and name") << R"(QPixmap(":/images/" + folder + "/" + "drive_idle.png"))"
                                     << QStringList{":/images/", "drive_idle.png"};
    QTest::newRow("placeholder") << R"(QString(":/images/%1/status_good_16.png").arg(f))"
                                 << QStringList{":/images/%1/status_good_16.png"};
    QTest::newRow("other texts") << R"(QString("plus.pngx"); tr("Calvorix"); "a b.png")" << QStringList{};
  }
  void theScanFindsPathsAndPictureNames() {
    QFETCH(QString, source);
    QFETCH(QStringList, found);
    QCOMPARE(ResourceLiterals(source), found);
  }

  void everyResourceThatTheProgramsSourcesNameExists() {
    QStringList absent;
    QDirIterator it(SourceDir() + "/gui", {u"*.cpp"_qs, u"*.h"_qs}, QDir::Files, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
      const QString file = it.next();
      // This test's own table of made-up names is no use of a resource.
      if (file.endsWith(u"/ResourceListTest.cpp"_qs)) continue;
      QFile in(file);
      QVERIFY(in.open(QIODevice::ReadOnly));
      ++files;
      for (const QString& literal : ResourceLiterals(QString::fromUtf8(in.readAll()))) {
        if (!Exists(literal)) absent.append(literal + " (" + file.mid(SourceDir().size() + 1) + ")");
      }
    }
    QVERIFY(files > 0);
    QVERIFY2(absent.isEmpty(), qPrintable("no such resource: " + absent.join(u", ")));
  }

 private:
  // A path must exist (for every skin when it holds a %1 placeholder; a
  // path ending in "/" as a folder); a picture name in every skin's folder
  // or among the common pictures.
  bool Exists(const QString& literal) const {
    const auto exists = [](const QString& path) {
      return path.endsWith(u'/') ? QDir(path).exists() : QFile::exists(path);
    };
    if (literal.startsWith(u":/"_qs)) {
      if (!literal.contains(u"%1"_qs)) return exists(literal);
      for (const QString& skin : m_list.SkinFolders())
        if (!exists(QString(literal).replace(u"%1"_qs, skin))) return false;
      return true;
    }
    if (QFile::exists(":/images/" + literal)) return true;
    for (const QString& skin : m_list.SkinFolders())
      if (!QFile::exists(":/images/" + skin + "/" + literal)) return false;
    return true;
  }

  CResourceList m_list;
};

CALVORIX_GUILESS_TEST_MAIN(ResourceListTest)
#include "ResourceListTest.moc"
