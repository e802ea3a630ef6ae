// The duplicates page and its file-type rows offscreen, over the real
// duplicate finder of the program's application object on a test machine:
// what a row stores in the finder, when it opens the file-group editor, the
// editor's cross-category check, the "Advanced" rule, the drive table's
// column widths and the page's settings.
#include <QHeaderView>
#include <QTest>

#include "common/settings/ProductKey.h"
#include "gui/core/App.h"
#include "gui/foundation/FileTypeIcons.h"
#include "gui/pages/space/DuplicatesWidget.h"
#include "gui/pages/space/IconExtensionDlg.h"
#include "gui/pages/space/Row.h"
#include "gui/pages/space/TreeWidgetItemIconEx.h"
#include "gui/pages/space/tests/SpacePartsOfApp.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/TestMain.h"
#include "win/registry.h"

namespace {

// Asks the finder and not the page, so a test sees what was really stored. A failed read gives
// "<failed>", which cannot be mistaken for an empty list.
QStringList Stored(int category) {
  std::list<std::u16string> extensions;
  if (FAILED(GetApp()->Duplicates().Scanner().GetCategoryExtensions(&extensions, category))) return {"<failed>"};
  QStringList out;
  for (const std::u16string& extension : extensions) out << QString::fromStdU16String(extension);
  return out;
}

// A failed read gives false, the same answer as for an unticked category.
bool Ticked(int category) {
  bool on = false;
  return SUCCEEDED(GetApp()->Duplicates().Scanner().GetCategoryValue(&on, category)) && on;
}

// Looks a row up by its category number and not by its place in Rows(); the result is nullptr when
// no row has that category.
CRow* RowOf(const CDuplicatesWidget& page, int category) {
  for (CRow* row : page.Rows())
    if (row->Category() == category) return row;
  return nullptr;
}

// Counts the editor's runs and answers each with `accept` after `edit`.
struct EditorScript {
  int runs = 0;
  bool accept = false;
  // A null string leaves the editor's text as the row filled it in; any other string replaces it
  // before the answer is given.
  QString text;
  EditorScript() {
    // The runner is set for the whole CRow class and holds this object's address, so the script
    // must stay where it is and outlive each row action it is meant to answer.
    CRow::SetEditorRunner([this](CIconExtensionDlg& editor) {
      ++runs;
      if (!text.isNull()) editor.Editor()->setPlainText(text);
      return accept;
    });
  }
  // Takes the runner away before the address it holds goes stale. It clears whichever runner is
  // set, so two scripts must not overlap: the end of one would also disarm the other.
  ~EditorScript() { CRow::SetEditorRunner({}); }
};

}  // namespace

class DuplicatesPageTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QCOMPARE(win::registry::CreateKey(HKEY_CURRENT_USER, kProductKey), 0u);
    // File types with the machine's own icon library (shell32.dll holds real
    // icons at 3 and 4), before the first editor reads the classes.
    const struct {
      // An extension names its program key, and that key holds the description and a DefaultIcon
      // entry of the form "file,index".
      const char16_t *extension, *program, *description, *icon;
    } types[] = {
        {u".MP3", u"mp3file", u"MP3 Audio", u"%SystemRoot%\\system32\\shell32.dll,3"},
        {u".jpg", u"jpgfile", u"JPEG Picture", u"%SystemRoot%\\system32\\shell32.dll,4"},
        {u".wav", u"wavfile", u"Wave Sound", u"C:\\Nowhere\\missing.ico,0"},
    };
    for (const auto& type : types) {
      QCOMPARE(win::registry::SetString(HKEY_CLASSES_ROOT, type.extension, u"", type.program), 0);
      QCOMPARE(win::registry::SetString(HKEY_CLASSES_ROOT, type.program, u"", type.description), 0);
      QCOMPARE(
          win::registry::SetString(HKEY_CLASSES_ROOT, std::u16string(type.program) + u"\\DefaultIcon", u"", type.icon),
          0);
    }
  }

  void init() {
    // Every category as installed.
    CDuplicatesWidget page(SpacePartsOfApp());
    // Qt Test calls init before each test function. The rows write into the one finder of the
    // application object, so without this click a test would start from the lists and ticks the
    // last one left.
    page.RestoreButton()->click();
  }

  void aRowWritesWhatTheUserTypesAndRestores() {
    CDuplicatesWidget page(SpacePartsOfApp());
    QCOMPARE(page.Rows().size(), size_t(5));
    CRow* music = RowOf(page, 2);
    QCOMPARE(music->Field()->text(), QStringLiteral(".mp3, .wav, .midi, .aac, .ogg, .wma"));
    music->Field()->setText(QStringLiteral("mp3 wav"));
    // QLineEdit::setText does not emit editingFinished, so the signal is raised by hand to stand
    // for the user leaving the field.
    emit music->Field()->editingFinished();
    // The finder gets the extensions split and with their dots, while the field keeps the text
    // just as it was typed.
    QCOMPARE(Stored(2), (QStringList{".mp3", ".wav"}));
    QCOMPARE(music->Field()->text(), QStringLiteral("mp3 wav"));
    // An emptied field stores an empty list and keeps the tick.
    music->Field()->setText(QString());
    emit music->Field()->editingFinished();
    QCOMPARE(Stored(2), QStringList());
    QVERIFY(Ticked(2) && music->CheckBox()->isChecked());

    CRow* other = RowOf(page, 4);
    other->SetText(QStringLiteral("bak"));
    other->CheckBox()->setChecked(true);
    QVERIFY(Ticked(4));
    // Resets both halves of the row, the text and the tick, in the field as well as in the finder.
    other->RestoreDefaults();
    QCOMPARE(other->Field()->text(), QStringLiteral(".tmp"));
    QCOMPARE(Stored(4), QStringList{".tmp"});
    QVERIFY(!other->CheckBox()->isChecked() && !Ticked(4));
    // A new page shows what the finder holds, not the defaults.
    other->SetText(QStringLiteral(".log"));
    CDuplicatesWidget again(SpacePartsOfApp());
    QCOMPARE(RowOf(again, 4)->Field()->text(), QStringLiteral(".log"));
  }

  void anEmptyRowAsksForExtensionsOnceWhenTicked() {
    CDuplicatesWidget page(SpacePartsOfApp());
    CRow* text = RowOf(page, 0);
    text->SetText(QString());
    // Unticked first, because a check box reports a change only when its state really changes;
    // otherwise the setChecked(true) below might do nothing.
    text->CheckBox()->setChecked(false);
    {
      // This script lives in its own block so that its destructor has run before the accepting one
      // below installs its runner.
      EditorScript cancel;
      text->CheckBox()->setChecked(true);
      QCOMPARE(cancel.runs, 1);
      // A cancelled editor takes the tick back, on screen and in the finder, because a ticked type
      // without extensions would have nothing to look for.
      QVERIFY(!text->CheckBox()->isChecked() && !Ticked(0));
      // Select All over the same row: one more editor, the row stays off.
      page.SelectAllButton()->click();
      QCOMPARE(cancel.runs, 2);
      QVERIFY(!text->CheckBox()->isChecked() && !Ticked(0));
      // The cancelled row does not stop Select All: the other four categories are ticked all the
      // same.
      QVERIFY(Ticked(3) && Ticked(1) && Ticked(2) && Ticked(4));
    }
    EditorScript accept;
    accept.accept = true;
    accept.text = QStringLiteral("txt\n.log");
    text->CheckBox()->setChecked(true);
    QCOMPARE(accept.runs, 1);
    // The editor holds one extension to a line. On acceptance a missing dot is added and the lines
    // are joined with commas, so "txt\n.log" becomes ".txt,.log".
    QCOMPARE(text->Field()->text(), QStringLiteral(".txt,.log"));
    QCOMPARE(Stored(0), (QStringList{".txt", ".log"}));
    QVERIFY(Ticked(0));
    page.ClearAllButton()->click();
    for (int category = 0; category < 5; ++category) QVERIFY(!Ticked(category));
    // Clearing the ticks asks for nothing, so the count stays at the one run from above.
    QCOMPARE(accept.runs, 1);
  }

  void theEditorFindsExtensionsOfOtherCategories() {
    CIconExtensionDlg editor(QStringLiteral("Picture files"), QString());
    QCOMPARE(editor.FindInOtherCategory(u".mp3"), -1);  // no lists yet
    // The 3 is the editor's own category. Its list, .jpg, fills the text box, and the other four
    // are what FindInOtherCategory searches.
    editor.SetCategoryLists(3, {{{u".txt"}, {u".avi"}, {u".mp3", u".wav"}, {u".jpg"}, {u".tmp"}}});
    QCOMPARE(editor.Editor()->toPlainText(), QStringLiteral(".jpg"));
    const struct {
      const char16_t* extension;
      int category;
    } cases[] = {{u".mp3", 2}, {u".MP3", -1}, {u".jpg", -1}, {u".tmp", 4}, {u".png", -1}};
    // The lookup compares letter case, so .MP3 is not found although .mp3 is. The editor's own
    // .jpg gives -1 as well, since only other categories count.
    for (const auto& c : cases) QCOMPARE(editor.FindInOtherCategory(c.extension), c.category);
    editor.SetDefaultText(u".bmp, .jpg, .gif");
    editor.RestoreButton()->click();
    QCOMPARE(editor.Editor()->toPlainText(), QStringLiteral(".bmp\n.jpg\n.gif"));
    editor.Editor()->setPlainText(QStringLiteral("png\n*.gif"));
    editor.OkButton()->click();
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    // A bare "png" gains its dot and "*.gif" loses its star.
    QCOMPARE(editor.ResultText(), QStringLiteral(".png,.gif"));
  }

  void theEditorOffersTheRegisteredTypesWithLazyIcons() {
    CIconExtensionDlg editor(QStringLiteral("Music files"), QString());
    QTreeWidget* tree = editor.Tree();
    QHash<QString, CTreeWidgetItemIconEx*> items;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      // The cast is not checked at run time, so it relies on the tree holding only items of this
      // class at its top level.
      auto* item = static_cast<CTreeWidgetItemIconEx*>(tree->topLevelItem(i));
      items.insert(item->text(0), item);
    }
    for (const char* extension : {".mp3", ".jpg", ".wav", ".tmp"}) QVERIFY2(items.contains(extension), extension);
    QCOMPARE(items[".mp3"]->text(1), QStringLiteral("MP3 Audio"));
    // initTestCase gives .tmp no description, and the extension itself stands in for it.
    QCOMPARE(items[".tmp"]->text(1), QStringLiteral(".tmp"));
    // Icons come when first asked for.
    QVERIFY(!items[".mp3"]->IsIconLoaded() && !items[".wav"]->IsIconLoaded());
    // Asking an item for its decoration is what loads the icon, so the IsIconLoaded checks have to
    // come before this line.
    const QPixmap mp3 = items[".mp3"]->data(0, Qt::DecorationRole).value<QPixmap>();
    QVERIFY(items[".mp3"]->IsIconLoaded() && !mp3.isNull());
    // The extension was registered as .MP3 and is listed as .mp3; the icon store must give the
    // same picture for either case.
    QCOMPARE(mp3.toImage(), CFileTypeIcons::Instance().GetIcon(u".MP3", false).toImage());
    QVERIFY(mp3.toImage() != items[".jpg"]->data(0, Qt::DecorationRole).value<QPixmap>().toImage());
    // The icon file named for .wav is a missing one, yet the item counts as loaded once it has
    // been asked.
    items[".wav"]->data(0, Qt::DecorationRole);
    QVERIFY(items[".wav"]->IsIconLoaded());
    // Already loaded before anyone asks for its picture, as it simply shows the default file icon.
    QVERIFY(items[".tmp"]->IsIconLoaded());
    QCOMPARE(items[".tmp"]->data(0, Qt::DecorationRole).value<QPixmap>().toImage(),
             CFileTypeIcons::Instance().GetDefaultFileIcon().toImage());

    // The category's extensions are selected; ">>" adds the others once.
    QVERIFY(!editor.AddButton()->isEnabled());
    editor.SetCategoryLists(2, {{{u".txt"}, {}, {u".mp3", u".ogg"}, {u".jpg"}, {}}});
    QVERIFY(items[".mp3"]->isSelected() && !items[".jpg"]->isSelected());
    QVERIFY(editor.AddButton()->isEnabled());
    items[".wav"]->setSelected(true);
    editor.AddButton()->click();
    // Both .mp3 and .wav are selected when the button is clicked, but .mp3 is already in the text,
    // so only .wav is added.
    QCOMPARE(editor.Editor()->toPlainText(), QStringLiteral(".mp3\n.ogg\n.wav"));
  }

  void advancedNeedsATickedTypeWithExtensions() {
    CDuplicatesWidget page(SpacePartsOfApp());
    page.ClearAllButton()->click();
    page.RefreshView(0x40000);
    QVERIFY(!page.AdvancedButton()->isEnabled());
    RowOf(page, 3)->SetChecked(true);
    page.RefreshView(0x40000);
    QVERIFY(page.AdvancedButton()->isEnabled());
    // A ticked type with an empty list does not count.
    RowOf(page, 3)->SetText(QString());
    page.RefreshView(0x20000);
    QVERIFY(!page.AdvancedButton()->isEnabled());
    // Enabling the input enables it until the next such update.
    page.EnableInput(true);
    QVERIFY(page.AdvancedButton()->isEnabled());
    // The rows still offer nothing to scan, yet the button stays enabled: this value does not make
    // the page apply the rule again, as 0x40000 and 0x20000 did above.
    page.RefreshView(0x2000);
    QVERIFY(page.AdvancedButton()->isEnabled());
  }

  void theDriveColumnsShareThePageWidth() {
    CDuplicatesWidget page(SpacePartsOfApp());
    page.resize(700, 500);
    page.show();
    // Waits for the shown window to take its size, because the column widths are worked out from
    // the page's width.
    QTRY_COMPARE(page.width(), 700);
    const int widths[] = {116, 71, 107, 89, 71};
    for (int column = 0; column < 5; ++column) QCOMPARE(page.DriveTable()->columnWidth(column), widths[column]);
  }

  void theSplitterAndHeaderAreKept() {
    // Both entries are removed first, so whatever is found later was written by the page in the
    // block below.
    GetApp()->Settings().remove(QStringLiteral("Splitters/Duplicates Splitter"));
    GetApp()->Settings().remove(QStringLiteral("Table Headers/Duplicates"));
    QByteArray state;
    {
      CDuplicatesWidget page(SpacePartsOfApp());
      page.Splitter()->setSizes({120, 380});
      // The splitter fits the requested sizes to the room it has, so the comparison uses the state
      // it ended up with and not the numbers 120 and 380. The settings are read once the block has
      // destroyed the page.
      state = page.Splitter()->saveState();
    }
    QCOMPARE(GetApp()->Settings().value(QStringLiteral("Splitters/Duplicates Splitter")).toByteArray(), state);
    QVERIFY(GetApp()->Settings().contains(QStringLiteral("Table Headers/Duplicates")));
    CDuplicatesWidget again(SpacePartsOfApp());
    QCOMPARE(again.Splitter()->saveState(), state);
  }
};

CALVORIX_TEST_CLASS_MAIN(DuplicatesPageTest) {
  // The machine is started before the application object is built and, being declared first, is
  // destroyed after it. If it cannot start, the run ends with 1 before any test.
  CGuiTestMachine machine("duplicates-page");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    qCritical("%s", failed.c_str());
    return 1;
  }
  CApp app(argc, argv);
  DuplicatesPageTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "DuplicatesPageTest.moc"
