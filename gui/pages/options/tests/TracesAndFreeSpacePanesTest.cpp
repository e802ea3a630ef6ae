// The cookie white list (display form, one row per record, removal
// signals), the erase-traces pane's available cookies from an advice and
// its white list through the real trace eraser, the free-space pane's
// folders through the real temporary-file cleaner (long forms) and its
// duplicate check; both panes on a real X server, the pictures kept and
// the cookie lists' texts shown whole.
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "gui/clients/Nq2ConfigurationInterface.h"
#include "gui/clients/Nq2TempRecycleCleanInterface.h"
#include "gui/clients/Nq2TraceEraserInterface.h"
#include "gui/core/App.h"
#include "gui/pages/options/CookieWhiteList.h"
#include "gui/pages/options/OptionsProtector.h"
#include "gui/pages/options/OptionsRecycler.h"
#include "gui/pages/options/tests/OptionsPartsOfApp.h"
#include "gui/panels/FolderTreeView.h"
#include "gui/panels/SingleDirSelectDialog.h"
#include "gui/testsupport/BoxAnswers.h"
#include "gui/testsupport/CutTexts.h"
#include "gui/testsupport/FolderLists.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/NextModal.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "state/base/ProfileDiscovery.h"
#include "win/fs.h"

namespace {

// Tests the cookie white lists and the free-space pane's folder list, from plain text conversion
// up to panes that are saved and opened again. TwoUsersAdvice stands for a finished scan;
// AvailableCookies reduces it to a set that fills the lists, which are then edited through their
// buttons. What Save wrote is read back through the application's own trace eraser or cleaner, and
// by a second pane. The tests reach these through GetApp, so main must have the screen server, the
// machine and the application ready before the first test, and all tests share them.
BrowserCookieList Cookies(int browser, HRESULT result, std::list<BrowserCookie> cookies) {
  return BrowserCookieList{browser, result, std::move(cookies)};
}

// Two users with the same Internet Explorer cookie, a Firefox cookie, Opera
// read for both (one failed), and a browser bit no one knows.
CAllUsersBrowserAdvice TwoUsersAdvice() {
  const BrowserCookie ie{u"id", u"", u"Cookie:user@host.com/"};
  CAllUsersBrowserAdvice advice;
  advice.users.push_back({u"S-1-5-21-1-2-3-1001",
                          {},
                          {Cookies(1, 0, {ie}), Cookies(2, 0, {{u"sid", u"", u"shop.example"}}),
                           Cookies(4, 0, {{u"o", u"", u"o.example"}})}});
  // Opera failed for this user (0x80004005) but was read for the first, and one success is enough
  // for the Opera entry. Bit 16 repeats the Internet Explorer cookie, so code that let unknown
  // bits through would yield an extra entry.
  advice.users.push_back(
      {u"S-1-5-21-1-2-3-1002", {}, {Cookies(1, 0, {ie}), Cookies(4, 0x80004005, {}), Cookies(16, 0, {ie})}});
  return advice;
}

}  // namespace

class TracesAndFreeSpacePanesTest : public QObject {
  Q_OBJECT

 private slots:
  // The cases pin the rules: the cookie prefix goes whatever its case, then everything up to the
  // first at sign, then one closing slash. So x@y@z/ gives y@z, and host// gives host/. In
  // cookie:user@ nothing follows the at sign, so user@ stays instead of an empty text. A file path
  // also loses its folders, the bracketed number and the extension; without an at sign the rest of
  // the file name is the host.
  void cookieSourcesShowAsTheirHost() {
    const struct {
      const char16_t* source;
      const char16_t* shown;
    } cases[] = {
        {u"Cookie:user@host.com/", u"host.com"},
        {u"COOKIE:a@b.org/", u"b.org"},
        {u"plain.example", u"plain.example"},
        {u"cookie:user@", u"user@"},
        {u"x@y@z/", u"y@z"},
        {u"host//", u"host/"},
        // Internet Explorer's cookie files, as the trace eraser names them.
        {u"C:\\Users\\me\\AppData\\Roaming\\Microsoft\\Windows\\Cookies\\me@shop.example[1].txt", u"shop.example"},
        {u"C:\\Users\\me\\Cookies\\Low\\me@www.shop.example[2].txt", u"www.shop.example"},
        {u"C:\\Cookies\\shop.example.txt", u"shop.example"},
    };
    for (const auto& c : cases) QCOMPARE(CookieDomainForDisplay(c.source), std::u16string(c.shown));
  }

  // Five cookies in six lists become three entries: the users' common cookie counts once, Opera's
  // own cookie is replaced by the entry for all of Opera, and the unknown browser adds nothing.
  void theAdviceGivesOneRowPerCookieAndOneForOpera() {
    const CookieWhitelistSet available = COptionsProtector::AvailableCookies(TwoUsersAdvice());
    const CookieWhitelistSet expected = {
        {u"id", u"Cookie:user@host.com/", 1}, {u"sid", u"shop.example", 2}, OperaAllCookiesEntry()};
    QVERIFY(available == expected);
    // With false the Remove button is hidden, as the last check shows; the test that edits a list
    // passes true.
    CBrowserCookieWhiteList list(false, &GetApp()->Settings());
    list.SetCookies(available);
    CCookieWhiteListModel* model = list.Model();
    QCOMPARE(model->rowCount(), 3);
    // Record order: by name first; the raw source text is held and its
    // display form shown.
    QCOMPARE(model->index(0, 1).data().toString(), u"All Opera Cookies"_qs);
    QCOMPARE(model->index(0, 0).data().toString(), u"Opera"_qs);
    QCOMPARE(model->index(1, 2).data().toString(), u"host.com"_qs);
    QCOMPARE(model->index(1, 0).data().toString(), u"Internet Explorer"_qs);
    QCOMPARE(model->index(2, 2).data().toString(), u"shop.example"_qs);
    QVERIFY(list.RemoveButton()->isHidden());
  }

  // The display form is Internet Explorer's alone: another browser's domain
  // shows as held, whatever it looks like.
  void theDomainColumnShowsTheDisplayFormForInternetExplorerOnly() {
    CBrowserCookieWhiteList list(false, &GetApp()->Settings());
    // The first two records hold the same text and differ in browser, so only the browser can
    // account for the different display.
    list.SetCookies({{u"a", u"cookie:user@host.com/", kCookieBrowserInternetExplorer},
                     {u"b", u"cookie:user@host.com/", kCookieBrowserFirefox},
                     {u"c", u"user@shop.example/", kCookieBrowserNetscape}});
    CCookieWhiteListModel* model = list.Model();
    QCOMPARE(model->index(0, 2).data().toString(), u"host.com"_qs);
    QCOMPARE(model->index(1, 2).data().toString(), u"cookie:user@host.com/"_qs);
    QCOMPARE(model->index(2, 2).data().toString(), u"user@shop.example/"_qs);
  }

  // A scan offers no cookie the keep list holds already.
  void aScanDoesNotOfferKeptCookies() {
    const CookieWhitelistSet kept = {{u"id", u"Cookie:user@host.com/", 1}, OperaAllCookiesEntry()};
    // Without the second argument the same advice gives three entries; two of them are kept, which
    // leaves sid.
    const CookieWhitelistSet available = COptionsProtector::AvailableCookies(TwoUsersAdvice(), kept);
    QVERIFY(available == CookieWhitelistSet({{u"sid", u"shop.example", 2}}));
  }

  void addingRemovingAndRemovingAll() {
    CBrowserCookieWhiteList list(true, &GetApp()->Settings());
    QSignalSpy added(&list, &CBrowserCookieWhiteList::CookieAddedToWhiteList);
    QSignalSpy removed(&list, &CBrowserCookieWhiteList::CookieRemovedFromWhiteList);
    QSignalSpy all(&list, &CBrowserCookieWhiteList::AllCookiesRemovedFromWhiteList);
    // Records are the same only when name, source and browser all match. The second a/h/2 is
    // dropped, while a/h/8 is new. The next call repeats a/h/2 and adds 0, so five records give
    // three rows and three signals.
    list.AddCookies({{u"a", u"h", 2}, {u"a", u"h", 2}, {u"a", u"h", 8}});
    list.AddCookies({{u"a", u"h", 2}, {u"0", u"z", 1}});
    QCOMPARE(list.Model()->rowCount(), 3);
    QCOMPARE(added.count(), 3);
    QCOMPARE(list.Model()->index(2, 1).data().toString(), u"0"_qs);  // appended, not sorted
    QVERIFY(list.RemoveAllButton()->isEnabled());
    QVERIFY(!list.RemoveButton()->isEnabled());
    // Rows stand in the order of adding, so row 1 is the record with browser 8.
    list.Table()->selectRow(1);
    QVERIFY(list.RemoveButton()->isEnabled());
    QVERIFY(list.GetSelectedCookies() == CookieWhitelistSet({{u"a", u"h", 8}}));
    list.RemoveButton()->click();
    QCOMPARE(removed.count(), 1);
    // The signal carries the removed record itself, so a listener need not look it up in a list
    // that has already lost it.
    QVERIFY(qvariant_cast<cookie_whitelist>(removed.front().front()) == cookie_whitelist({u"a", u"h", 8}));
    CookieWhitelistSet kept;
    list.GetCookies(kept);
    QVERIFY(kept == CookieWhitelistSet({{u"0", u"z", 1}, {u"a", u"h", 2}}));
    list.RemoveAllButton()->click();
    QCOMPARE(all.count(), 1);
    // Removing all sends its one signal and none per row: the count stays at the single removal
    // made before. A listener that tracks the list has to handle both signals.
    QCOMPARE(removed.count(), 1);
    QCOMPARE(list.Model()->rowCount(), 0);
    QVERIFY(!list.RemoveAllButton()->isEnabled());
  }

  void aFolderListedInAnotherCaseIsRefused() {
    COptionsRecycler pane(OptionsPartsOfApp(), nullptr, {});
    QVERIFY(!pane.RemoveAllButton()->isEnabled());
    // The forward slash is turned into a backslash on the way in, so the next call differs from
    // the listed text in case only.
    QVERIFY(pane.AddFolder(u"C:/Temp"_qs));
    QCOMPARE(pane.FolderList()->item(0)->text(), u"C:\\Temp"_qs);
    {
      // Answers the message box that the refusal opens and records its title and text, joined by a
      // bar. The braces limit the prepared answer to this one call.
      CBoxAnswers answers({QMessageBox::Ok});
      QVERIFY(!pane.AddFolder(u"c:\\temp"_qs));
      QCOMPARE(answers.seen, QStringList(u"Directory Already Included|c:\\temp is already being included."_qs));
    }
    // Another way of writing the same folder is not recognised.
    QVERIFY(pane.AddFolder(u"C:\\Temp\\"_qs));
    QVERIFY(!pane.AddFolder(QString()));
    // The two entries are C:\Temp and C:\Temp\, since a closing backslash makes a different text;
    // the empty name added nothing.
    QCOMPARE(pane.FolderList()->count(), 2);
    // The button follows whether the list has entries, not whether one is current, so OnRemove can
    // be reached with no current item and must then do nothing.
    QVERIFY(pane.RemoveButton()->isEnabled());
    pane.OnRemove();  // no current item
    QCOMPARE(pane.FolderList()->count(), 2);
    pane.OnRemoveAll();
    QVERIFY(!pane.RemoveButton()->isEnabled());
  }

  // "Add..." picks a folder of the listed drives in the suite's own picker;
  // cancelling it adds nothing.
  void addPicksAFolderInThePicker() {
    ListOptimizerDrive(u"C:\\");
    // A folder left from an earlier run will do as well; any other failure to create it stops the
    // test here.
    QVERIFY(CreateDirectoryW(u"C:\\Picked Temp", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    COptionsRecycler pane(OptionsPartsOfApp(), nullptr, {});
    // The empty name stands for the round that cancels. The count of 1 after both rounds shows
    // that only the second added a folder.
    for (const QString& folder : {QString(), u"C:/Picked Temp"_qs}) {
      // Queued before OnAdd, which does not return until the picker is closed.
      OnNextModal([folder](QWidget* modal) {
        auto* picker = qobject_cast<CSingleDirSelectDialog*>(modal);
        QVERIFY(picker);
        QCOMPARE(picker->windowTitle(), u"Choose Directory to add to list of temp directories"_qs);
        if (folder.isEmpty()) return picker->CancelButton()->click();
        QVERIFY(picker->Tree()->SelectFolder(folder));
        picker->AddButton()->click();
      });
      pane.OnAdd();
    }
    QCOMPARE(pane.FolderList()->count(), 1);
    QCOMPARE(pane.FolderList()->item(0)->text(), u"C:\\Picked Temp"_qs);
  }

  void theKeepListIsSavedAsTheEraserKeysCookies() {
    const CookieWhitelistSet kept = {{u"id", u"Cookie:user@host.com/", 1}, OperaAllCookiesEntry()};
    {
      COptionsProtector pane(OptionsPartsOfApp(), nullptr, {});
      QVERIFY(SUCCEEDED(pane.Load()));
      // Both lists are set by hand, so the outcome depends neither on a keep list stored earlier
      // nor on cookies found on the machine.
      pane.KeepList()->SetCookies({});
      pane.AvailableList()->SetCookies(COptionsProtector::AvailableCookies(TwoUsersAdvice()));
      pane.AvailableList()->Table()->selectRow(0);  // Opera
      // selectRow would replace the selection, so the second row is added with Select and no
      // Clear. The Rows flag extends the one index to its whole row.
      pane.AvailableList()->Table()->selectionModel()->select(pane.AvailableList()->Table()->model()->index(1, 0),
                                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
      pane.AddButton()->click();
      // Kept cookies leave the available ones at once, without a scan.
      CookieWhitelistSet still;
      pane.AvailableList()->GetCookies(still);
      for (const cookie_whitelist& cookie : kept) QVERIFY(!still.count(cookie));
      pane.AddButton()->click();  // nothing new
      QCOMPARE(pane.KeepList()->Model()->rowCount(), 2);
      QCOMPARE(pane.Save(), S_OK);
    }
    // The first pane is destroyed by now, so the stored cookies can only come from the trace
    // eraser, and those shown next from a fresh Load.
    CookieWhitelistSet stored;
    QCOMPARE(GetApp()->Traces().TraceEraser().GetCookieWhitelist(&stored), S_OK);
    QVERIFY(stored == kept);
    COptionsProtector again(OptionsPartsOfApp(), nullptr, {});
    QVERIFY(SUCCEEDED(again.Load()));
    CookieWhitelistSet shown;
    again.KeepList()->GetCookies(shown);
    QVERIFY(shown == kept);
    QCOMPARE(again.KeepList()->Model()->index(1, 2).data().toString(), u"host.com"_qs);
  }

  // Shown in long forms, saved in short forms; a missing folder as shown.
  void theFreeSpacePaneShowsLongFormsAndSavesShortForms() {
    const std::u16string folder = u"C:\\Temporary Folder Kept Long";
    QVERIFY(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::u16string short_form = GetShortPathOrEmpty(folder);
    // Without a short form that differs from the long one, the checks below could not tell whether
    // the pane converted anything.
    QVERIFY(!short_form.empty() && short_form != folder);
    const std::u16string missing = u"C:\\No Such Folder";
    // One entry is in short form and one names a folder that does not exist. The missing one has
    // no other form to be found, so it must pass through Load and Save unchanged and keep its
    // place.
    QCOMPARE(GetApp()->FreeSpace().Cleaner().SetTempDirectories({short_form, missing}), S_OK);
    CNq2ConfigurationInterface configuration(nullptr);
    {
      COptionsRecycler pane(OptionsPartsOfApp(), nullptr, {});
      QCOMPARE(pane.Load(configuration), S_OK);
      QCOMPARE(pane.FolderList()->count(), 2);
      QCOMPARE(pane.FolderList()->item(0)->text(), QString::fromStdU16String(folder));
      QCOMPARE(pane.FolderList()->item(1)->text(), QString::fromStdU16String(missing));
      QCOMPARE(pane.Save(configuration), S_OK);
    }
    std::list<std::u16string> stored;
    QCOMPARE(GetApp()->FreeSpace().Cleaner().GetTempDirectories(&stored), S_OK);
    QVERIFY(stored == (std::list<std::u16string>{short_form, missing}));
    // And long again at the next opening.
    COptionsRecycler again(OptionsPartsOfApp(), nullptr, {});
    QCOMPARE(again.Load(configuration), S_OK);
    QCOMPARE(again.FolderList()->item(0)->text(), QString::fromStdU16String(folder));
  }

  // Restore Defaults is done when it returns: OK right after it saves the
  // defaults, and a folder the user adds after it is saved with them and
  // stays in the list.
  void restoreDefaultsThenOkSavesTheDefaultsAndWhatWasAdded() {
    const std::u16string added = u"C:\\Added After Restoring";
    QVERIFY(CreateDirectoryW(added.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    CNq2ConfigurationInterface configuration(nullptr);
    COptionsRecycler pane(OptionsPartsOfApp(), nullptr, {});
    // Not one of the defaults: its absence after the click shows that restoring replaces the list
    // and does not add to it.
    pane.AddFolder(u"C:\\Kept Until Restored"_qs);
    pane.RestoreButton()->click();
    QVERIFY(pane.FolderList()->findItems(u"C:\\Kept Until Restored"_qs, Qt::MatchExactly).isEmpty());
    const std::vector<std::u16string> drives = COptionsRecycler::DefaultDrives(GetApp()->ModelSet());
    QVERIFY(std::find(drives.begin(), drives.end(), u"C:\\") != drives.end());
    QStringList expected = COptionsRecycler::DiscoverDefaults(drives);
    QVERIFY(expected.contains(u"C:\\Windows\\Temp"_qs, Qt::CaseInsensitive));
    // The list appends, so the new folder is expected after the defaults.
    QVERIFY(pane.AddFolder(QString::fromStdU16String(added)));
    expected << QString::fromStdU16String(added);
    QCOMPARE(pane.Save(configuration), S_OK);
    // Lets queued events run before the list is read, so a restore that finished late would show
    // up as a changed list.
    QCoreApplication::processEvents();
    QStringList shown;
    for (int row = 0; row < pane.FolderList()->count(); ++row) shown << pane.FolderList()->item(row)->text();
    QCOMPARE(shown, expected);
    // A tilde marks a short name such as TEMPOR~1; the pane must show long forms.
    for (const QString& entry : shown) QVERIFY2(!entry.contains(u'~'), qPrintable(entry));
    std::list<std::u16string> stored;
    QCOMPARE(GetApp()->FreeSpace().Cleaner().GetTempDirectories(&stored), S_OK);
    std::list<std::u16string> wanted;
    // Rebuilds what Save should have written, in the same order: the short form where there is
    // one, otherwise the text as shown, as for a folder that does not exist.
    for (const QString& entry : expected) {
      const std::u16string short_form = GetShortPathOrEmpty(entry.toStdU16String());
      wanted.push_back(short_form.empty() ? entry.toStdU16String() : short_form);
    }
    // Compared first because QCOMPARE reports both sizes, while the check of the whole lists only
    // says that they differ.
    QCOMPARE(stored.size(), wanted.size());
    QVERIFY(stored == wanted);
  }

  void bothPanesOnTheScreen() {
    COptionsProtector protector(OptionsPartsOfApp(), nullptr, {});
    protector.AvailableList()->SetCookies(COptionsProtector::AvailableCookies(TwoUsersAdvice()));
    protector.KeepList()->SetCookies({{u"id", u"Cookie:user@host.com/", 1}});
    protector.resize(560, 520);
    const QImage traces = Screenshot(&protector, u"options"_qs, u"erase-traces-pane"_qs);
    QVERIFY(!traces.isNull());
    // Cutting depends on the width, which was set to 560 above. The cut texts themselves become
    // the failure message.
    for (const CBrowserCookieWhiteList* list : {protector.AvailableList(), protector.KeepList()})
      QVERIFY2(CutTexts(list->Table()).isEmpty(), qPrintable(CutTexts(list->Table()).join(u" | ")));

    COptionsRecycler recycler(OptionsPartsOfApp(), nullptr, {});
    recycler.AddFolder(u"C:\\Windows\\Temp"_qs);
    recycler.AddFolder(u"C:\\Users\\nobody\\AppData\\Local\\Temp"_qs);
    recycler.resize(560, 420);
    const QImage free_space = Screenshot(&recycler, u"options"_qs, u"free-space-pane"_qs);
    QVERIFY(!free_space.isNull());
  }
};

// The order of the objects matters: the screen server and the machine must be running before CApp
// is built, and the tests need CApp for GetApp. Being locals, they are destroyed in reverse, so
// the application goes while the machine and the server still exist. If either fails to start, the
// program returns 1 before any test has run.
CALVORIX_TEST_CLASS_MAIN(TracesAndFreeSpacePanesTest) {
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  CGuiTestMachine machine("tracespanes");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    std::fprintf(stderr, "FAIL: %s\n", failed.c_str());
    return 1;
  }
  CApp app(argc, argv);
  TracesAndFreeSpacePanesTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "TracesAndFreeSpacePanesTest.moc"
