// The optimise pane's drive map, legend, colour dialog, performance tab and
// the pane itself on a real X server, under the program's application
// object with the real engine and agent of a test machine: the colours in
// the prefix's registry (read back by the hive tools too), the map's
// geometry and pixels, its block updates and blink, the legend's find flow
// on real FAT32 and NTFS images, the pane's dispatch of the views' calls,
// and pictures of the page while a real defragmentation runs.
#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "common/registry/TokenPrivileges.h"
#include "gui/core/App.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/BarChartWidget.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/OleDate.h"
#include "gui/foundation/ProgressBar.h"
#include "gui/foundation/Skin.h"
#include "gui/foundation/StyledTabWidget.h"
#include "gui/foundation/Translation.h"
#include "gui/pages/optimize/BitmapColorTable.h"
#include "gui/pages/optimize/ColorLegendWidget.h"
#include "gui/pages/optimize/EditorTableView.h"
#include "gui/pages/optimize/LegendColorDlg.h"
#include "gui/pages/optimize/OptimizeBitmapWidget.h"
#include "gui/pages/optimize/OptimizePerformanceWidget.h"
#include "gui/pages/optimize/OptimizeSettingsWidget.h"
#include "gui/pages/optimize/OptimizeStatisticsWidget.h"
#include "gui/pages/optimize/OptimizeTableModel.h"
#include "gui/pages/optimize/OptimizeWidget.h"
#include "gui/pages/optimize/ProgressWithStatus.h"
#include "gui/pages/optimize/ShowLegendButton.h"
#include "gui/pages/optimize/StyledBarChart.h"
#include "gui/pages/optimize/VolumeBitmapWidget.h"
#include "gui/pages/optimize/tests/OptimizePartsOfApp.h"
#include "gui/panels/FindFileDialog.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/RecordingOptimizeController.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/locale.h"
#include "win/registry.h"
#include "win/security.h"
#include "win/sysinfo.h"
#include "win/uniquehandle.h"

namespace {

// Upper limit in milliseconds for the slow waits: child processes, blink phases and, tripled to
// six minutes, the defragmentation. The waits end as soon as their condition holds, so a large
// value costs time only when something fails.
constexpr int kMapWaitMs = 120000;
// Keys for drives that exist only in the model. They need only be distinct; `{map}` also appears
// literally in the calls the recording controller is expected to have noted.
const std::u16string kVolume = u"{map}";
const std::u16string kOther = u"{other}";

class CTestApp : public CApp {
 public:
  // The most derived class constructs a virtual base, so the translation context has to be named
  // here again; whatever CApp's own constructor passes to CTranslatable is not used for this
  // object.
  CTestApp(int& argc, char** argv) : CTranslatable(kProgramTranslationContext), CApp(argc, argv) {}
};

// The test drives of the model, replacing whatever it held.
CModelDefrager& ResetDrives() {
  // A reference to the application's one model, not a copy, so what a test writes through it is
  // what the widgets read. Drives, current drive and selection are emptied together, because the
  // last two hold keys into the first and must not name a drive that has gone.
  CModelDefrager& model = *GetApp()->ModelSet().Defrager();
  model.drives.clear();
  model.currentDrive.reset();
  model.selectedDrives.clear();
  return model;
}

// Builds the entry without putting it into the model, so a caller can still set single blocks, a
// found file or a history. The block list has the full 3600 entries, which lets tests write to any
// cell index directly.
DriveEntry MapDrive(const std::u16string& volume, const char16_t* name, uint32_t fill = BlockFreeSpace) {
  DriveEntry entry;
  entry.Name = name;
  entry.volumeGuid = volume;
  entry.EngineFileSystem = QStringLiteral("FAT32");
  entry.SizeMB = 64;
  entry.clusterMap.blocks.assign(CVolumeBitmapWidget::kMapBlocks, fill);
  return entry;
}

// `entry` as the model's current drive, shown in `map` at 1001 x 361.
void ShowMapOf(CVolumeBitmapWidget& map, DriveEntry entry) {
  CModelDefrager& model = *GetApp()->ModelSet().Defrager();
  // The key is copied out first, because the move on the next line empties `entry`, its volumeGuid
  // included.
  const std::u16string volume = entry.volumeGuid;
  model.drives[volume] = std::move(entry);
  model.currentDrive = volume;
  // 100 columns at a pitch of 10 plus the closing grid line make 1001, and 36 rows at 10 plus one
  // make 361, so cells come out 11 x 11 with no spare pixels. Qt holds back the resize event of a
  // hidden widget until it is shown, hence show() comes before Refresh(), which draws only into a
  // finished layout.
  map.resize(1001, 361);
  map.show();
  map.Refresh();
}

// Removes the value but leaves the key, and ignores the result because there is often no value to
// delete.
void DeleteColors() {
  win::registry::DeleteValue(HKEY_CURRENT_USER, BitmapColorTable::kKeyPath, BitmapColorTable::kValueName);
}

// Reads the registry directly rather than through BitmapColorTable, so a test sees what was stored
// and not the defaults the table would fill in. A value that is absent, of another type or
// unreadable comes back as an empty list.
std::vector<std::u16string> StoredColors() {
  std::vector<std::u16string> strings;
  if (win::registry::GetMultiString(HKEY_CURRENT_USER, BitmapColorTable::kKeyPath, BitmapColorTable::kValueName,
                                    &strings) != ERROR_SUCCESS)
    strings.clear();
  return strings;
}

// The colour key under HKCU with the access list `sddl`.
bool SetColorKeyAccess(const char16_t* sddl) {
  // Asks only for the rights needed to change the access list. Windows grants these two to a key's
  // owner whatever the list says, so the call that lifts a read-only list can still open the key.
  win::UniqueKey key;
  if (key.Open(HKEY_CURRENT_USER, BitmapColorTable::kKeyPath, READ_CONTROL | WRITE_DAC)) return false;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The converter allocates the descriptor and the caller has to free it with LocalFree. The
  // status is kept in a variable so that the memory is released on success and on failure alike.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) return false;
  const LSTATUS status = RegSetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  return status == ERROR_SUCCESS;
}

// Runs `act` on the next modal window to open, once it is up, unless
// `cancelled` is set first.
void OnNextModal(std::function<void(QWidget*)> act, std::shared_ptr<bool> cancelled = nullptr) {
  // A modal box blocks its caller in a nested event loop, and this timer fires inside that loop.
  // It therefore has to be armed before the action that opens the box; afterwards is too late,
  // since control only returns once the box has closed.
  QTimer::singleShot(0, [act, cancelled] {
    if (cancelled && *cancelled) return;
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
      // Nothing is open yet, so the watch is armed for another turn. The call returns to the event
      // loop first, so the stack does not grow. Without `cancelled` this goes on until some modal
      // appears, even one belonging to a later test; a caller that may see no box has to pass the
      // flag and set it.
      OnNextModal(act, cancelled);
      return;
    }
    act(modal);
  });
}

// Answers the next message box with `button`, keeping its text.
void AnswerNextBox(QMessageBox::StandardButton button, QString* text) {
  // Title and text are joined with a bar so that one string can be checked for both. They are read
  // before the click, because the click closes the box. `button` must be one the box really has. A
  // modal that is not a message box uses up the watch and stays open.
  OnNextModal([button, text](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box) return;
    if (text) *text = box->windowTitle() + QStringLiteral("|") + box->text();
    box->button(button)->click();
  });
}

// Looks into the map's canvas image, not at the screen, so the result does not depend on when the
// window is painted or exposed. Points from CellRect can be used as they are.
QColor CanvasAt(const CVolumeBitmapWidget& map, QPoint point) { return map.Canvas().pixelColor(point); }

// The colour `colour` under black at alpha 96, as the blink darkens it.
QColor Darkened(const QColor& colour) {
  // With alpha 96 the share kept is 1 - 96/255, about 0.624, so (47, 115, 250) becomes (29, 72,
  // 156). The blending painter may round differently, which is why the comparison allows a small
  // tolerance.
  const double keep = 1.0 - CVolumeBitmapWidget::kBlinkAlpha / 255.0;
  return QColor(qRound(colour.red() * keep), qRound(colour.green() * keep), qRound(colour.blue() * keep));
}

// Returns standard output only. A program that cannot start or prints nothing gives an empty
// string and no error of its own; the caller's check of the content is what fails then.
QString Output(const QString& program, const QStringList& args) {
  QProcess process;
  process.start(program, args);
  process.waitForFinished(kMapWaitMs);
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The image's facts as read by FatImage.py, independently of the platform.
QJsonObject ReadFat(const std::filesystem::path& image, const QStringList& names = {}) {
  // The reader gets the image's path and the names of the files whose cluster chains are wanted.
  // Callers use `total`, `free` as pairs of first cluster and length, and `files` by name. Output
  // that is not JSON becomes an empty object.
  const QString script =
      QString::fromLocal8Bit(qgetenv("CALVORIX_SOURCE_DIR")) + QStringLiteral("/gui/pages/optimize/tests/FatImage.py");
  return QJsonDocument::fromJson(
             Output(QStringLiteral("python3"),
                    QStringList{script, QStringLiteral("clusters"), QString::fromStdString(image.string())} + names)
                 .toUtf8())
      .object();
}

// Scales a cluster number to the 3600 blocks and rounds to the nearest. With 7200 clusters the
// factor is 0.5: cluster 1 gives 0.5 and lands in block 1, cluster 2 gives 1 and stays there. The
// last one, 7199, gives 3599.5, would round up to 3600 and is held at 3599.
uint32_t BlockOfCluster(uint64_t cluster, uint64_t total) {
  const double block = std::floor(double(cluster) * (3600.0 / double(total)) + 0.5);
  return static_cast<uint32_t>(std::min(block, 3599.0));
}

// Finds the engine's key for a drive letter. rfind with position 0 can match only at the start of
// the name, so it is a prefix test. The result is empty when the engine reports failure or no name
// matches.
std::u16string FindVolume(const char16_t* prefix) {
  std::list<std::u16string> volumes;
  if (FAILED(GetApp()->Optimize().Engine().GetVolumeGuids(&volumes))) return {};
  for (const std::u16string& volume : volumes) {
    std::u16string name;
    if (SUCCEEDED(GetApp()->Optimize().Engine().GetDriveDisplayName(volume, &name)) && name.rfind(prefix, 0) == 0)
      return volume;
  }
  return {};
}

// Set by main before the tests run. The tests that check the engine against the raw image read the
// file through this path, not through the drive letter.
std::filesystem::path g_fat32Image;

}  // namespace

// Qt Test runs the private slots in the order they are declared, all in one process with one
// application, model and registry. The order matters: the find test needs a fragmented file on H:,
// and the defragmentation, declared last, rearranges that same image. A test that changes the
// locale, the key's access list or a static hook has to put it back for those after it.
class OptimizeMapTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls a slot of this name before each test. With the stored colours gone, an empty
  // StoredColors() means that nothing has been saved since the test began.
  void init() {
    ResetDrives();
    DeleteColors();
  }

  void theColourTableTakesOnlyAWholeList() {
    // String i belongs to kind i + 1: index 0, #2f73fa, is kind 1's (47, 115, 250), and index 8,
    // #faffff, is kind 9's, the free space. The tests below move between kinds and list positions
    // by this offset of one.
    const std::vector<std::u16string> defaults = BitmapColorTable(false).ToStrings();
    QCOMPARE(defaults, (std::vector<std::u16string>{u"#2f73fa", u"#f88625", u"#1dd913", u"#ff11e8", u"#e8e21d",
                                                    u"#b68b2f", u"#aeb09b", u"#ac7ed1", u"#faffff", u"#552d2d",
                                                    u"#000000", u"#202020", u"#f0f0f0"}));
    // Reading without a key leaves an empty key behind.
    win::registry::DeleteTree(HKEY_CURRENT_USER, BitmapColorTable::kKeyPath);
    QCOMPARE(BitmapColorTable(true).ToStrings(), defaults);
    QVERIFY(win::registry::KeyExists(HKEY_CURRENT_USER, BitmapColorTable::kKeyPath));

    std::vector<std::u16string> thirteen(13, u"#102030");
    thirteen[0] = u"#abc";
    thirteen[1] = u"red";
    thirteen[2] = u"not a colour";
    // Each row is a stored value and the list the table must make of it. A wrong count, 12 or 14,
    // discards the whole value, and so does a single text in place of a list. With exactly 13
    // strings, one that is no colour costs only its own place.
    const struct {
      std::vector<std::u16string> stored;
      bool asText;
      std::vector<std::u16string> read;
    } rows[] = {
        {std::vector<std::u16string>(12, u"#102030"), false, defaults},
        {std::vector<std::u16string>(14, u"#102030"), false, defaults},
        {{u"#102030"}, true, defaults},
        {thirteen, false,
         [&] {
           std::vector<std::u16string> read(13, u"#102030");
           // A three-digit colour doubles its digits, and a colour name comes back in hexadecimal,
           // so the table's output is in one form however the value was written.
           read[0] = u"#aabbcc";
           read[1] = u"#ff0000";
           read[2] = defaults[2];  // no colour: the kind's default
           return read;
         }()},
    };
    for (const auto& row : rows) {
      if (row.asText)
        QCOMPARE(win::registry::SetString(HKEY_CURRENT_USER, BitmapColorTable::kKeyPath, BitmapColorTable::kValueName,
                                          row.stored[0]),
                 0);
      else
        QCOMPARE(win::registry::SetMultiString(HKEY_CURRENT_USER, BitmapColorTable::kKeyPath,
                                               BitmapColorTable::kValueName, row.stored),
                 0);
      const BitmapColorTable table(true);
      QCOMPARE(table.ToStrings(), row.read);
      // Kinds run from 1 to 13. A number on either side, here 0 and 14, gives a middle grey and
      // does not reach outside the list.
      QCOMPARE(table.ColorOf(0), QColor(127, 127, 127));
      QCOMPARE(table.ColorOf(14), QColor(127, 127, 127));
    }

    QCOMPARE(BitmapColorTable(false).SaveToRegistry(), 0);
    QCOMPARE(StoredColors(), defaults);
    QCOMPARE(BitmapColorTable(true).ToStrings(), defaults);
  }

  void theStoredValueIsWhatTheHiveToolReads() {
    // The value is written into a hive file of its own, mounted under HKEY_USERS, unmounted and
    // then read by a separate program. This checks the bytes on disk, which reading back through
    // the same registry functions could not do.
    const std::filesystem::path hive = std::filesystem::path(qgetenv("CALVORIX_PREFIX").constData()) / "colors.dat";
    QCOMPARE(win::registry::CreateHiveFile(hive, 0), 0u);
    win::UniqueHandle token;
    QVERIFY(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.Put()));
    {
      // Loading and unloading a hive need both the backup and the restore privilege. They are held
      // only within this block, and the value is written without them.
      ScopedPrivilege backup(token.Get(), SE_BACKUP_NAME);
      ScopedPrivilege restore(token.Get(), SE_RESTORE_NAME);
      QCOMPARE(win::registry::LoadHiveFile(u"ColorTest", hive), 0u);
    }
    {
      // The handle has to close before the hive is unloaded, because a hive with an open key
      // cannot be unloaded; the enclosing block sees to that.
      win::UniqueKey key;
      QCOMPARE(RegCreateKeyExW(HKEY_USERS, u"ColorTest\\Colors", 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_READ | KEY_WRITE, nullptr, key.Put(), nullptr),
               0);
      QCOMPARE(WriteMultiStringValue(key.Get(), BitmapColorTable::kValueName, BitmapColorTable(false).ToStrings()), 0);
    }
    {
      ScopedPrivilege backup(token.Get(), SE_BACKUP_NAME);
      ScopedPrivilege restore(token.Get(), SE_RESTORE_NAME);
      QCOMPARE(win::registry::UnloadHiveFile(u"ColorTest"), 0u);
    }
    const QString exported =
        Output(QStringLiteral("hivexregedit"),
               {QStringLiteral("--export"), QString::fromStdString(hive.string()), QStringLiteral("\\Colors")});
    // UTF-16LE, a NUL after each string and a final NUL.
    QByteArray bytes;
    // Each default is seven characters plus its NUL, eight UTF-16 units or 16 bytes. Thirteen of
    // them and the closing NUL make 210 bytes.
    for (const std::u16string& text : BitmapColorTable(false).ToStrings())
      bytes += QByteArray(reinterpret_cast<const char*>(text.c_str()), int((text.size() + 1) * 2));
    bytes += QByteArray(2, '\0');
    QString expected = QStringLiteral("\"ColorsForBitmap\"=hex(7):");
    // The export writes bytes as two-digit lower-case hexadecimal separated by commas, and hex(7)
    // is its mark for a multi-string. The first text, beginning with #2, therefore starts
    // 23,00,32,00.
    for (int i = 0; i < bytes.size(); ++i)
      expected += (i ? QStringLiteral(",") : QString()) + QStringLiteral("%1").arg(uchar(bytes[i]), 2, 16, QChar('0'));
    QString joined = exported;
    // The export wraps long values with a backslash at the end of the line and indents the next
    // one. Taking out the wraps and blanks leaves one unbroken run that can be searched for the
    // expected text.
    joined.remove(QStringLiteral("\\\n")).remove(QLatin1Char(' ')).remove(QLatin1Char('\r'));
    QVERIFY2(joined.contains(expected), qPrintable(exported));
  }

  void theGridFillsTheWidgetExactly() {
    // One pixel closes the grid and the rest is divided among the cells: (1001 - 1) / 100 is a
    // pitch of 10 and a cell of 11, as neighbours overlap by a line. At 180 x 135 the pitches are
    // 1 and 3, giving cells of 2 x 4. An empty `last` means that only the outer edges are checked.
    const struct {
      QSize size;
      QSize cell;
      QRect last;
    } rows[] = {
        {{1001, 361}, {11, 11}, {990, 350, 11, 11}},
        {{1051, 361}, {11, 11}, {1039, 350, 12, 11}},
        {{180, 135}, {2, 4}, {}},
        {{777, 333}, {8, 10}, {}},
    };
    for (const auto& row : rows) {
      CVolumeBitmapWidget map(OptimizePartsOfApp());
      map.resize(row.size);
      map.show();
      QCOMPARE(map.size(), row.size);
      QCOMPARE(map.CellSize(), row.cell);
      QCOMPARE(map.CellRect(0).topLeft(), QPoint(0, 0));
      const QRect last = map.CellRect(3599);
      if (!row.last.isNull()) QCOMPARE(last, row.last);
      // The last cell has to end on the widget's last pixel, whatever remainder the division
      // leaves. At 1051 there are 50 pixels to spare for 100 columns, so the last cell starts at
      // 1039 and is 12 wide, ending at 1050.
      QCOMPARE(last.right(), row.size.width() - 1);
      QCOMPARE(last.bottom(), row.size.height() - 1);
      // Neighbours share one grid line; odd columns take the spare pixels at 1051.
      for (int c = 1; c < 100; ++c) {
        int flags = 0;
        const QRect here = map.CellRect(c, &flags);
        // QRect::right() is the last pixel inside the rectangle, so equal values mean that the two
        // cells share this pixel column, not merely that they touch.
        QCOMPARE(here.left(), map.CellRect(c - 1).right());
        if (row.size.width() == 1051) QCOMPARE(bool(flags & CVolumeBitmapWidget::kWider), c % 2 == 1);
      }
    }
  }

  void cellsShowTheirKindOutlinesAndTips() {
    ResetDrives();
    DriveEntry entry = MapDrive(kVolume, u"G:\\");
    entry.clusterMap.blocks[0] = 1;
    // The low four bits are the kind and 0x10 marks fragmented files, so 0x19 is kind 9 outlined
    // and 0x11 kind 1 outlined. The cells from 202 on stand two columns or two rows apart, so the
    // outline of one does not run over the pixels checked in another.
    entry.clusterMap.blocks[1] = 0x19;
    entry.clusterMap.blocks[202] = 0x19;
    entry.clusterMap.blocks[404] = 14;
    entry.clusterMap.blocks[406] = 15;
    entry.clusterMap.blocks[606] = 0x11;
    entry.clusterMap.blocks[608] = 9;
    entry.clusterMap.blocks[808] = 13;
    entry.clusterMap.blocks[810] = 0;
    entry.clusterMap.foundFileExtents = {606, 608};
    entry.foundFileName = u"G:\\DIR\\A.BIN";
    CRecordingOptimizeController controller;
    CVolumeBitmapWidget map(OptimizePartsOfApp(&controller));
    ShowMapOf(map, std::move(entry));
    QCOMPARE(map.DriveKey(), kVolume);

    // A plain cell: grid, light top band, its colour below.
    const QRect plain = map.CellRect(0);
    QCOMPARE(CanvasAt(map, plain.topLeft()), QColor(226, 234, 245));
    QCOMPARE(CanvasAt(map, plain.bottomLeft() + QPoint(1, -1)), QColor(47, 115, 250));
    const QColor blue(47, 115, 250);
    // The band has 0.6 of the saturation and 1.2 times the brightness, capped at full. Blue's
    // value of 250/255 would become 1.18 and is held at 1. Both sides are turned into rgb()
    // because QColor's comparison also compares the colour model, and an HSV colour does not equal
    // the same colour in RGB.
    QCOMPARE(
        CanvasAt(map, plain.topLeft() + QPoint(1, 1)).rgb(),
        QColor::fromHsvF(blue.hsvHueF(), blue.hsvSaturationF() * 0.6f, std::min(blue.valueF() * 1.2f, 1.0f)).rgb());
    // 0x19: the free-space colour, outlined.
    const QRect outlined = map.CellRect(202);
    // The four corners lie on grid lines shared with neighbours, so they show that the outline is
    // drawn over the grid and not beneath it.
    for (QPoint corner : {outlined.topLeft(), outlined.bottomRight(), outlined.topRight(), outlined.bottomLeft()})
      QCOMPARE(CanvasAt(map, corner), QColor(6, 6, 6));
    QVERIFY(SameColour(CanvasAt(map, outlined.bottomLeft() + QPoint(2, -2)), QColor(250, 255, 255), 12));
    // Kinds 14 and 15 draw nothing.
    for (int cell : {404, 406}) QCOMPARE(map.Canvas().pixel(map.CellRect(cell).center()), 0u);

    // The selection comes first, then the 0x10 bit. Cell 606 is selected and fragmented and names
    // the file, while 202 says fragmented although its kind is free space. Cell 404 still has a
    // tip although nothing is drawn there.
    const struct {
      int cell;
      std::optional<QString> tip;
    } tips[] = {
        {202, QStringLiteral("Fragmented")},
        {0, QStringLiteral("Not Fragmented")},
        {606, QStringLiteral("Selected File:\n\nG:\\DIR\\A.BIN")},
        {608, std::nullopt},  // selected, but free space
        {808, std::nullopt},
        {810, std::nullopt},
        {404, QStringLiteral("Not Fragmented")},
    };
    for (const auto& row : tips) QCOMPARE(map.ToolTipAt(map.CellRect(row.cell).center()), row.tip);
    // On a shared grid line the lower index wins.
    QCOMPARE(map.ToolTipAt(QPoint(map.CellRect(1).left(), map.CellRect(1).center().y())),
             std::optional<QString>(QStringLiteral("Not Fragmented")));

    // A click ends the highlight through the controller; without a drive shown it does nothing.
    QTest::mouseClick(&map, Qt::LeftButton, {}, QPoint(5, 5));
    // Cell 0 under the click is not part of the found file, so a click on any cell can end the
    // highlight. The recorded call carries the shown drive with an empty cell list and an empty
    // name.
    QCOMPARE(controller.CallsOf(QStringLiteral("SetFoundFile")),
             QStringList{QStringLiteral("SetFoundFile({map},[],)")});
    // The model still has a current drive at this point. This second map just has not taken it
    // through Refresh, and its click must add nothing to the one call already recorded.
    CVolumeBitmapWidget blank(OptimizePartsOfApp(&controller));
    blank.show();
    QTest::mouseClick(&blank, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(controller.CallsOf(QStringLiteral("SetFoundFile")).size(), 1);
  }

  void blockUpdatesStayWithinTheMap() {
    CVolumeBitmapWidget map(OptimizePartsOfApp());
    ShowMapOf(map, MapDrive(kVolume, u"G:\\"));
    std::vector<uint32_t> expected(3600, BlockFreeSpace);
    // The values around 3600 test the clipping, and those around 2^31 and 2^32 test the sum of
    // start and count. In 32 bits a start of 0xFFFFFFFF and a count of 2 would wrap to 1 and look
    // like a range near the beginning.
    const uint32_t edges[] = {0, 1, 99, 100, 3599, 3600, 3601, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    // The fixed seed makes every run use the same sequence, so a failing round can be repeated.
    QRandomGenerator random(78);
    for (int round = 0; round < 3000; ++round) {
      const uint32_t kind = random.bounded(256);
      // Odd rounds take the start from the edge list, and rounds not divisible by three take the
      // count from it. Six rounds in a row thus cover all four mixes of edge and ordinary values.
      const uint32_t start = round % 2 ? edges[random.bounded(int(std::size(edges)))] : random.bounded(3700);
      const uint32_t count = round % 3 ? edges[random.bounded(int(std::size(edges)))] : random.bounded(200);
      map.SetBlocks(kind, start, count);
      // The model of the expected result adds in 64 bits so that it cannot wrap: start 1 with
      // count 0xFFFFFFFF fills cells 1 to 3599, and a start of 3600 or more fills none. The value
      // is kept whole, bits above the kind included.
      for (uint64_t i = start; i < uint64_t(start) + count && i < 3600; ++i) expected[i] = kind;
      QCOMPARE(map.Cells(), expected);
    }
    // A plain value next to an outlined cell keeps that neighbour's outline whole.
    map.SetBlocks(BlockFreeSpace, 0, 3600);
    // Cell 151 shares the right edge of 150, and 251 shares only its bottom-right corner. Both are
    // drawn after it, and each would paint its own grid colour over that outline if SetBlocks did
    // not draw the neighbouring outlines again.
    map.SetBlocks(0x11, 150, 1);
    map.SetBlocks(1, 151, 1);
    map.SetBlocks(1, 251, 1);
    const QRect neighbour = map.CellRect(150);
    for (int y = neighbour.top(); y <= neighbour.bottom(); ++y)
      QCOMPARE(CanvasAt(map, QPoint(neighbour.right(), y)), QColor(6, 6, 6));
    for (int x = neighbour.left(); x <= neighbour.right(); ++x)
      QCOMPARE(CanvasAt(map, QPoint(x, neighbour.bottom())), QColor(6, 6, 6));
    QCOMPARE(CanvasAt(map, map.CellRect(151).bottomLeft() + QPoint(2, -1)), QColor(47, 115, 250));
  }

  void theFoundFileBlinksUntilTheSelectionEnds() {
    CModelDefrager& model = ResetDrives();
    DriveEntry entry = MapDrive(kVolume, u"G:\\", 1);
    entry.clusterMap.foundFileExtents = {7, 3600, 99999};  // cells beyond the map are ignored
    entry.foundFileName = u"G:\\A.BIN";
    CVolumeBitmapWidget map(OptimizePartsOfApp());
    ShowMapOf(map, std::move(entry));
    QCOMPARE(map.SelectedCells(), std::set<int>{7});
    QVERIFY(map.BlinkTimerId() != 0);
    // Two pixels in from the left and bottom edges, clear of the grid and below the light band, so
    // the pixel has the cell's plain colour when the blink is off.
    const QPoint inside = map.CellRect(7).bottomLeft() + QPoint(2, -2);
    // The pixels are read directly after the wait, without returning to the event loop, so the
    // blink timer cannot switch the phase between the two.
    QTRY_VERIFY_WITH_TIMEOUT(map.IsBlinkOn(), kMapWaitMs);
    QVERIFY(SameColour(CanvasAt(map, inside), Darkened(QColor(47, 115, 250)), 2));
    QCOMPARE(CanvasAt(map, map.CellRect(7).topLeft()), QColor(226, 234, 245));  // the grid is never touched
    QTRY_VERIFY_WITH_TIMEOUT(!map.IsBlinkOn(), kMapWaitMs);
    QCOMPARE(CanvasAt(map, inside), QColor(47, 115, 250));

    // The selection ends in the model and reaches the map through Refresh. The timer is waited for
    // rather than checked at once, so the test does not require it to stop within that call.
    model.drives[kVolume].clusterMap.foundFileExtents.clear();
    map.Refresh();
    QTRY_COMPARE_WITH_TIMEOUT(map.BlinkTimerId(), 0, kMapWaitMs);
  }

  void theKitWidgets() {
    // The stretch factors divide ten parts between bar and label: 4 asked gives 4 and 6, and 12 is
    // held at 9 so the label keeps 1. Zero and negative requests lead to the values in the two
    // middle rows.
    const struct {
      bool labelFirst;
      int asked;
      int bar;
      int label;
    } rows[] = {{true, 12, 9, 1}, {false, 0, 0, -1}, {false, -5, -1, -1}, {true, 4, 4, 6}};
    for (const auto& row : rows) {
      CProgressWithStatus progress(row.labelFirst, row.asked);
      QLayout* layout = progress.layout();
      // The positions are looked up because labelFirst swaps the two; the stretch belongs to a
      // position in the layout, not to a widget.
      const int bar_at = layout->indexOf(progress.Bar()), label_at = layout->indexOf(progress.Label());
      QCOMPARE(bar_at, row.labelFirst ? 1 : 0);
      QCOMPARE(label_at, row.labelFirst ? 0 : 1);
      auto* box = static_cast<QBoxLayout*>(layout);
      QCOMPARE(box->stretch(bar_at), row.bar);
      QCOMPARE(box->stretch(label_at), row.label);
      progress.SetStatusText(QStringLiteral("Moving"));
      progress.SetProgress(42);
      QCOMPARE(progress.Label()->text(), QStringLiteral("Moving"));
      QCOMPARE(progress.Bar()->value(), 42);
    }

    CShowLegendButton legend;
    QSignalSpy clicked(&legend, &CShowLegendButton::Clicked);
    QCOMPARE(legend.Button()->text(), QStringLiteral("Show Color Legend"));
    legend.Button()->click();
    legend.Button()->click();
    QCOMPARE(clicked.count(), 2);

    CStyledBarChart chart;
    chart.resize(300, 200);
    const QImage picture = chart.grab().toImage();
    QCOMPARE(picture.pixelColor(150, 1), SkinColor(GetSkinColors(), CStyledBarChart::kBackgroundSkinColor));
    QVERIFY(picture.pixelColor(0, 0) != SkinColor(GetSkinColors(), CStyledBarChart::kBackgroundSkinColor));
  }

  void chartDatesFollowTheUserLocale() {
    const std::u16string international = u"Control Panel\\International";
    // Windows' iDate is 0 for month-day-year, 1 for day-month-year and 2 for year-month-day, so 5
    // March 2010 reads differently in the first three rows. Japanese shows month and day whatever
    // the order. A primary language is the low ten bits of the identifier: 0x11 for 0x411, but
    // 0x51 for 0x451.
    const struct {
      const char16_t* locale;
      const char16_t* order;
      const char* label;
    } rows[] = {
        {u"00000409", u"1", "05/03/10"},
        {u"00000409", u"2", "10/03/05"},
        {u"00000409", u"0", "03/05/10"},
        {u"00000411", u"1", "03/05"},
        {u"00000411", u"2", "03/05"},
        // 0x451 shares Japanese's low six bits but is another language.
        {u"00000451", u"1", "03/05/10"},
    };
    const QDateTime when(QDate(2010, 3, 5), QTime(12, 0));
    for (const auto& row : rows) {
      QCOMPARE(win::registry::SetString(HKEY_CURRENT_USER, international, u"Locale", row.locale), 0);
      QCOMPARE(win::registry::SetString(HKEY_CURRENT_USER, international, u"iDate", row.order), 0);
      char16_t order[8] = {};
      const int got = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_ILDATE, order, 8);
      QVERIFY2(when.toString(ChartDateFormat()) == QString::fromLatin1(row.label),
               qPrintable(QStringLiteral("%1 %2 %3 %4")
                              .arg(got)
                              .arg(QString::fromStdU16String(order))
                              .arg(GetUserDefaultLangID(), 0, 16)
                              .arg(GetLastError())));
    }
    // These settings are stored in the registry and outlive the loop. US English is put back
    // because later tests build widgets and measure dates under it.
    win::registry::SetString(HKEY_CURRENT_USER, international, u"Locale", u"00000409");
    win::registry::SetString(HKEY_CURRENT_USER, international, u"iDate", u"0");

    // Two runs: two bar pairs, the older on the left, tips naming the date.
    CModelDefrager& model = ResetDrives();
    DriveEntry entry = MapDrive(kVolume, u"G:\\");
    const double older = DateTimeToVariantTime(QDateTime(QDate(2010, 3, 5), QTime(10, 0), Qt::UTC));
    const double newer = DateTimeToVariantTime(QDateTime(QDate(2010, 4, 9), QTime(10, 0), Qt::UTC));
    // The newer run is listed first on purpose: the chart has to sort by date itself for the older
    // one to appear on the left. A point holds the time, the figure before and the figure after
    // the run.
    entry.FragmentationHistory = {{newer, 30, 3}, {older, 40, 4}};
    model.drives[kVolume] = entry;
    COptimizePerformanceWidget tab(OptimizePartsOfApp());
    QVERIFY(!tab.Chart(1)->Geometry() || tab.Chart(1)->Geometry()->bars.isEmpty());
    model.currentDrive = kVolume;
    tab.Refresh();
    tab.resize(900, 400);
    tab.show();
    QTRY_VERIFY(tab.Chart(1)->Geometry() && tab.Chart(1)->Geometry()->bars.size() == 2);
    CBarChartWidget* chart = tab.Chart(1);
    const auto& bars = chart->Geometry()->bars;
    QVERIFY(bars[0].first.left() < bars[1].first.left());
    // History times are in UTC, but a tip names the local day, so the expected text takes the same
    // conversion. Near midnight the two dates can differ.
    const QString older_text =
        QLocale::system().toString(UtcVariantTimeToLocalDateTime(older).date(), QLocale::ShortFormat);
    QTest::mouseMove(chart, bars[0].second.center().toPoint());
    QTRY_COMPARE(chart->toolTip(), QStringLiteral("Fragmentation after defragmentation on %1").arg(older_text));
    QTest::mouseMove(chart, bars[0].first.topLeft().toPoint() + QPoint(1, 1));
    QTRY_COMPARE(chart->toolTip(), QStringLiteral("Fragmentation before defragmentation on %1").arg(older_text));
    // The charts read separate histories, and only the fragmentation history has been filled, so
    // the first chart stays empty.
    QCOMPARE(tab.Chart(0)->Geometry()->bars.size(), 0);
    // Without a current drive the charts keep what they show.
    model.currentDrive.reset();
    tab.Refresh();
    QCOMPARE(tab.Chart(1)->Geometry()->bars.size(), 2);
    QCOMPARE(tab.minimumHeight(), 342);
    // Two runs of one date are two bar pairs.
    model.drives[kVolume].PerformanceHistory = {{older, 10, 20}, {older, 30, 40}};
    model.currentDrive = kVolume;
    tab.Refresh();
    QTRY_VERIFY(tab.Chart(0)->Geometry() && tab.Chart(0)->Geometry()->bars.size() == 2);
  }

  // The walk shows the charts empty: with four runs each, the tab at its
  // narrowest (narrower than three charts at their preferred width) still
  // shows every title whole and the dates clear of each other.
  void theNarrowestPerformanceTabKeepsTitlesAndDatesApart() {
    CModelDefrager& model = ResetDrives();
    DriveEntry entry = MapDrive(kVolume, u"G:\\");
    std::vector<HistoryPoint> runs;
    for (int day = 25; day <= 28; ++day)
      runs.push_back({DateTimeToVariantTime(QDateTime(QDate(2008, 12, day), QTime(12, 0), Qt::UTC)), 50, 60});
    // The same four runs go to all three charts, so the narrow width is tested with each title and
    // with equally crowded dates.
    entry.PerformanceHistory = entry.FragmentationHistory = entry.FreeSpaceFragmentationHistory = runs;
    model.drives[kVolume] = entry;
    model.currentDrive = kVolume;
    COptimizePerformanceWidget tab(OptimizePartsOfApp());
    // Sized before it is mapped: the X server's answer to a map at the
    // preferred size can otherwise arrive after the resize and undo it.
    tab.resize(1, 400);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    QTRY_VERIFY2(tab.width() < 3 * tab.Chart(0)->sizeHint().width(), qPrintable(QString::number(tab.width())));
    for (int column = 0; column < 3; ++column) {
      CBarChartWidget* chart = tab.Chart(column);
      QTRY_VERIFY(chart->Geometry() && chart->Geometry()->bars.size() == 4);
      QFont bold = chart->font();
      bold.setBold(true);
      QVERIFY2(QFontMetrics(bold).horizontalAdvance(chart->Title()) < chart->width(), qPrintable(chart->Title()));
      // Each date is centred under its slot's first bar, as wide as its text.
      const auto& bars = chart->Geometry()->bars;
      // The dates are centred under their bars, so two neighbours stay apart only if their centres
      // are further from each other than one text is wide.
      const int date = chart->fontMetrics().horizontalAdvance(QStringLiteral("12/28/08"));
      for (int i = 0; i + 1 < 4; ++i)
        QVERIFY2(bars[i + 1].first.center().x() - bars[i].first.center().x() > date,
                 qPrintable(QStringLiteral("%1: dates %2 and %3 at width %4")
                                .arg(chart->Title())
                                .arg(i)
                                .arg(i + 1)
                                .arg(chart->width())));
    }
  }

  void theColourDialogEditsACopyAndSavesOnOk() {
    for (int row = -1; row <= 12; ++row) {
      // Entry row + 1 is the expected kind, so the list starts with row -1. Rows outside the
      // table, -1 and 12, give 13, the background. The table's order is not the order of kinds:
      // row 4 is kind 8 and row 11 is kind 12.
      const int kinds[] = {13, 1, 2, 3, 4, 8, 11, 9, 5, 6, 7, 10, 12, 13};
      QCOMPARE(CLegendColorDlg::RowKind(row), kinds[row + 1]);
    }
    QList<QColor> asked;
    QColor answer = Qt::red;
    // The chooser is static and stands in for the modal colour dialog. It captures `asked` and
    // `answer` by reference, so it has to be taken out before this function returns, which the
    // last line does.
    CLegendColorDlg::SetColorChooser([&](const QColor& current, QWidget*) {
      asked << current;
      return answer;
    });
    CRecordingOptimizeController controller;
    {
      CLegendColorDlg dialog(OptimizePartsOfApp(&controller));
      QCOMPARE(dialog.windowTitle(), QStringLiteral("Bitmap Properties"));
      QCOMPARE(dialog.Table()->item(4, 2)->text(), QStringLiteral("Boot"));
      dialog.ChangeButton()->click();  // row 0, selected at the start
      QCOMPARE(dialog.Colors().ColorOf(1), QColor(Qt::red));
      answer = Qt::green;
      dialog.show();
      QVERIFY(QTest::qWaitForWindowExposed(&dialog));
      const QRect boot = dialog.Table()->visualItemRect(dialog.Table()->item(4, 2));
      QVERIFY(boot.isValid());
      emit dialog.Table()->cellDoubleClicked(4, 0);
      QCOMPARE(dialog.Colors().ColorOf(8), QColor(Qt::green));
      answer = QColor();  // cancelled
      dialog.ChangeColorRow(4);
      QCOMPARE(dialog.Colors().ColorOf(8), QColor(Qt::green));
      // The third question already shows green: the dialog offers the colour from its edited copy,
      // not the stored one. The answer to it was an invalid colour, which counts as cancelled and
      // leaves the copy alone.
      QCOMPARE(asked, (QList<QColor>{QColor(47, 115, 250), QColor(172, 126, 209), QColor(Qt::green)}));
      dialog.RestoreDefaults();
      dialog.CancelButton()->click();
      QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
    QVERIFY(StoredColors().empty());
    QVERIFY(controller.CallsOf(QStringLiteral("RefreshCurrentDriveMap")).isEmpty());

    // "Ok" stores all 13; the background keeps its stored colour.
    std::vector<std::u16string> stored = BitmapColorTable(false).ToStrings();
    // Index 12 is kind 13, the background, which no row of the table reaches. A colour other than
    // the default shows whether saving writes back what was stored or silently resets it.
    stored[12] = u"#123456";
    QCOMPARE(win::registry::SetMultiString(HKEY_CURRENT_USER, BitmapColorTable::kKeyPath, BitmapColorTable::kValueName,
                                           stored),
             0);
    answer = QColor(1, 2, 3);
    {
      CLegendColorDlg dialog(OptimizePartsOfApp(&controller));
      dialog.ChangeColorRow(11);
      dialog.OkButton()->click();
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    stored[11] = u"#010203";
    QCOMPARE(StoredColors(), stored);
    QCOMPARE(controller.CallsOf(QStringLiteral("RefreshCurrentDriveMap")).size(), 1);
    {
      CLegendColorDlg dialog(OptimizePartsOfApp(&controller));
      // Restoring the defaults also covers the background, so the #123456 stored above is gone
      // after Ok.
      dialog.RestoreDefaults();
      dialog.OkButton()->click();
    }
    QCOMPARE(StoredColors(), BitmapColorTable(false).ToStrings());

    // A save that fails keeps the dialog open and says why.
    QVERIFY(SetColorKeyAccess(u"D:P(A;OICI;KR;;;WD)"));
    {
      CLegendColorDlg dialog(OptimizePartsOfApp(&controller));
      dialog.show();
      QString warning;
      // Has to be armed before the click on Ok, which does not return until the warning has been
      // answered.
      AnswerNextBox(QMessageBox::Ok, &warning);
      dialog.ChangeColorRow(0);
      dialog.OkButton()->click();
      QVERIFY2(warning.contains(QStringLiteral("The colors could not be saved")), qPrintable(warning));
      // Visibility is checked as well as the result, because QDialog::Rejected is also 0 and the
      // result alone could not tell an open dialog from a cancelled one.
      QVERIFY(dialog.isVisible());
      QCOMPARE(dialog.result(), 0);
    }
    // Full access has to be back before the next test, whose init deletes the colour value and
    // which stores its own.
    QVERIFY(SetColorKeyAccess(u"D:(A;OICI;GA;;;WD)"));
    QCOMPARE(StoredColors(), BitmapColorTable(false).ToStrings());
    CLegendColorDlg::SetColorChooser(nullptr);
  }

  void theLegendAndItsSwatches() {
    CColorLegendWidget legend(OptimizePartsOfApp());
    QCOMPARE(legend.sizeHint().width(), -1);
    QVERIFY(legend.sizeHint().height() >= 40);
    // Shown at its height, the buttons stand one above the other, at least
    // 20 pixels and as tall as their texts need, neither cut by the
    // legend's edge.
    legend.resize(600, legend.sizeHint().height());
    legend.show();
    QVERIFY(QTest::qWaitForWindowExposed(&legend));
    for (QPushButton* button : {legend.PropertiesButton(), legend.FindButton()}) {
      QVERIFY2(
          button->height() >= std::max(20, button->sizeHint().height()),
          qPrintable(
              QStringLiteral("%1 %2 %3").arg(button->height()).arg(button->sizeHint().height()).arg(legend.height())));
      QVERIFY2(legend.rect().contains(button->geometry()), qPrintable(button->text()));
    }
    QVERIFY(legend.PropertiesButton()->geometry().bottom() < legend.FindButton()->geometry().top());
    legend.hide();
    // Swatches and texts share one grid, the text one column to the right of its swatch. Kind 13
    // is the answer for a place without an entry, so the loop goes no further for it.
    const struct {
      int row, column, kind;
      const char* text;
    } places[] = {{1, 0, 1, "Rarely Modified"}, {1, 10, 9, "Free Space"}, {2, 8, 6, "MFT Zone"}, {0, 0, 13, ""}};
    for (const auto& place : places) {
      QCOMPARE(CColorLegendWidget::KindAt(place.row, place.column), place.kind);
      if (place.kind == 13) continue;
      auto* text = qobject_cast<QLabel*>(legend.LegendGrid()->itemAtPosition(place.row, place.column + 1)->widget());
      QCOMPARE(text->text(), QString::fromLatin1(place.text));
      auto* swatch = qobject_cast<QLabel*>(legend.LegendGrid()->itemAtPosition(place.row, place.column)->widget());
      const QImage image = swatch->pixmap().toImage();
      QCOMPARE(image.size(), QSize(12, 12));
      QCOMPARE(image.pixelColor(0, 0), QColor(142, 172, 206));
      // Pixel (3, 9) of the 12 x 12 swatch lies below the light band and inside the frame, where
      // the colour is unchanged.
      QCOMPARE(image.pixelColor(3, 9), BitmapColorTable(false).ColorOf(place.kind));
    }
    // The swatches follow the stored colours when built again.
    std::vector<std::u16string> stored = BitmapColorTable(false).ToStrings();
    stored[0] = u"#010203";
    QCOMPARE(win::registry::SetMultiString(HKEY_CURRENT_USER, BitmapColorTable::kKeyPath, BitmapColorTable::kValueName,
                                           stored),
             0);
    const int before = legend.LegendGrid()->count();
    // Building again has to replace the old items: the grid's count stays the same. The label is
    // fetched anew from the grid afterwards, since a pointer from before may belong to a removed
    // swatch.
    legend.BuildSwatches();
    QCOMPARE(legend.LegendGrid()->count(), before);
    auto* swatch = qobject_cast<QLabel*>(legend.LegendGrid()->itemAtPosition(1, 0)->widget());
    QCOMPARE(swatch->pixmap().toImage().pixelColor(3, 9), QColor(1, 2, 3));
    legend.EnableInput(false);
    QVERIFY(!legend.PropertiesButton()->isEnabled() && legend.FindButton()->isEnabled());

    // Japanese: natural button heights, a note of at least 30 pixels.
    const std::u16string international = u"Control Panel\\International";
    QCOMPARE(win::registry::SetString(HKEY_CURRENT_USER, international, u"Locale", u"00000411"), 0);
    // The legend takes the language when it is constructed, so the Japanese setting is needed only
    // around this line and is put back at once.
    CColorLegendWidget japanese(OptimizePartsOfApp());
    win::registry::SetString(HKEY_CURRENT_USER, international, u"Locale", u"00000409");
    QCOMPARE(japanese.NoteLabel()->minimumHeight(), 30);
    QVERIFY(japanese.FindButton()->maximumHeight() > 20);
  }

  void thePaneTurnsViewCallsIntoUpdates() {
    CModelDefrager& model = ResetDrives();
    model.drives[kVolume] = MapDrive(kVolume, u"G:\\");
    model.drives[kOther] = MapDrive(kOther, u"H:\\");
    model.currentDrive = kVolume;
    // A saved splitter position would be restored into the new pane; removing it lets this test
    // see only what the pane itself writes.
    GetApp()->Settings().remove(QStringLiteral("Splitters"));
    QByteArray saved;
    {
      // The pane lives in its own block because its destruction is part of the test: the splitter
      // state has to be in the settings after the closing brace, and a second pane then reads it.
      COptimizeWidget pane(OptimizePartsOfApp());
      QCOMPARE(pane.sizeHint(), QSize(640, 480));
      QCOMPARE(pane.Tabs()->count(), 3);
      QCOMPARE(pane.Tabs()->tabText(2), QStringLiteral("Statistics"));
      QCOMPARE(pane.Tabs()->widget(2), static_cast<QWidget*>(pane.StatisticsTab()));
      QCOMPARE(pane.Tabs()->currentIndex(), 0);
      pane.resize(900, 700);
      pane.show();
      CProgressBar* progress = pane.DriveMapTab()->Progress();
      QSignalSpy changed(pane.DriveTable()->TableModel(), &QAbstractItemModel::dataChanged);

      // No selection: a status update changes nothing; with 0x2000 the table is refreshed.
      model.drives[kVolume].statusText.Set(QStringLiteral("Defragmenting"), 99.9);
      progress->setValue(0, QStringLiteral("before"));
      model.selectedDrives.clear();  // the table selected the current drive when shown
      pane.UpdateDrive(DriveStatusChanged | DriveStatusColumn, kVolume);
      QVERIFY2(changed.isEmpty(), qPrintable(QStringLiteral("%1 changes, column %2")
                                                 .arg(changed.count())
                                                 .arg(changed.isEmpty() ? -1 : changed[0][0].toModelIndex().column())));
      QCOMPARE(progress->value(), 0);
      pane.UpdateDrive(DriveStatusTextChanged, kVolume);
      // The status column, and the drive's icon, which shows whether it is busy.
      QCOMPARE(changed.count(), 2);
      QCOMPARE(changed[0][0].toModelIndex().column(), int(COptimizeTableModel::ColumnStatus));
      QCOMPARE(changed[1][0].toModelIndex().column(), int(COptimizeTableModel::ColumnName));
      QCOMPARE(changed[1][2].value<QList<int>>(), QList<int>{Qt::DecorationRole});

      // Selected: the status reaches the map tab, truncated; status and
      // message updates leave the map as drawn, map and selection changes
      // redraw it.
      model.selectedDrives = {kVolume};
      pane.UpdateDrive(DriveStatusChanged, kVolume);  // the bar shows: the map, smaller, is drawn again
      QCoreApplication::processEvents();
      // QImage's cache key changes when the image is altered or replaced. An equal key shows that
      // the canvas was not touched at all, which comparing pixels could not, as a needless redraw
      // would give the same picture.
      const qint64 drawn = pane.DriveMapTab()->Map()->Canvas().cacheKey();
      pane.UpdateDrive(DriveStatusChanged, kVolume);
      pane.UpdateDrive(DriveMessageChanged, kVolume);
      QCoreApplication::processEvents();
      QCOMPARE(pane.DriveMapTab()->Map()->Canvas().cacheKey(), drawn);
      pane.UpdateDrive(DriveMapChanged, kVolume);
      const qint64 redrawn = pane.DriveMapTab()->Map()->Canvas().cacheKey();
      QVERIFY(redrawn != drawn);
      pane.UpdateDrive(DriveSelectionChanged, std::u16string());
      QVERIFY(pane.DriveMapTab()->Map()->Canvas().cacheKey() != redrawn);
      pane.UpdateDrive(DriveStatusChanged, kVolume);
      // 99.9 is cut to 99, not rounded, so the bar does not show 100 before the run is over.
      QCOMPARE(progress->value(), 99);
      QCOMPARE(progress->Bar()->text(), QStringLiteral("Defragmenting"));
      QVERIFY(progress->isVisibleTo(&pane));
      model.drives[kVolume].statusText.Set(QStringLiteral("Moving files"), 99.9);
      pane.UpdateDrive(DriveMessageChanged, kVolume);
      QCOMPARE(progress->Bar()->text(), QStringLiteral("Moving files"));
      model.drives[kVolume].statusText.Clear();
      pane.UpdateDrive(DriveStatusChanged, kVolume);
      QVERIFY(!progress->isVisibleTo(&pane));
      model.drives[kVolume].statusText.Set(QStringLiteral("hidden"), 5);
      pane.UpdateDrive(DriveMessageChanged, kVolume);  // the hidden bar keeps its text
      QCOMPARE(progress->Bar()->text(), QStringLiteral("Moving files"));

      // Map blocks of the current drive only.
      pane.UpdateDriveMapBlocks(kOther, 1, 0, 10);
      QCOMPARE(pane.DriveMapTab()->Map()->Cells()[0], uint32_t(BlockFreeSpace));
      pane.UpdateDriveMapBlocks(kVolume, 1, 0, 10);
      QCOMPARE(pane.DriveMapTab()->Map()->Cells()[9], 1u);

      // Tabs: a start on the current drive shows the map; completion with
      // another drive busy keeps the tab, the last one shows the statistics.
      pane.Tabs()->setCurrentIndex(1);
      pane.OptimizeStarted(kOther);
      QCOMPARE(pane.Tabs()->currentIndex(), 1);
      pane.OptimizeStarted(kVolume);
      QCOMPARE(pane.Tabs()->currentIndex(), 0);
      pane.Tabs()->setCurrentIndex(1);
      // The check looks at the activity of the other drives, not only at the one that completed.
      // While H: is still busy the user's tab is left alone.
      model.drives[kOther].activity = ActivityDefragmenting;
      pane.OptimizeCompleted(kVolume);
      QCOMPARE(pane.Tabs()->currentIndex(), 1);
      model.drives[kOther].activity = ActivityIdle;
      pane.OptimizeCompleted(kOther);
      QCOMPARE(pane.Tabs()->currentIndex(), 2);

      pane.Splitter()->setSizes({200, 450});
      saved = pane.Splitter()->saveState();
    }
    QSettings& settings = GetApp()->Settings();
    settings.beginGroup(QStringLiteral("Splitters"));
    QCOMPARE(settings.value(QStringLiteral("Optimize Splitter")).toByteArray(), saved);
    settings.endGroup();
    COptimizeWidget again(OptimizePartsOfApp());
    QCOMPARE(again.Splitter()->saveState(), saved);
  }

  void findLocatesFilesOnTheRealDrives() {
    CModelDefrager& model = ResetDrives();
    CNq2EngineInterface& engine = GetApp()->Optimize().Engine();
    const std::u16string fat32 = FindVolume(u"H:"), ntfs = FindVolume(u"N:");
    QVERIFY(!fat32.empty() && !ntfs.empty());
    for (const std::u16string& volume : {fat32, ntfs}) {
      DriveEntry entry;
      QCOMPARE(engine.GetDriveInfo(volume, &entry, false), S_OK);
      model.drives[volume] = entry;
    }
    QVERIFY(model.drives[ntfs].EngineFileSystem.compare(QStringLiteral("NTFS"), Qt::CaseInsensitive) == 0);
    CRecordingOptimizeController controller;
    CColorLegendWidget legend(OptimizePartsOfApp(&controller));
    QStringList answers;
    int picked = 0;
    // Stands in for the file dialog. `@` in an answer is replaced by the root the legend passes
    // in, and an empty result means cancelled, which also happens once the answers run out.
    // `picked` then tells how often the dialog was asked for.
    CColorLegendWidget::SetFilePicker([&](QWidget*, const QString& title, const QString& root) {
      if (title != QStringLiteral("Find File") || picked >= answers.size()) return QString();
      return QString(answers[picked++]).replace(QStringLiteral("@"), root);
    });
    auto find = [&](const std::u16string& volume, const QStringList& paths) {
      model.currentDrive = volume;
      answers = paths;
      picked = 0;
      controller.ClearCalls();
      legend.FindButton()->click();
    };

    // No current drive: nothing.
    model.currentDrive.reset();
    legend.LaunchFindDialog();
    QVERIFY(controller.Calls().isEmpty());
    // Cancelled: nothing.
    find(fat32, {});
    QVERIFY(controller.Calls().isEmpty());
    // Another drive (a lower-case letter counts as one), No: nothing; Yes: asked again.
    QString question;
    AnswerNextBox(QMessageBox::No, &question);
    find(fat32, {QStringLiteral("h:\\FRAG.BIN")});
    QVERIFY(question.startsWith(QStringLiteral("The selected file is not in the current displayed drive|")));
    QVERIFY(question.contains(QStringLiteral("h:\\FRAG.BIN is not in the current displayed drive H:\\")));
    QVERIFY(controller.Calls().isEmpty());
    AnswerNextBox(QMessageBox::Yes, nullptr);
    // The first answer lies on another drive and brings up the question; Yes leads to the picker
    // again, which takes the second answer. Two picks prove the second round.
    find(fat32, {QStringLiteral("C:\\x"), QStringLiteral("@FRAG.BIN")});
    QCOMPARE(picked, 2);

    // The fragmented file: every cluster in a marked cell, no mark past a run's end cell.
    const QStringList calls = controller.CallsOf(QStringLiteral("SetFoundFile"));
    QCOMPARE(calls.size(), 1);
    const QRegularExpressionMatch call =
        QRegularExpression(QStringLiteral("^SetFoundFile\\((.*),\\[(.*)\\],(.*)\\)$")).match(calls[0]);
    QVERIFY2(call.hasMatch(), qPrintable(calls[0]));
    QCOMPARE(call.captured(1), QString::fromStdU16String(fat32));
    QCOMPARE(call.captured(3), QStringLiteral("H:\\FRAG.BIN"));
    std::set<uint32_t> marked;
    // Cell numbers are separated by semicolons in the recorded call. A set removes repeats, which
    // arise when two runs of the file fall into one block.
    for (const QString& cell : call.captured(2).split(QLatin1Char(';'))) marked.insert(cell.toUInt());
    const QJsonObject fat = ReadFat(g_fat32Image, {QStringLiteral("FRAG.BIN")});
    const uint64_t total = fat[QStringLiteral("total")].toInteger();
    const QJsonArray chain = fat[QStringLiteral("files")].toObject()[QStringLiteral("FRAG.BIN")].toArray();
    QVERIFY(chain.size() > 100);
    std::set<uint32_t> allowed;
    int runs = 0;
    for (int i = 0; i < chain.size();) {
      const uint64_t start = chain[i].toInteger();
      int n = 1;
      while (i + n < chain.size() && uint64_t(chain[i + n].toInteger()) == start + n) ++n;
      for (uint64_t c = start; c < start + n; ++c)
        QVERIFY2(marked.count(BlockOfCluster(c, total)), qPrintable(QStringLiteral("cluster %1 of %2, marked %3..%4")
                                                                        .arg(c)
                                                                        .arg(total)
                                                                        .arg(*marked.begin())
                                                                        .arg(*marked.rbegin())));
      // The engine's length is the cluster count plus one.
      for (uint32_t b = BlockOfCluster(start, total); b <= BlockOfCluster(start + n + 1, total); ++b) allowed.insert(b);
      i += n;
      ++runs;
    }
    // An unfragmented file would pass the checks above with a single run, so the image itself is
    // checked too.
    QVERIFY2(runs > 1, "the file is fragmented");
    for (uint32_t cell : marked) QVERIFY2(allowed.count(cell), qPrintable(QString::number(cell)));

    const struct {
      std::u16string volume;
      const char* path;
      const char* message;
    } empties[] = {
        {fat32, "@EMPTY.BIN", "File is empty"},
        {ntfs, "@small.txt",
         "File is resident inside the Master File Table (MFT) and can not be displayed in the disk map."},
        {fat32, "@NOSUCH.BIN", "Unable to access file."},
    };
    for (const auto& row : empties) {
      QString message;
      AnswerNextBox(QMessageBox::Ok, &message);
      find(row.volume, {QString::fromLatin1(row.path)});
      QCOMPARE(message, QStringLiteral("Calvorix|") + QString::fromLatin1(row.message));
      const QString path = QString::fromLatin1(row.path).replace(
          QStringLiteral("@"), QString::fromStdU16String(model.drives[row.volume].Name));
      // The call is made even when there is nothing to show, with no cells but the file's path, so
      // a highlight from an earlier search does not stay on the map.
      QCOMPARE(controller.CallsOf(QStringLiteral("SetFoundFile")),
               QStringList{QStringLiteral("SetFoundFile(") + QString::fromStdU16String(row.volume) +
                           QStringLiteral(",[],") + path + QLatin1Char(')')});
    }
    CColorLegendWidget::SetFilePicker(nullptr);
  }

  void theFindPickerListsTheImageDrive() {
    CFindFileDialog dialog(QStringLiteral("Find File"), QStringLiteral("H:\\"));
    QStringList names;
    for (int i = 0; i < dialog.Entries()->count(); ++i) names << dialog.Entries()->item(i)->text();
    QVERIFY2(names.contains(QStringLiteral("FRAG.BIN")) && names.contains(QStringLiteral("EMPTY.BIN")),
             qPrintable(names.join(QLatin1Char(' '))));
    // The root of a drive has no parent to go up to, so the entry for it must not be listed there.
    QVERIFY(!names.contains(QStringLiteral("..")));
    dialog.Entries()->setCurrentRow(names.indexOf(QStringLiteral("FRAG.BIN")));
    QCOMPARE(dialog.SelectedPath(), QStringLiteral("H:\\FRAG.BIN"));
    dialog.OpenButton()->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
  }

  void thePageDuringARealDefragmentation() {
    CModelDefrager& model = *GetApp()->ModelSet().Defrager();
    ResetDrives();
    GetApp()->Optimize().RefreshOptimizeDrives();
    const std::u16string fat32 = FindVolume(u"H:");
    QVERIFY(model.drives.count(fat32));
    QCOMPARE(model.drives[fat32].clusterMap.blocks.size(), size_t(3600));

    COptimizeWidget pane(OptimizePartsOfApp());
    // Registering connects the pane to the updates the application sends to its views during the
    // run. The pane is a local object, so it has to be unregistered before the function ends.
    GetApp()->RegisterView(&pane);
    pane.resize(1100, 820);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    // The drive chosen in the table, as the user would.
    const QModelIndex row =
        pane.DriveTable()
            ->Proxy()
            ->match(pane.DriveTable()->Proxy()->index(0, 0), Qt::UserRole, QString::fromStdU16String(fat32))
            .value(0);
    QVERIFY(row.isValid());
    pane.DriveTable()->TableView()->selectRow(row.row());
    QTRY_COMPARE(model.selectedDrives, std::list<std::u16string>{fat32});
    QCOMPARE(model.CurrentDriveGuid(), fat32);
    CVolumeBitmapWidget* map = pane.DriveMapTab()->Map();
    QCOMPARE(map->DriveKey(), fat32);
    const QImage before = Screenshot(&pane, QStringLiteral("optimize-map"), QStringLiteral("before"));
    QVERIFY(!before.isNull());
    const std::vector<uint32_t> initial = map->Cells();

    // Two pictures while blocks arrive, the map different between them.
    QImage during[2];
    std::vector<uint32_t> cells[2];
    int shots = 0;
    bool completed = false;
    int updates = 0;
    // The queued connection runs the handler later from the event loop, after the engine's
    // emission has returned. The volume is passed by value, so the queued call has its own copy.
    connect(
        &GetApp()->Optimize().Engine(), &CNq2EngineInterface::BitmapUpdated, &pane,
        [&](std::u16string volume) {
          if (volume != fat32) return;
          ++updates;
          // The run is short: the page is rendered at once rather than waited
          // for on the screen, while blocks go on arriving.
          if (shots >= 2 || (shots == 1 && map->Cells() == cells[0])) return;
          cells[shots] = map->Cells();
          during[shots] = pane.grab().toImage();
          during[shots].save(QString::fromLocal8Bit(qgetenv("CALVORIX_SCREENSHOT_DIR")) +
                             QStringLiteral("/optimize-map/during-%1.png").arg(shots + 1));
          ++shots;
        },
        Qt::QueuedConnection);
    connect(&GetApp()->Optimize().Engine(), &CNq2EngineInterface::OpCompleted, &pane,
            [&](std::u16string volume) { completed = completed || volume == fat32; });
    // The drive's settings as the drive settings dialog stores them.
    QCOMPARE(GetApp()->Optimize().Engine().SetFragmentationThreshold(fat32, 1), S_OK);
    QCOMPARE(GetApp()->Optimize().Engine().SetFreeSpacePackingFactor(fat32, false), S_OK);
    // A refusal would show its reason in a box.
    QString refused;
    // A refusal opens its box inside OptimizeStart, so the watch has done its work by the time
    // that call returns. Setting the flag then ends the polling, which would otherwise accept any
    // box that opened later.
    auto started = std::make_shared<bool>(false);
    OnNextModal(
        [&refused](QWidget* modal) {
          if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            refused = box->text();
            box->accept();
          }
        },
        started);
    GetApp()->Optimize().OptimizeStart(OptimizeDefragOnly);
    *started = true;
    QVERIFY2(refused.isEmpty(), qPrintable(refused));
    QTRY_VERIFY_WITH_TIMEOUT(completed, kMapWaitMs * 3);
    QTRY_COMPARE_WITH_TIMEOUT(pane.Tabs()->currentIndex(), int(COptimizeWidget::TabStatistics), kMapWaitMs);
    // The handlers capture local variables by reference and the engine outlives them, so the
    // connections are cut here.
    GetApp()->Optimize().Engine().disconnect(&pane);
    QVERIFY2(shots == 2, qPrintable(QStringLiteral("%1 shots of %2 updates").arg(shots).arg(updates)));
    QVERIFY(cells[0] != cells[1]);
    QVERIFY(!during[0].isNull() && !during[1].isNull());
    QVERIFY(map->Cells() != initial);
    // The map shows the model's blocks, the table the engine's figures.
    QCOMPARE(map->Cells(), model.drives[fat32].clusterMap.blocks);
    // Completion has switched the pane to the statistics, and the map has to be in front again
    // before the screen is pictured.
    pane.Tabs()->setCurrentIndex(COptimizeWidget::TabDriveMap);
    const QImage after = Screenshot(&pane, QStringLiteral("optimize-map"), QStringLiteral("after"));
    QVERIFY(!after.isNull());
    // Cells whose clusters are all free, as an independent reader sees the image, show free space.
    const QJsonObject fat = ReadFat(g_fat32Image);
    const uint64_t total = fat[QStringLiteral("total")].toInteger();
    const QModelIndex shown =
        pane.DriveTable()
            ->Proxy()
            ->match(pane.DriveTable()->Proxy()->index(0, 0), Qt::UserRole, QString::fromStdU16String(fat32))
            .value(0);
    // The image has 512-byte clusters, so the size in MB is the cluster count times 512 divided by
    // 1048576; 131072 clusters would be exactly 64 MB.
    QCOMPARE(shown.siblingAtColumn(COptimizeTableModel::ColumnSize).data().toString(),
             QStringLiteral("%1 MB").arg(RoundToDecimals(total * 512.0 / 1048576, 2)));
    std::vector<int> used(3600, 0), clusters(3600, 0);
    std::vector<bool> free(total, false);
    // Free runs come as pairs of first cluster and length. Marking single clusters first and then
    // counting per block is what finds the blocks without any used cluster, including those made
    // up of several runs.
    for (const QJsonValue& run : fat[QStringLiteral("free")].toArray())
      for (qint64 c = run[0].toInteger(); c < run[0].toInteger() + run[1].toInteger(); ++c) free[c] = true;
    for (uint64_t c = 0; c < total; ++c) {
      ++clusters[BlockOfCluster(c, total)];
      if (!free[c]) ++used[BlockOfCluster(c, total)];
    }
    int free_cells = 0;
    for (int b = 0; b < 3600; ++b) {
      // A block that received no cluster says nothing about free space, and one with a used
      // cluster may have another kind, so both are passed over.
      if (clusters[b] == 0 || used[b] != 0) continue;
      ++free_cells;
      // Kind 0 is drawn as free space too.
      QVERIFY2((map->Cells()[b] & 0x0F) == BlockFreeSpace || map->Cells()[b] == 0,
               qPrintable(QStringLiteral("cell %1: %2").arg(b).arg(map->Cells()[b])));
      const QRect rect = map->CellRect(b);
      // The pixel comes from the screenshot of the whole pane, at the map's place in it, so this
      // checks what was painted on the screen and not only the canvas.
      QCOMPARE(PixelAt(after, &pane, map, rect.bottomLeft() + QPoint(2, -1)), QColor(250, 255, 255));
    }
    // Guards against an empty result: with no free cells the loop above would check nothing and
    // still pass.
    QVERIFY(free_cells > 1000);
    GetApp()->UnregisterView(&pane);
  }
};

// The order of the set-up matters. The X server has to be up before the application object
// connects to it, and the machine and its drives have to exist before the application's engine
// looks at them. The locals are destroyed in reverse, so the application goes before the machine
// and the server.
CALVORIX_TEST_CLASS_MAIN(OptimizeMapTest) {
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  CGuiTestMachine machine("optimize-map");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    std::fprintf(stderr, "FAIL: %s\n", failed.c_str());
    return 1;
  }
  // H: a FAT32 image with a fragmented file and an empty one; N: NTFS with a
  // small file kept inside its file record.
  const std::filesystem::path images = machine.Prefix() / "images";
  const std::string script =
      std::string(std::getenv("CALVORIX_SOURCE_DIR")) + "/gui/pages/optimize/tests/MakeFragmentedImages.sh";
  g_fat32Image = images / "h.img";
  // The conditions are evaluated from left to right and stop at the first failure, so a drive is
  // attached only after the script has made the images.
  if (RunProgram("/bin/bash", {script, images.string()}) != 0 || win::fs::AttachDrive('H', g_fat32Image) != 0 ||
      win::fs::AttachDrive('N', images / "n.img") != 0) {
    std::fprintf(stderr, "FAIL: the test images\n");
    return 1;
  }
  CTestApp app(argc, argv);
  OptimizeMapTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "OptimizeMapTest.moc"
