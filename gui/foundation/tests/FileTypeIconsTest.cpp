// File types read from a test machine's registry classes, with icons taken
// from a real PE library and a real .ico file: the scan, CurVer, missing
// DefaultIcon, icon locations of programs and of explorer classes, the
// caches and the shell's folder and unknown-type icons.
#include <QTest>
#include <filesystem>
#include <optional>
#include <thread>

#include "gui/foundation/FileTypeIcons.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/TestSupport.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/gdi.h"
#include "win/registry.h"
#include "win/uniquehandle.h"
#include "win/winuser.h"

namespace {

// The default value of a class key; the key alone when `set_value` is false.
void SetClassText(const std::u16string& path, const std::u16string& value, bool set_value = true) {
  const LSTATUS status = set_value ? win::registry::SetString(HKEY_CLASSES_ROOT, path, u"", value)
                                   : win::registry::CreateKey(HKEY_CLASSES_ROOT, path);
  QCOMPARE(status, static_cast<LSTATUS>(ERROR_SUCCESS));
}

QString Text(const std::u16string& text) { return QString::fromStdU16String(text); }

bool SamePicture(const QPixmap& a, const QPixmap& b) {
  return !a.isNull() &&
         a.toImage().convertToFormat(QImage::Format_ARGB32) == b.toImage().convertToFormat(QImage::Format_ARGB32);
}

const std::u16string kLibrary = u"C:\\Files\\ResourceSample.dll";

}  // namespace

class FileTypeIconsTest : public QObject {
  Q_OBJECT

  std::optional<TestPrefix> m_prefix;

 private slots:
  void initTestCase() {
    m_prefix.emplace("gui-file-types");
    QCOMPARE(win::registry::InitializeMachine(), 0);
    QCOMPARE(win::fs::InitializeDrives(), 0u);
    const std::filesystem::path files = m_prefix->path() / "drive_c" / "Files";
    std::filesystem::create_directories(files);
    std::error_code ec;
    const auto tests = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    std::filesystem::copy_file(tests / "ResourceSample.dll", files / "ResourceSample.dll");
    // The shell's icons, drawn by the build beside the test programs' folder.
    std::filesystem::copy_file(tests.parent_path() / "platform" / "resources" / "art" / "sample.ico",
                               files / "sample.ico");

    // The same picture twice: as a .ico file and as group 7 of the library.
    SetClassText(u".txt", u"txtfile");
    SetClassText(u"txtfile", u"Text Document");
    SetClassText(u"txtfile\\DefaultIcon", u"C:\\Files\\sample.ico");
    SetClassText(u".doc", u"Sample.Document");
    SetClassText(u"Sample.Document", u"Old document");
    SetClassText(u"Sample.Document\\DefaultIcon", u"C:\\Files\\missing.ico,0");
    SetClassText(u"Sample.Document\\CurVer", u"Sample.Document.8");
    SetClassText(u"Sample.Document.8", u"Document 8");
    SetClassText(u"Sample.Document.8\\DefaultIcon", u"\"" + kLibrary + u"\",-7");
    // Left out: no DefaultIcon, no ProgID, not an extension.
    SetClassText(u".nodefault", u"nodefaultfile");
    SetClassText(u"nodefaultfile", u"No icon");
    SetClassText(u".noprogid", u"");
    SetClassText(u"notanextension", u"txtfile");
    // No description: the ProgID stands in; the location is expanded.
    SetClassText(u".nodesc", u"nodescfile");
    SetClassText(u"nodescfile", u"", false);
    SetClassText(u"nodescfile\\DefaultIcon", u"%SystemRoot%\\system32\\shell32.dll,4");
    // Icons inside each file: through the open command.
    SetClassText(u".exe", u"exefile");
    SetClassText(u"exefile", u"Application");
    SetClassText(u"exefile\\DefaultIcon", u"%1");
    SetClassText(u"exefile\\shell\\open\\command", u"\"%1\" %*");
    SetClassText(u".zap", u"zapfile");
    SetClassText(u"zapfile", u"Zap folder");
    SetClassText(u"zapfile\\DefaultIcon", u"\"%1\"");
    SetClassText(u"zapfile\\shell\\open\\command", u"explorer /idlist,%I {0E5A1A6B-1F64-4B16-9C3C-3A2C81F8E012} x");
    SetClassText(u"CLSID\\{0E5A1A6B-1F64-4B16-9C3C-3A2C81F8E012}\\InProcServer32", kLibrary);
    SetClassText(u".cmd", u"cmdfile");
    SetClassText(u"cmdfile", u"Command");
    SetClassText(u"cmdfile\\DefaultIcon", u"%1");
    SetClassText(u"cmdfile\\shell\\open\\command", u"C:\\Files\\ResourceSample.dll /run \"%1\"");
  }
  void cleanupTestCase() { m_prefix.reset(); }

  void theScanRunsBesideIconRequests() {
    // The space explorer scans on its loader thread while the GUI thread
    // asks for icons: both finish and agree.
    CFileTypeIcons& icons = CFileTypeIcons::Instance();
    FileTypeList scanned;
    DWORD status = ERROR_INVALID_FUNCTION;
    std::thread loader([&] { status = icons.GetExtensions(scanned); });
    QPixmap icon;
    for (int i = 0; i < 50; ++i) icon = icons.GetIcon(i % 2 ? u".zap" : u".TXT", i % 3 == 0);
    loader.join();
    QCOMPARE(status, DWORD(ERROR_SUCCESS));
    QVERIFY(!icon.isNull());
    FileTypeList again;
    QCOMPARE(icons.GetExtensions(again), DWORD(ERROR_SUCCESS));
    QCOMPARE(again, scanned);
  }

  void theScanListsRegisteredTypesOnce() {
    CFileTypeIcons& icons = CFileTypeIcons::Instance();
    FileTypeList list;
    QCOMPARE(icons.GetExtensions(list), DWORD(ERROR_SUCCESS));
    QMap<QString, QString> found;
    // Keyed as first registered (".TXT" above); callers show them in lower case.
    for (const auto& [extension, description] : list) found.insert(Text(extension).toLower(), Text(description));
    QCOMPARE(found.value(u".txt"_qs), u"Text Document"_qs);
    QCOMPARE(found.value(u".doc"_qs), u"Document 8"_qs);  // from the current version
    QCOMPARE(found.value(u".nodesc"_qs), u"nodescfile"_qs);
    QCOMPARE(found.value(u".exe"_qs), u"Application"_qs);
    QCOMPARE(found.value(u".zap"_qs), u"Zap folder"_qs);
    for (const QString& absent : {u".nodefault"_qs, u".noprogid"_qs, u"notanextension"_qs, u"txtfile"_qs})
      QVERIFY2(!found.contains(absent), qPrintable(absent));
    for (std::size_t i = 1; i < list.size(); ++i)
      QVERIFY(Text(list[i - 1].first).compare(Text(list[i].first), Qt::CaseInsensitive) < 0);

    // A type added afterwards is not scanned for again.
    SetClassText(u".later", u"txtfile");
    FileTypeList again{{u"stale", u"entry"}};
    QCOMPARE(icons.GetExtensions(again), DWORD(ERROR_SUCCESS));
    QCOMPARE(again, list);
  }

  void iconLocationsResolveAsTheShellDoes_data() {
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("location");
    QTest::newRow("plain file") << u".txt"_qs << u"C:\\Files\\sample.ico"_qs;
    QTest::newRow("current version") << u".doc"_qs << u"\"C:\\Files\\ResourceSample.dll\",-7"_qs;
    QTest::newRow("expanded") << u".nodesc"_qs << u"C:\\Windows\\system32\\shell32.dll,4"_qs;
    QTest::newRow("the program itself") << u".exe"_qs << u"%1,1"_qs;
    QTest::newRow("explorer class") << u".zap"_qs << u"C:\\Files\\ResourceSample.dll,1"_qs;
    QTest::newRow("unquoted command") << u".cmd"_qs << u"C:\\Files\\ResourceSample.dll,1"_qs;
    QTest::newRow("letter case") << u".TXT"_qs << u"C:\\Files\\sample.ico"_qs;
  }
  void iconLocationsResolveAsTheShellDoes() {
    QFETCH(QString, extension);
    QFETCH(QString, location);
    CFileTypeIcons& icons = CFileTypeIcons::Instance();
    icons.GetIcon(extension.toStdU16String(), false);  // registers it when the scan had not
    QCOMPARE(Text(icons.IconLocation(extension.toStdU16String())), location);
  }

  void iconsComeFromTheFilesTheRegistryNames() {
    CFileTypeIcons& icons = CFileTypeIcons::Instance();
    const int large_size = GetSystemMetrics(SM_CXICON);
    const int small_size = GetSystemMetrics(SM_CXSMICON);
    for (const bool large : {true, false}) {
      const QPixmap from_ico = icons.GetIcon(u".txt", large);
      QCOMPARE(from_ico.width(), large ? large_size : small_size);
      // A quoted library and a resource id give the very same picture.
      QVERIFY(SamePicture(icons.GetIcon(u".doc", large), from_ico));
      // Cached per extension and size, whatever the letter case.
      QCOMPARE(icons.GetIcon(u".TXT", large).cacheKey(), from_ico.cacheKey());
      // A program's own icon cannot be read from "%1": the unknown-type
      // icon of that size.
      QVERIFY(SamePicture(icons.GetIcon(u".exe", large),
                          CFileTypeIcons::ExtractIconPixmap(u"C:\\Windows\\system32\\shell32.dll,0", large, false)));
    }
    QVERIFY(!SamePicture(icons.GetIcon(u".txt", true),
                         CFileTypeIcons::ExtractIconPixmap(u"C:\\Windows\\system32\\shell32.dll,0", true, false)));
  }

  void typesWithoutAnIconGiveNone_data() {
    QTest::addColumn<QString>("extension");
    QTest::newRow("no point") << u"txt"_qs;
    QTest::newRow("no DefaultIcon") << u".nodefault"_qs;
    QTest::newRow("empty ProgID") << u".noprogid"_qs;
    QTest::newRow("unregistered") << u".nothing"_qs;
    QTest::newRow("empty") << QString();
  }
  void typesWithoutAnIconGiveNone() {
    QFETCH(QString, extension);
    QVERIFY(CFileTypeIcons::Instance().GetIcon(extension.toStdU16String(), false).isNull());
    QVERIFY(CFileTypeIcons::Instance().IconLocation(extension.toStdU16String()).empty());
  }

  void locationsSplitAtCommasAndLoseTheirQuotes_data() {
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("same");
    QTest::newRow("no comma: index 0") << u"C:\\Files\\ResourceSample.dll"_qs << u"C:\\Files\\ResourceSample.dll,0"_qs;
    QTest::newRow("quoted file") << u"\"C:\\Files\\ResourceSample.dll\",2"_qs << u"C:\\Files\\ResourceSample.dll,2"_qs;
    QTest::newRow("resource id") << u"C:\\Files\\ResourceSample.dll,-9"_qs << u"C:\\Files\\ResourceSample.dll,2"_qs;
    QTest::newRow("named group first") << u"C:\\Files\\ResourceSample.dll,0"_qs
                                       << u"C:\\Windows\\system32\\shell32.dll,3"_qs;
  }
  void locationsSplitAtCommasAndLoseTheirQuotes() {
    QFETCH(QString, location);
    QFETCH(QString, same);
    QVERIFY(SamePicture(CFileTypeIcons::ExtractIconPixmap(location.toStdU16String(), true, false),
                        CFileTypeIcons::ExtractIconPixmap(same.toStdU16String(), true, false)));
  }

  void aMissingFileFallsBackOnlyWhenAsked() {
    const std::u16string missing = u"C:\\Files\\missing.dll,0";
    QVERIFY(CFileTypeIcons::ExtractIconPixmap(missing, false, false).isNull());
    QVERIFY(SamePicture(CFileTypeIcons::ExtractIconPixmap(missing, false, true),
                        CFileTypeIcons::Instance().GetDefaultFileIcon()));
  }

  void theShellsFolderAndUnknownTypeIcons() {
    CFileTypeIcons& icons = CFileTypeIcons::Instance();
    const QPixmap closed = icons.GetFolderIcon(true);
    const QPixmap open = icons.GetFolderIcon(false);
    const QPixmap unknown = icons.GetDefaultFileIcon();
    QCOMPARE(closed.width(), GetSystemMetrics(SM_CXSMICON));
    // The library's named group is the same folder picture as shell32's
    // closed folder.
    QVERIFY(SamePicture(closed, CFileTypeIcons::ExtractIconPixmap(kLibrary + u",0", false, false)));
    QVERIFY(!SamePicture(closed, open));
    QVERIFY(!SamePicture(closed, unknown));
    QVERIFY(!SamePicture(open, unknown));
    // Transparent where the icon's mask says so, opaque elsewhere.
    const QImage image = unknown.toImage();
    bool transparent = false, opaque = false;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const int alpha = qAlpha(image.pixel(x, y));
        QVERIFY(alpha == 0 || alpha == 255);
        (alpha == 0 ? transparent : opaque) = true;
      }
    QVERIFY(opaque);
    QVERIFY(transparent);
  }
};

CALVORIX_GUI_TEST_MAIN(FileTypeIconsTest)
#include "FileTypeIconsTest.moc"
