/*
 * Holds the HTML help texts of the program's pages and settings, found by key. The built-in
 * English table has two uses: it supplies the texts for English, and its keys decide what is
 * looked up for another language. Load fills the table either straight from those texts or,
 * through the translator, from the help file in the program folder. Text then reads only that
 * table, so a change of language takes effect for callers once Load has run on the object that
 * Instance returns.
 */
#include "gui/foundation/LearnMoreTexts.h"

#include <array>
#include <utility>

#include "common/program/ProgramFolder.h"
#include "common/translation/TranslationTable.h"
#include "gui/foundation/Translation.h"
#include "win/fs.h"
#include "win/strings.h"

namespace {

// Compared with the masked language in Load and also passed to Load as the fallback. The mask must
// leave it unchanged (9 & 0x3F is 9), or the fallback would miss the English branch and call
// itself again without end.
constexpr LANGID kEnglish = 9;
constexpr LANGID kPrimaryLanguageMask = 0x3F;

// Every help key with its English text, in the order the table is filled.
const std::array<std::pair<const char16_t*, const char16_t*>, 84> kEnglishTexts = {{
    {u"AdvancedPeriodicSettingsLearnMore",
     u"<html><body>Set how many days may pass between two optimization runs before Calvorix optimizes your drive "
     u"again.</body></html>"},
    {u"AdvancedScreenSaverDlgLearnMore",
     u"<html><body>Defines the number of days since the last Optimization run that Calvorix will optimize your drive "
     u"if your system's screen saver is on.</body></html>"},
    {u"FullAutoSettingLearnMore",
     u"<html><body>Tailor <b>QuietWatch</b> to your specific needs by specifying the number of days between "
     u"optimization runs, the number of minutes your computer is idle before beginning an optimization run, and "
     u"listing programs that, when running, will cause <b>QuietWatch</b> to not run.</body></html>"},
    {u"CleanSettingsLearnMore",
     u"<html><body>Remove invalid and obsolete entries to repair and clean your registry.</body></html>"},
    {u"CleanWizardFinishPageLearnMore",
     u"<html><body>This page shows what the registry cleaning did. A backup of every removed entry was saved, so you "
     u"can restore it later from the <b>Undo</b> list.</body></html>"},
    {u"CleanWizardStartPageLearnMore",
     u"<html><body>The registry cleaner looks for invalid and obsolete entries. Choose the areas to scan, then click "
     u"<b>Next</b> to start.</body></html>"},
    {u"CLegendColorDlg",
     u"<html><body>Choose the colour in which each kind of cluster is shown on the drive map.</body></html>"},
    {u"CProtectResultsDialog",
     u"<html><body>These are the traces that were found. Select the ones you want to erase and click "
     u"<b>Erase</b>.</body></html>"},
    {u"CRecycleDuplicatesDialogLearnMore",
     u"<html><body>These files have the same contents. Select the copies you no longer need; at least one copy of each "
     u"file is always kept.</body></html>"},
    {u"CRecycleResultsDialog",
     u"<html><body>These are the files that were found. Select the ones you want to remove to free space on your "
     u"drive.</body></html>"},
    {u"DriveInfoLearnMore",
     u"<html><body>Shows the size, the free space and the fragmentation of the selected drive, and how its files are "
     u"laid out on the disk.</body></html>"},
    {u"ExcludedSettingsLearnMore",
     u"<html><body>Files and folders on this list are never moved by the drive optimization.</body></html>"},
    {u"OfflineDefragSettingsLearnMore",
     u"<html><body>Some system files are in use while Windows runs. Boot-time optimization moves them the next time "
     u"your computer starts.</body></html>"},
    {u"OnlineDefragSettingsLearnMore",
     u"<html><body>Choose how the drive optimization runs while you work: its priority and whether it pauses when you "
     u"use your computer.</body></html>"},
    {u"OptimizeConfigDateLearnMore",
     u"<html><body>Choose when your drive optimization will occur:\u00a0<p>Manually \u2013 Defragment/optimize your "
     u"drive only when you start the process yourself.</p>\u00a0<p>When Screen saver runs \u2013 Defragment/optimize "
     u"your drive only when your screen saver is running.</p>\u00a0<p>Automatically \u2013 Defragment/optimize your "
     u"drive when your system is idle.</p>\u00a0<p>At a specified time \u2013 Defragment/optimize your drive according "
     u"to a schedule you set.</p></body></html>"},
    {u"OptimizeConfigOptimizeLearnMore",
     u"<html><body>Choose the optimization method: <p><b>Stratify</b> \u2013 places your files in the order you use "
     u"them, for the fastest access.</p> <p><b>Defragment only</b> \u2013 joins the pieces of fragmented files.</p> "
     u"<p><b>Consolidate free space</b> \u2013 gathers the free space into one area so new files are not "
     u"fragmented.</p></body></html>"},
    {u"OptimizeWizardFinishPageLearnMore",
     u"<html><body>The drive optimization is finished. The page shows how much the fragmentation of your drive was "
     u"reduced.</body></html>"},
    {u"OptimizeWizardStartPageLearnMore",
     u"<html><body>Select the drives to optimize and the method to use, then click <b>Next</b> to "
     u"start.</body></html>"},
    {u"OptionsCleanerLearnMore",
     u"<html><body>Settings of the registry cleaner: which areas are scanned and how many backups of removed entries "
     u"are kept.</body></html>"},
    {u"OptionsLoggingLearnMore",
     u"<html><body>Choose which events Calvorix writes to its log and how long log entries are kept.</body></html>"},
    {u"OptionsOptimizerLearnMore",
     u"<html><body>Settings of the drive optimization: the default method and the drives that are optimized "
     u"automatically.</body></html>"},
    {u"OptionsProtectorLearnMore",
     u"<html><body>Settings of privacy protection: which traces are erased and how many times erased data is "
     u"overwritten.</body></html>"},
    {u"OptionsRecyclerLearnMore",
     u"<html><body>Settings of the free space tools: which kinds of unneeded files are searched for.</body></html>"},
    {u"OptionsDuplicatesLearnMore",
     u"<html><body>Settings of the duplicate file finder: the folders searched and the files left out of the "
     u"search.</body></html>"},
    {u"OptionsSystemResourceLearnMore",
     u"<html><body>Limit how much of your computer\u2019s resources Calvorix uses while it works in the "
     u"background.</body></html>"},
    {u"OptionsUpdateLearnMore",
     u"<html><body>Choose whether Calvorix looks for updates by itself and how it connects to the update "
     u"server.</body></html>"},
    {u"OptionsGeneralLearnMore",
     u"<html><body>General settings: the look of the program, the start-up picture and the icon in the notification "
     u"area.</body></html>"},
    {u"OptionsHealthMonitorLearnMore",
     u"<html><body>Choose which checks make up your system\u2019s health status and when you are told about "
     u"problems.</body></html>"},
    {u"ProtectionWizardFinishPageLearnMore",
     u"<html><body>The traces you selected were erased. The page shows how many items were removed.</body></html>"},
    {u"ProtectionWizardStartPageLearnMore",
     u"<html><body>Choose the traces to erase, such as browser history, cookies and recent document lists, then click "
     u"<b>Next</b>.</body></html>"},
    {u"ProtectMainWidgetLearnMore",
     u"<html><body>Erase the traces that your work and web browsing leave on your computer, and shred files so they "
     u"cannot be recovered.</body></html>"},
    {u"RecycleMainWidgetLearnMore",
     u"<html><body>Free space on your drives by removing unneeded files and duplicate copies of your "
     u"files.</body></html>"},
    {u"RecycleWizardFinishPageLearnMore",
     u"<html><body>The files you selected were removed. The page shows how much space was freed.</body></html>"},
    {u"RecycleWizardStartPageLearnMore",
     u"<html><body>Choose the kinds of unneeded files to look for, then click <b>Next</b> to start the "
     u"search.</body></html>"},
    {u"SelfDiagnosticsLearnMore",
     u"<html><body>Checks that the parts of Calvorix are installed and running correctly, and repairs what it "
     u"can.</body></html>"},
    {u"SendEmailWidgetLearnMore",
     u"<html><body>Send a message to technical support. Attach the computer information so that support staff can help "
     u"you faster.</body></html>"},
    {u"StratSettingsLearnMore",
     u"<html><body>Stratify places the files you use most where your drive reads them fastest. Choose which files are "
     u"placed first.</body></html>"},
    {u"StatusDetailsLearnMore",
     u"<html><body>This is the status of your system. If Poor or Fair, you should click on the <b>Improve PC "
     u"Performance</b> button above to improve your computer's performance.</body></html>"},
    {u"TweakInfoLearnMore",
     u"<html><body>System tweaks change Windows settings to make your computer faster and easier to use. Each tweak "
     u"can be undone.</body></html>"},
    {u"WizardProgressPageLearnMore",
     u"<html><body>The task is running. You can stop it at any time; what was done so far is kept.</body></html>"},
    {u"TextExtSelectLearnMore",
     u"<html><body>Choose the kinds of text and document files that the duplicate search compares.</body></html>"},
    {u"PictureExtSelectLearnMore",
     u"<html><body>Choose the kinds of picture files that the duplicate search compares.</body></html>"},
    {u"VideoExtSelectLearnMore",
     u"<html><body>Choose the kinds of music and video files that the duplicate search compares.</body></html>"},
    {u"OtherExtSelectLearnMore",
     u"<html><body>Add any other file types that the duplicate search should compare.</body></html>"},
    {u"CleanerResultsLearnMore",
     u"<html><body>These are the registry problems that were found. Select the ones to repair and click "
     u"<b>Clean</b>.</body></html>"},
    {u"FileLightPaneLearnMore",
     u"<html><body>Shows how the space of your drive is used, folder by folder. Click a folder to look inside "
     u"it.</body></html>"},
    {u"SelectCookiesLearnMore",
     u"<html><body>Select the cookies you want to delete and keep from the lists below by clicking on the cookie in "
     u"either list. Select multiple cookies by holding down the Ctrl key and then choosing another cookie. Use the "
     u"&#062;&#062; and &#060;&#060; buttons to move cookies between lists.</body></html>"},
    {u"HomeWidgetHelmswayLearnMore",
     u"<html><body>Optimize your computer performance using <b>Helmsway</b> to do it periodically or when your system "
     u"is idle using exclusive <b>QuietWatch</b> technology.</body></html>"},
    {u"HomeWidgetTweaksLearnMore",
     u"<html><body>Apply system tweaks that make Windows faster and easier to use.</body></html>"},
    {u"HelmswayLearnMore",
     u"<html><body><b>Helmsway</b> keeps your computer in shape by itself: it optimizes your drives, cleans your "
     u"registry and frees space on a schedule or when your computer is idle.</body></html>"},
    {u"CFileShredderWidgetLearnMore",
     u"<html><body>Shredded files are overwritten before they are deleted, so no program can recover "
     u"them.</body></html>"},
    {u"HelmswayScheduleTrigger",
     u"<html><body>Choose when <b>Helmsway</b> runs: at a set time, when your computer is idle, or when your screen "
     u"saver starts.</body></html>"},
    {u"HelmswayWizardOptimizeDrive",
     u"<html><body>Select drive to optimize and choose the optimization options.</body></html>"},
    {u"HelmswayOptimizeDriveOptions",
     u"<html><body>Select drive to optimize and choose the optimization options.</body></html>"},
    {u"OptimizeMethodLearnMore",
     u"<html><body>Choose the optimization method: <p><b>Stratify</b> \u2013 places your files in the order you use "
     u"them, for the fastest access.</p> <p><b>Defragment only</b> \u2013 joins the pieces of fragmented files.</p> "
     u"<p><b>Consolidate free space</b> \u2013 gathers the free space into one area so new files are not "
     u"fragmented.</p></body></html>"},
    {u"EnableFastMenusLearnMore",
     u"<html><body>Adjust the time that Windows waits before opening a menu to which you point.  The default wait time "
     u"is 400 milliseconds.  Turning on Fast menus reduces this wait time to 200 milliseconds so that menus open "
     u"faster.</body></html>"},
    {u"EnableFastMouseHoverLearnMore",
     u"<html><body>Shortens the time Windows waits before it shows a tool tip or highlights an item under the mouse "
     u"pointer.</body></html>"},
    {u"DisableVisualEffectsLearnMore",
     u"<html><body>Turns off Windows\u2019 visual effects such as shadows and fading, so that windows open and redraw "
     u"faster.</body></html>"},
    {u"NoWarningWhenLowOnDiskSpaceLearnMore",
     u"<html><body>Stops Windows from showing its warning balloon when a drive is low on free space.</body></html>"},
    {u"DisableWindowAnimationLearnMore",
     u"<html><body>Turns off the animation when windows are minimized and restored, so they appear at "
     u"once.</body></html>"},
    {u"ActivationFollowsMouseLearnMore",
     u"<html><body>Activates a window as soon as the mouse pointer rests on it, without a click.</body></html>"},
    {u"DisableBrowserExtensionsLearnMore",
     u"<html><body>Stops Internet Explorer from loading add-ons from other vendors, which makes it start "
     u"faster.</body></html>"},
    {u"DisableFlashAnimationsLearnMore",
     u"<html><body>Stops animations in web pages from playing, so pages load and scroll faster.</body></html>"},
    {u"DoNotMaintainDocumentHistoryLearnMore",
     u"<html><body>Windows no longer keeps the list of documents you opened recently.</body></html>"},
    {u"DoNotMaintainNetworkHistoryLearnMore",
     u"<html><body>Windows no longer remembers the network shares and computers you used recently.</body></html>"},
    {u"ClearDocumentHistoryOnExitLearnMore",
     u"<html><body>Windows empties the list of recently opened documents each time you log off.</body></html>"},
    {u"RestrictActiveXProgramInstallationsLearnMore",
     u"<html><body>Stops web pages from installing ActiveX programs without asking you.</body></html>"},
    {u"DisableBalloonTipsLearnMore",
     u"<html><body>Turns off the information balloons that Windows shows in the notification area.</body></html>"},
    {u"DisableCDAutoRunForCDAndDVDDrivesLearnMore",
     u"<html><body>Turns off AutoRun, so that Windows does not start a program by itself when a disc or drive is "
     u"inserted.</body></html>"},
    {u"RemoveMyDocumentsFromStartMenuLearnMore",
     u"<html><body>Removes the <b>My Documents</b> item from the Start menu.</body></html>"},
    {u"RemoveMyPicturesFromStartMenuLearnMore",
     u"<html><body>Removes the <b>My Pictures</b> item from the Start menu.</body></html>"},
    {u"RemoveMyMusicFromStartMenuLearnMore",
     u"<html><body>Removes the <b>My Music</b> item from the Start menu.</body></html>"},
    {u"RemoveMyRecentDocumentsFromStartMenuLearnMore",
     u"<html><body>Removes the list of recently opened documents from the Start menu.</body></html>"},
    {u"DisableCDAutoRunForRemovableDrivesLearnMore",
     u"<html><body>Turns off AutoRun, so that Windows does not start a program by itself when a disc or drive is "
     u"inserted.</body></html>"},
    {u"DisableBeepOnErrorsLearnMore",
     u"<html><body>Stops Windows from sounding a beep when an error occurs.</body></html>"},
    {u"HideTaskbarNotificationIconsLearnMore",
     u"<html><body>Hides the icons in the notification area of the taskbar that you have not used "
     u"recently.</body></html>"},
    {u"ShowInternetExplorerIconOnDesktopLearnMore",
     u"<html><body>Shows the <b>Internet Explorer</b> icon on your desktop.</body></html>"},
    {u"ShowMyComputerIconOnDesktopLearnMore",
     u"<html><body>Shows the <b>My Computer</b> icon on your desktop.</body></html>"},
    {u"ShowMyDocumentsIconOnDesktopLearnMore",
     u"<html><body>Shows the <b>My Documents</b> icon on your desktop.</body></html>"},
    {u"ShowMyNetworkPlacesIconOnDesktopLearnMore",
     u"<html><body>Shows the <b>My Network Places</b> icon on your desktop.</body></html>"},
    {u"ShowRecycleBinIconOnDesktopLearnMore",
     u"<html><body>Shows the <b>Recycle Bin</b> icon on your desktop.</body></html>"},
    {u"RemoveMyNetworkPlacesFromStartMenuLearnMore",
     u"<html><body>Removes the <b>My Network Places</b> item from the Start menu.</body></html>"},
    {u"RemoveHelpFromStartMenuLearnMore",
     u"<html><body>Removes the <b>Help and Support</b> item from the Start menu.</body></html>"},
    {u"RemoveLogOffbuttonFromStartMenuLearnMore",
     u"<html><body>Removes the <b>Log Off</b> button from the Start menu.</body></html>"},
}};

// The two parts are joined as they are, with no separator added, so one of them has to bring it.
// The language plays no part in the path: every language that is not served from the built-in
// table uses this same file.
std::u16string HelpFilePath() { return ProgramFolder() + kHelpFileName; }

// Help keys are ASCII words, so the narrow source text is the key itself.
std::string NarrowKey(const char16_t* key) {
  std::string narrow;
  // The cast keeps the low byte of each unit: u'L' (0x004C) becomes 'L' (0x4C), but a dash such as
  // 0x2013 would shrink to 0x13 and the lookup would ask for a different source text. New keys
  // therefore have to stay ASCII. The loop runs to the terminating zero, so the key must not be
  // null; an empty one gives an empty string.
  for (const char16_t* c = key; *c; ++c) narrow.push_back(static_cast<char>(*c));
  return narrow;
}

}  // namespace

// Orders help keys without regard to case. "CleanSettingsLearnMore" and "cleansettingslearnmore"
// compare as 0, so neither is less than the other and they count as the same key: a map in this
// order keeps one of them and finds it under either spelling. The test has to stay strictly "less
// than", because an order that puts a key before itself breaks sorted containers. The comparison
// ends at the first zero character, even if the string goes on after it.
bool CLearnMoreTexts::KeyLess::operator()(const std::u16string& a, const std::u16string& b) const {
  return _wcsicmp(a.c_str(), b.c_str()) < 0;
}

// Returns the one shared table, built during the first call; the language runtime lets a second
// thread wait until that is done. Every caller gets a reference to the same object, so a Load made
// through it changes the texts for all of them. That protection covers only the construction: Load
// and Text take no lock, so Load must not run while another thread is using the table.
CLearnMoreTexts& CLearnMoreTexts::Instance() {
  static CLearnMoreTexts texts = [] {
    CLearnMoreTexts english;
    // English comes from the built-in table and needs neither the help file nor the translator.
    // The first caller thus gets a filled table even before a language has been chosen.
    english.Load(kEnglish);
    return english;
  }();
  return texts;
}

// Replaces the whole table with the texts for the given language. Both ways of filling it walk the
// same built-in list, so the set of keys is the same afterwards whatever the language, and a help
// file cannot add a key of its own. Nothing is returned: a caller is not told when the English
// texts were used in place of the requested language.
void CLearnMoreTexts::Load(LANGID language) {
  // Emptied first because emplace leaves an existing key alone: without this, a second Load would
  // keep the texts of the previous language.
  m_texts.clear();
  // Only the low six bits count here: 0x0409 gives 9 and takes the built-in texts, while 0x0407
  // gives 7 and goes on to the help file.
  if ((language & kPrimaryLanguageMask) == kEnglish) {
    // The list's size is written out in its declaration and has to follow each added or removed
    // entry. Too many entries do not compile; too few leave null pointers at the end, from which
    // no string can be made here.
    for (const auto& [key, text] : kEnglishTexts) m_texts.emplace(key, text);
    return;
  }
  // The help file is named by its machine path, so the platform says
  // whether it is there.
  const std::u16string path = HelpFilePath();
  // The call fails for a file that is absent and equally for one whose attributes cannot be read;
  // both lead to the English texts. It does not look at the contents, and a folder of that name
  // would pass too.
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // This second call goes one level deep at most, since kEnglish takes the branch above, which
    // returns without touching the file.
    Load(kEnglish);
    return;
  }
  // The file's entries go into the translator, not into this table, so this has to come before the
  // loop, whose lookups are meant to find them.
  LoadTranslationFile(GetTranslator(), path);
  m_texts.clear();
  // Only the keys of the built-in list are used here, not its English texts. For
  // u"CleanSettingsLearnMore" the translator is asked for the source text "CleanSettingsLearnMore"
  // in the program's context, and the answer is stored under the wide key. An entry of the help
  // file must match both the key and that context to be found. The lookups happen once, now: later
  // changes in the translator do not reach the table until the next Load.
  for (const auto& entry : kEnglishTexts)
    m_texts.emplace(entry.first, GetTranslator().Lookup(NarrowKey(entry.first), kProgramTranslationContext));
}

// Gives an empty string for an unknown key, which a caller cannot tell from an entry whose text is
// empty. The lookup does not insert anything, so asking for a wrong key leaves the table as it
// was. The text is returned by value and stays valid when a later Load clears the table, but a
// caller that keeps it must ask again to get the new language.
std::u16string CLearnMoreTexts::Text(const std::u16string& key) const {
  const auto found = m_texts.find(key);
  return found == m_texts.end() ? std::u16string() : found->second;
}
