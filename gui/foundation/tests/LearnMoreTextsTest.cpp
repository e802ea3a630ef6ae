// The help texts: every key has its text, the texts written out here are
// kept word for word, keys ignore letter case, and another language reads
// its texts from the help file in the program's folder.
#include <QTest>
#include <filesystem>
#include <fstream>
#include <optional>

#include "gui/foundation/LearnMoreTexts.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/TestSupport.h"
#include "win/registry.h"

namespace {

// Checks the help texts that CLearnMoreTexts hands out by key, both the English ones and those
// read from a translated help file. The table below lists the known keys for the completeness
// check, and WriteHelpFile puts a small translation into a program folder inside the test prefix.
// The cases work on one shared instance, so Load in one of them changes what the next would see.
// For that reason cleanup removes the file and loads English again after each run of a test
// function. A case that expects translated texts must write the file first and call Load
// afterwards.
const char16_t* const kKeys[] = {u"AdvancedPeriodicSettingsLearnMore",
                                 u"AdvancedScreenSaverDlgLearnMore",
                                 u"FullAutoSettingLearnMore",
                                 u"CleanSettingsLearnMore",
                                 u"CleanWizardFinishPageLearnMore",
                                 u"CleanWizardStartPageLearnMore",
                                 u"CLegendColorDlg",
                                 u"CProtectResultsDialog",
                                 u"CRecycleDuplicatesDialogLearnMore",
                                 u"CRecycleResultsDialog",
                                 u"DriveInfoLearnMore",
                                 u"ExcludedSettingsLearnMore",
                                 u"OfflineDefragSettingsLearnMore",
                                 u"OnlineDefragSettingsLearnMore",
                                 u"OptimizeConfigDateLearnMore",
                                 u"OptimizeConfigOptimizeLearnMore",
                                 u"OptimizeWizardFinishPageLearnMore",
                                 u"OptimizeWizardStartPageLearnMore",
                                 u"OptionsCleanerLearnMore",
                                 u"OptionsLoggingLearnMore",
                                 u"OptionsOptimizerLearnMore",
                                 u"OptionsProtectorLearnMore",
                                 u"OptionsRecyclerLearnMore",
                                 u"OptionsDuplicatesLearnMore",
                                 u"OptionsSystemResourceLearnMore",
                                 u"OptionsUpdateLearnMore",
                                 u"OptionsGeneralLearnMore",
                                 u"OptionsHealthMonitorLearnMore",
                                 u"ProtectionWizardFinishPageLearnMore",
                                 u"ProtectionWizardStartPageLearnMore",
                                 u"ProtectMainWidgetLearnMore",
                                 u"RecycleMainWidgetLearnMore",
                                 u"RecycleWizardFinishPageLearnMore",
                                 u"RecycleWizardStartPageLearnMore",
                                 u"SelfDiagnosticsLearnMore",
                                 u"SendEmailWidgetLearnMore",
                                 u"StratSettingsLearnMore",
                                 u"StatusDetailsLearnMore",
                                 u"TweakInfoLearnMore",
                                 u"WizardProgressPageLearnMore",
                                 u"TextExtSelectLearnMore",
                                 u"PictureExtSelectLearnMore",
                                 u"VideoExtSelectLearnMore",
                                 u"OtherExtSelectLearnMore",
                                 u"CleanerResultsLearnMore",
                                 u"FileLightPaneLearnMore",
                                 u"SelectCookiesLearnMore",
                                 u"HomeWidgetHelmswayLearnMore",
                                 u"HomeWidgetTweaksLearnMore",
                                 u"HelmswayLearnMore",
                                 u"CFileShredderWidgetLearnMore",
                                 u"HelmswayScheduleTrigger",
                                 u"HelmswayWizardOptimizeDrive",
                                 u"HelmswayOptimizeDriveOptions",
                                 u"OptimizeMethodLearnMore",
                                 u"EnableFastMenusLearnMore",
                                 u"EnableFastMouseHoverLearnMore",
                                 u"DisableVisualEffectsLearnMore",
                                 u"NoWarningWhenLowOnDiskSpaceLearnMore",
                                 u"DisableWindowAnimationLearnMore",
                                 u"ActivationFollowsMouseLearnMore",
                                 u"DisableBrowserExtensionsLearnMore",
                                 u"DisableFlashAnimationsLearnMore",
                                 u"DoNotMaintainDocumentHistoryLearnMore",
                                 u"DoNotMaintainNetworkHistoryLearnMore",
                                 u"ClearDocumentHistoryOnExitLearnMore",
                                 u"RestrictActiveXProgramInstallationsLearnMore",
                                 u"DisableBalloonTipsLearnMore",
                                 u"DisableCDAutoRunForCDAndDVDDrivesLearnMore",
                                 u"RemoveMyDocumentsFromStartMenuLearnMore",
                                 u"RemoveMyPicturesFromStartMenuLearnMore",
                                 u"RemoveMyMusicFromStartMenuLearnMore",
                                 u"RemoveMyRecentDocumentsFromStartMenuLearnMore",
                                 u"DisableCDAutoRunForRemovableDrivesLearnMore",
                                 u"DisableBeepOnErrorsLearnMore",
                                 u"HideTaskbarNotificationIconsLearnMore",
                                 u"ShowInternetExplorerIconOnDesktopLearnMore",
                                 u"ShowMyComputerIconOnDesktopLearnMore",
                                 u"ShowMyDocumentsIconOnDesktopLearnMore",
                                 u"ShowMyNetworkPlacesIconOnDesktopLearnMore",
                                 u"ShowRecycleBinIconOnDesktopLearnMore",
                                 u"RemoveMyNetworkPlacesFromStartMenuLearnMore",
                                 u"RemoveHelpFromStartMenuLearnMore",
                                 u"RemoveLogOffbuttonFromStartMenuLearnMore"};

// The help file as a translator ships it: UTF-16LE lines, three quoted
// fields split by TABs.
void WriteHelpFile(const std::filesystem::path& path, const std::u16string& entries) {
  // The marker line comes first and the entries follow; no byte order mark is written in front of
  // it.
  const std::u16string text = u"#KVHOME_TRANSLATION_FILE\r\n" + entries;
  // Binary mode keeps the line ends and the zero bytes as they are, and trunc replaces a file left
  // from an earlier call.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (char16_t unit : text) {
    // Low byte first, as UTF-16LE needs: the letter A, 0x0041, is written as 41 00. Doing it by
    // hand makes the result independent of the machine's byte order.
    out.put(static_cast<char>(unit & 0xFF));
    out.put(static_cast<char>(unit >> 8));
  }
}

}  // namespace

// Holds the prefix and the folder in which the help file is expected. The slots run in the order
// of their declaration, with cleanup after each one and after each row of a table.
class LearnMoreTextsTest : public QObject {
  Q_OBJECT

  std::optional<TestPrefix> m_prefix;
  // The host's path to the folder that the module folder variable names as a Windows path. The two
  // must point to the same place, or the written file would not be found.
  std::filesystem::path m_programFolder;

 private slots:
  void initTestCase() {
    m_prefix.emplace("gui-help-texts");
    // Drive C is mapped before the folder is created below it, so that the Windows path set
    // further down leads to drive_c in the prefix.
    m_prefix->MapDriveC();
    m_programFolder = m_prefix->path() / "drive_c" / "Program Files" / "Ostrel" / "Calvorix";
    std::filesystem::create_directories(m_programFolder);
    // Tells the program which folder to treat as its own, since the test program itself runs from
    // somewhere else.
    qputenv("CALVORIX_MODULE_FOLDER", "C:\\Program Files\\Ostrel\\Calvorix");
  }
  void cleanupTestCase() {
    // The variable is removed before the prefix goes, so it never names a folder that no longer
    // exists.
    qunsetenv("CALVORIX_MODULE_FOLDER");
    m_prefix.reset();
  }
  void cleanup() {
    // Removing a file that is not there is no error, so this also suits the cases that write none.
    std::filesystem::remove(m_programFolder / "HelpFile.translation");
    // 9 is the plain English language number. Loading it drops translated texts, and because
    // cleanup also runs after a failed case, one failure does not carry over into the next.
    CLearnMoreTexts::Instance().Load(9);
  }

  void everyKeyHasAnHtmlText() {
    const CLearnMoreTexts& texts = CLearnMoreTexts::Instance();
    QSet<QString> seen;
    for (const char16_t* key : kKeys) {
      const QString text = QString::fromStdU16String(texts.Text(key));
      // An unknown key gives an empty text in English, so a key missing from the texts fails here
      // already.
      QVERIFY2(text.startsWith(u"<html><body>"_qs) && text.endsWith(u"</body></html>"_qs), qPrintable(text));
      // The opening and closing tags alone take 12 + 14 = 26 characters, so more than 40 asks for
      // at least 15 characters between them. A pair of tags with next to nothing inside does not
      // pass.
      QVERIFY2(text.size() > 40, qPrintable(text));
      seen.insert(QString::fromUtf16(key));
    }
    // The set drops repeats, so this number holds only if the table has 84 different keys. It must
    // be raised together with the table when a key is added.
    QCOMPARE(seen.size(), 84);
    // These two keys share one text, and so do the two keys for the CD settings below. A change to
    // one text of a pair has to be made to the other as well.
    QCOMPARE(texts.Text(u"HelmswayOptimizeDriveOptions"), texts.Text(u"HelmswayWizardOptimizeDrive"));
    QCOMPARE(texts.Text(u"DisableCDAutoRunForCDAndDVDDrivesLearnMore"),
             texts.Text(u"DisableCDAutoRunForRemovableDrivesLearnMore"));
  }

  // Each row is named after its key, so a failure says which text has changed. The expected texts
  // are written out in full and not taken from the product's tables, because otherwise a change
  // there would pass unnoticed.
  void theWrittenOutTextsAreKeptWordForWord_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::newRow("CleanSettingsLearnMore")
        << u"CleanSettingsLearnMore"_qs
        << QString::fromUtf16(
               u"<html><body>Remove invalid and obsolete entries to repair and clean your registry.</body></html>");
    QTest::newRow("AdvancedScreenSaverDlgLearnMore")
        << u"AdvancedScreenSaverDlgLearnMore"_qs
        << QString::fromUtf16(
               u"<html><body>Defines the number of days since the last Optimization run that Calvorix will optimize "
               u"your drive if your system's screen saver is on.</body></html>");
    QTest::newRow("FullAutoSettingLearnMore")
        << u"FullAutoSettingLearnMore"_qs
        << QString::fromUtf16(
               u"<html><body>Tailor <b>QuietWatch</b> to your specific needs by specifying the number of days between "
               u"optimization runs, the number of minutes your computer is idle before beginning an optimization run, "
               u"and listing programs that, when running, will cause <b>QuietWatch</b> to not run.</body></html>");
    // The paragraphs are separated by no-break spaces (U+00A0), and the dashes are en dashes
    // (U+2013). They are written as escapes because they look like a plain blank and a hyphen in
    // an editor but would not compare equal.
    QTest::newRow("OptimizeConfigDateLearnMore")
        << u"OptimizeConfigDateLearnMore"_qs
        << QString::fromUtf16(
               u"<html><body>Choose when your drive optimization will occur:\u00a0<p>Manually \u2013 "
               u"Defragment/optimize your drive only when you start the process yourself.</p>\u00a0<p>When Screen "
               u"saver runs \u2013 Defragment/optimize your drive only when your screen saver is "
               u"running.</p>\u00a0<p>Automatically \u2013 Defragment/optimize your drive when your system is "
               u"idle.</p>\u00a0<p>At a specified time \u2013 Defragment/optimize your drive according to a schedule "
               u"you set.</p></body></html>");
    QTest::newRow("StatusDetailsLearnMore")
        << u"StatusDetailsLearnMore"_qs
        << QString::fromUtf16(
               u"<html><body>This is the status of your system. If Poor or Fair, you should click on the <b>Improve PC "
               u"Performance</b> button above to improve your computer's performance.</body></html>");
    // The arrows on the buttons are numeric entities, &#062; for > and &#060; for <, since the
    // bare signs could be taken for tags. The text must come back with the entities still in it.
    QTest::newRow("SelectCookiesLearnMore")
        << u"SelectCookiesLearnMore"_qs
        << QString::fromUtf16(
               u"<html><body>Select the cookies you want to delete and keep from the lists below by clicking on the "
               u"cookie in either list. Select multiple cookies by holding down the Ctrl key and then choosing another "
               u"cookie. Use the &#062;&#062; and &#060;&#060; buttons to move cookies between lists.</body></html>");
    // The two blanks after the full stops belong to the text and count in the comparison, even
    // though HTML shows them as one.
    QTest::newRow("EnableFastMenusLearnMore")
        << u"EnableFastMenusLearnMore"_qs
        << QString::fromUtf16(
               u"<html><body>Adjust the time that Windows waits before opening a menu to which you point.  The default "
               u"wait time is 400 milliseconds.  Turning on Fast menus reduces this wait time to 200 milliseconds so "
               u"that menus open faster.</body></html>");
    QTest::newRow("HomeWidgetHelmswayLearnMore")
        << u"HomeWidgetHelmswayLearnMore"_qs
        << QString::fromUtf16(
               u"<html><body>Optimize your computer performance using <b>Helmsway</b> to do it periodically or when "
               u"your system is idle using exclusive <b>QuietWatch</b> technology.</body></html>");
    QTest::newRow("HelmswayWizardOptimizeDrive")
        << u"HelmswayWizardOptimizeDrive"_qs
        << QString::fromUtf16(
               u"<html><body>Select drive to optimize and choose the optimization options.</body></html>");
    QTest::newRow("HelmswayOptimizeDriveOptions")
        << u"HelmswayOptimizeDriveOptions"_qs
        << QString::fromUtf16(
               u"<html><body>Select drive to optimize and choose the optimization options.</body></html>");
  }
  void theWrittenOutTextsAreKeptWordForWord() {
    QFETCH(QString, key);
    QFETCH(QString, text);
    // The comparison is exact, so blanks, tags and entities count as much as the words.
    QCOMPARE(QString::fromStdU16String(CLearnMoreTexts::Instance().Text(key.toStdU16String())), text);
  }

  // The first three rows must find the same text. The last row shows that a key has to match in
  // its full length: CleanSettings begins a known key but finds nothing.
  void keysIgnoreLetterCase_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("found");
    QTest::newRow("as written") << u"CleanSettingsLearnMore"_qs << true;
    QTest::newRow("capitals") << u"CLEANSETTINGSLEARNMORE"_qs << true;
    QTest::newRow("small letters") << u"cleansettingslearnmore"_qs << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("unknown") << u"NoSuchLearnMore"_qs << false;
    QTest::newRow("a prefix of a key") << u"CleanSettings"_qs << false;
  }
  void keysIgnoreLetterCase() {
    QFETCH(QString, key);
    QFETCH(bool, found);
    const std::u16string text = CLearnMoreTexts::Instance().Text(key.toStdU16String());
    // A key that is not found gives an empty text in English. After a translation has been loaded
    // the answer is different, as the last case of this class shows.
    QCOMPARE(text, found ? CLearnMoreTexts::Instance().Text(u"CleanSettingsLearnMore") : std::u16string());
  }

  // The low ten bits of a language number name the language and the rest the region: 0x0409 and
  // 0x0809 both give 9, English, while 0x0407 gives 7. The first two rows must ignore a file that
  // is there, and the German row must fall back to English because there is none.
  void englishLanguagesNeverReadTheFile_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("file");
    QTest::newRow("US English, a file there") << 0x0409 << true;
    QTest::newRow("British English, a file there") << 0x0809 << true;
    QTest::newRow("German, no file") << 0x0407 << false;
  }
  void englishLanguagesNeverReadTheFile() {
    QFETCH(int, language);
    QFETCH(bool, file);
    // Taken before Load, while the English texts are still in place, so that it can serve as the
    // expected value.
    const std::u16string english = CLearnMoreTexts::Instance().Text(u"CleanSettingsLearnMore");
    // The entry has the right key and product field, so it would be used if an English language
    // read the file.
    if (file)
      WriteHelpFile(m_programFolder / "HelpFile.translation",
                    u"\"CleanSettingsLearnMore\"\t\"<html><body>Nicht englisch.</body></html>\"\t\"Calvorix\"\r\n");
    CLearnMoreTexts::Instance().Load(static_cast<LANGID>(language));
    QCOMPARE(CLearnMoreTexts::Instance().Text(u"CleanSettingsLearnMore"), english);
    // This key is not in the written file. Getting a text that starts with the tags, which are 12
    // characters long, shows that the English table is in use; from a loaded file a missing key
    // would come back as the key itself.
    QCOMPARE(CLearnMoreTexts::Instance().Text(u"DriveInfoLearnMore").substr(0, 12), u"<html><body>");
  }

  void anotherLanguageTakesOnlyTheFilesExactEntries() {
    const std::u16string english = CLearnMoreTexts::Instance().Text(u"CleanSettingsLearnMore");
    // Each entry tests one rule of the format. The first has two TABs in a row, escaped quotation
    // marks and a CR LF line end; the second names another product in its third field; the third
    // spells its key in small letters. The later lines end in LF alone.
    WriteHelpFile(m_programFolder / "HelpFile.translation",
                  u"\"CleanSettingsLearnMore\"\t\t\"<html><body>Registrierung \\\"reinigen\\\".</body></html>\"\t"
                  u"\"Calvorix\"\r\n"
                  u"\"DriveInfoLearnMore\"\t\"<html><body>Andere Stelle.</body></html>\"\t\"Elsewhere\"\n"
                  u"\"optionsupdatelearnmore\"\t\"<html><body>Kleinbuchstaben.</body></html>\"\t\"Calvorix\"\n");
    // A reference to the shared instance, so the texts read through it follow each Load below.
    CLearnMoreTexts& texts = CLearnMoreTexts::Instance();
    texts.Load(0x0407);
    // Extra TABs between fields are skipped, and \" in the file becomes a plain quotation mark.
    QCOMPARE(texts.Text(u"CleanSettingsLearnMore"), u"<html><body>Registrierung \"reinigen\".</body></html>");
    // Once an entry is loaded, asking for it still ignores letter case. Only the key's spelling in
    // the file has to be exact.
    QCOMPARE(texts.Text(u"cleansettingslearnmore"), u"<html><body>Registrierung \"reinigen\".</body></html>");
    // The entry of the other product is not taken, and the key itself comes back instead of the
    // English text. The same holds for the key in small letters and for one the file does not
    // have, so a gap in a translation shows up as a bare key.
    QCOMPARE(texts.Text(u"DriveInfoLearnMore"), u"DriveInfoLearnMore");
    QCOMPARE(texts.Text(u"OptionsUpdateLearnMore"), u"OptionsUpdateLearnMore");
    QCOMPARE(texts.Text(u"HelmswayScheduleTrigger"), u"HelmswayScheduleTrigger");
    // The file is still in the folder at this point, so getting the English text back shows that
    // Load replaces the texts and does not add to them.
    texts.Load(9);
    QCOMPARE(texts.Text(u"CleanSettingsLearnMore"), english);
  }
};

CALVORIX_GUI_TEST_MAIN(LearnMoreTextsTest)
#include "LearnMoreTextsTest.moc"
