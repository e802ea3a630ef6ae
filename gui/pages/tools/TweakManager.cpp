#include "gui/pages/tools/TweakManager.h"

#include <vector>

#include "gui/foundation/Translation.h"
#include "gui/pages/tools/TweakRoutines.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/uniquehandle.h"

using namespace tweaks;

namespace {

struct CRow {
  const char16_t* id;
  const char16_t* learn_more;
  bool admin_only;
  std::int32_t change_class;
  const char* title;
  const char* short_description;
  const char* description;
  std::function<std::int32_t(std::int32_t&)> get;
  std::function<std::int32_t(std::int32_t)> set;
};

CRow Flag(const char16_t* id, const char16_t* learn_more, const char16_t* value, const char* title,
          const char* short_description, const char* description) {
  return {id,
          learn_more,
          true,
          2,
          title,
          short_description,
          description,
          [value](std::int32_t& state) { return GetFlag(value, state); },
          [value](std::int32_t state) { return SetFlag(value, state); }};
}

const char kAutoRunShort[] =
    "Disables automatically running CD-ROMs (the automatic running of a compact disc [CD] or the automatic playing of "
    "an audio CD-ROM).";
const char kAutoRunLong[] =
    "Disables automatically running CD-ROMs (the automatic running of a compact disc [CD] or the automatic playing of "
    "an audio CD-ROM).  When CD AutoRun is turned off, when you insert a CD that contains an audio CD or a program, "
    "the CD will not automatically begin playing music or installing software.";

std::vector<CRow> PerformanceRows() {
  return {
      {u"1-60016893", u"EnableFastMenusLearnMore", false, 2, "Enable Fast Menus",
       "Adjust the time that Windows waits before opening a menu to which you point.",
       "Adjust the time that Windows waits before opening a menu to which you point.  The default wait time is 400 "
       "milliseconds.  Turning on Fast menus reduces this wait time to 200 milliseconds so that menus open faster.",
       [](std::int32_t& s) { return GetFastDelay(kDesktop, u"MenuShowDelay", s); }, SetMenuShowDelay},
      {u"2-E3C9D0A9", u"EnableFastMouseHoverLearnMore", false, 2, "Enable Fast Mouse Hover",
       "Adjust the time that the mouse pointer must remain in one spot before Windows recognizes that the mouse is "
       "hovering over something.",
       "Adjust the time that the mouse pointer must remain in one spot before Windows recognizes that the mouse is "
       "hovering over something.  The default wait time is 400 milliseconds.  Turning on Fast mouse hover reduces "
       "this wait time to 200 milliseconds so that you can select objects more quickly when you point to them.",
       [](std::int32_t& s) { return GetFastDelay(kMouse, u"MouseHoverTime", s); }, SetMouseHoverTime},
      {u"3-63CCB57A", u"DisableVisualEffectsLearnMore", false, 2, "Disable Visual Effects",
       "Controls whether visual effects are disabled for performance or enabled for appearance.",
       "Disabling visual effects will increase system performance by disabling extra animations and features within "
       "the operating system. This may help speed up your pc without impacting your experience.",
       GetVisualEffects, SetVisualEffects},
      Flag(u"4-211FC193", u"NoWarningWhenLowOnDiskSpaceLearnMore", u"NoLowDiskSpaceCheck",
           "No Warning When Low On Disk Space", "Controls whether the low disk space warning is displayed.",
           "When this option is OFF and the machine is running low on disk space, you will receive a 'Low Disk "
           "Space' warning. Turning this tweak ON will prevent this warning."),
      {u"5-5A451F2C", u"DisableWindowAnimationLearnMore", false, 1, "Disable Window Animation",
       "Specifies whether the operating system animates a window while minimizing, maximizing, and restoring the "
       "size of the window.",
       "Disable the window animation effects (the \"exploding\" effect when you maximize, the \"zooming titlebar\" "
       "effect when you minimize) that occur when you minimize, maximize, or restore a window.",
       GetMinAnimate, SetMinAnimate},
      {u"6-C383BC3C", u"ActivationFollowsMouseLearnMore", false, 0, "Activation Follows Mouse (X-Mouse)",
       "Enables X-Mouse style window activation. Gives focus to any window to which you point.",
       "Gives focus to any window to which you point and raise the window to the foreground. Normally, you must "
       "click on a windows to give it focus.",
       GetXMouse, SetXMouse},
  };
}

std::vector<CRow> SecurityRows() {
  return {
      {u"1-7BF74484", u"DisableBrowserExtensionsLearnMore", false, 3, "Disable Browser Extensions",
       "Disable third-party tool bands and Browser Helper Objects that are installed for use with Internet Explorer.",
       "Disable third-party tool bands and Browser Helper Objects that are installed for use with Internet "
       "Explorer.  Turning Browser Extensions off will prevent these from loading.  Requires a restart of Internet "
       "Explorer for the change to take effect.",
       GetBrowserExtensions, SetBrowserExtensions},
      {u"2-C544A8F7", u"DisableFlashAnimationsLearnMore", true, 3, "Disable Flash Animations",
       "Controls whether Flash animations are allowed to be displayed in Internet Explorer.",
       "Controls whether Flash animations are allowed to be displayed in Internet Explorer.  Turning off Flash "
       "Animations will prevent them from loading.  Turning off Flash Animations can improve performance if you are "
       "on a slow network connection.",
       GetFlash, SetFlash},
      Flag(u"3-22311D2F", u"DoNotMaintainDocumentHistoryLearnMore", u"NoRecentDocsHistory",
           "Do Not Maintain Document History", "Controls whether document history is maintained.",
           "This disables the tracking of recently opened documents on the Start menu and on the file menu of many "
           "applications. (Note that some applications do not respect this setting)"),
      Flag(u"4-363857FF", u"DoNotMaintainNetworkHistoryLearnMore", u"NoRecentDocsNetHood",
           "Do Not Maintain Network History", "Controls whether Network history is maintained.",
           "When you open a document in a remote shared folder, the system automatically adds a connection to the "
           "shared folder to My Network Places. Enabling this option will prevent shared folders from being added "
           "to My Network Places."),
      Flag(u"5-1501EE9D", u"ClearDocumentHistoryOnExitLearnMore", u"ClearRecentDocsOnExit",
           "Clear Document History On Exit", "Controls whether the document history is cleared on logoff.",
           "Windows stores a list of documents and files that you have recently opened and worked with. Anyone who "
           "has access to your computer can see this list and link to any of the items that you've opened. To "
           "protect your privacy, you should clear the Recent Documents folder from time to time."),
      {u"6-98579B69", u"RestrictActiveXProgramInstallationsLearnMore", false, 3,
       "Restrict ActiveX Program Installations",
       "Blocks ActiveX control installation prompts for Internet Explorer processes.",
       "Blocks ActiveX control installation prompts for Internet Explorer processes.  Turning ActiveX Controls off "
       "will prevent ActiveX applications from installing in Internet Explorer.  Requires a restart of Internet "
       "Explorer for the change to take effect.",
       GetActiveXInstall, SetActiveXInstall},
  };
}

std::vector<CRow> AppearanceRows() {
  return {
      {u"1-38E6D4E6", u"DisableBalloonTipsLearnMore", false, 2, "Disable Balloon Tips",
       "Controls whether balloon tips are displayed in the Taskbar.",
       "Controls whether balloon tips are displayed in the Taskbar.  Turning ON will disable balloon tips from being "
       "displayed.",
       GetBalloonTips, SetBalloonTips},
      {u"2-13CAC4BB", u"DisableCDAutoRunForCDAndDVDDrivesLearnMore", true, 2,
       "Disable CD AutoRun For CD And DVD Drives", kAutoRunShort, kAutoRunLong,
       [](std::int32_t& s) { return GetAutoRunBit(0x20, s); }, [](std::int32_t s) { return SetAutoRunBit(0x20, s); }},
      Flag(u"3-B9550BF2", u"RemoveMyDocumentsFromStartMenuLearnMore", u"NoSMMyDocs",
           "Remove My Documents From Start Menu",
           "Controls whether the My Documents folder is displayed on the Start menu.",
           "This allows you to remove the My Documents folder from the Start menu. Enabling this option will "
           "prevent the My Documents folder from displaying on the Start menu."),
      Flag(u"4-128424E0", u"RemoveMyPicturesFromStartMenuLearnMore", u"NoSMMyPictures",
           "Remove My Pictures From Start Menu",
           "Controls whether the My Pictures folder is displayed on the Start menu.",
           "This allows you to remove the My Pictures folder from the Start menu. Enabling this option will "
           "prevent the My Pictures folder from displaying on the Start menu."),
      Flag(u"5-37A72098", u"RemoveMyMusicFromStartMenuLearnMore", u"NoStartMenuMyMusic",
           "Remove My Music From Start Menu", "Controls whether the My Music folder is displayed on the Start menu.",
           "This allows you to remove the My Music folder from the Start menu. Enabling this option will "
           "prevent the My Music folder from displaying on the Start menu."),
      Flag(u"6-1FB8E3DF", u"RemoveMyRecentDocumentsFromStartMenuLearnMore", u"NoRecentDocsMenu",
           "Remove My Recent Documents From Start Menu",
           "Controls whether the My Recent Documents folder is displayed on the Start menu.",
           "This allows you to remove the My Recent Documents folder from the Start menu. Enabling this "
           "option will prevent the My Recent Documents folder from displaying on the Start menu."),
      {u"7-4B88917C", u"DisableCDAutoRunForRemovableDrivesLearnMore", true, 2,
       "Disable CD AutoRun For Removable Drives", kAutoRunShort, kAutoRunLong,
       [](std::int32_t& s) { return GetAutoRunBit(0x04, s); }, [](std::int32_t s) { return SetAutoRunBit(0x04, s); }},
      {u"8-5A451F2C", u"DisableBeepOnErrorsLearnMore", false, 2, "Disable Beep On Errors",
       "Disable the playing of a beep sound when a system error occurs.",
       "Disable the playing of a beep sound when a system error occurs. The beep sound is customizable in the "
       "\"Sounds\" control panel.",
       GetNoBeep, SetNoBeep},
      Flag(u"9-51A23F05", u"HideTaskbarNotificationIconsLearnMore", u"NoTrayItemsDisplay",
           "Hide Taskbar Notification Icons",
           "All taskbar notification icons will be hidden, overriding any settings you may have customized.",
           "Windows show notification icons on the taskbar when it needs to get your attention for a variety "
           "of reasons, such as low disk space, too many icons on the desktop, etc. If you find these "
           "notifications annoying you can hide them."),
      Flag(u"15-601ED26C", u"RemoveMyNetworkPlacesFromStartMenuLearnMore", u"NoNetworkConnections",
           "Remove My Network Places From Start Menu",
           "Controls whether the My Network Places folder is displayed on the Start menu.",
           "This allows you to remove the My Network Places folder from the Start menu. Enabling this option "
           "will prevent the My Network Places folder from displaying on the Start menu."),
      Flag(u"16-A4B8D7CB", u"RemoveHelpFromStartMenuLearnMore", u"NoSMHelp", "Remove Help From Start Menu",
           "Controls whether Help is displayed on the Start menu.",
           "This allows you to remove Help from the Start menu. Enabling this option will prevent Help from "
           "displaying on the Start menu."),
      Flag(u"17-A4BC6716", u"RemoveLogOffbuttonFromStartMenuLearnMore", u"StartMenuLogoff",
           "Remove Log Off button From Start Menu", "Controls whether Log Off button is displayed on the Start menu.",
           "This allows you to remove Log Off button from the Start menu. Enabling this option will prevent "
           "Log Off button from displaying on the Start menu."),
  };
}

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

}  // namespace

CTweakManager::CTweakManager() : CTranslatable(kProgramTranslationContext) {
  const std::pair<Table*, std::vector<CRow>> categories[] = {
      {&m_performance, PerformanceRows()}, {&m_security, SecurityRows()}, {&m_appearance, AppearanceRows()}};
  for (const auto& [table, rows] : categories) {
    for (const CRow& row : rows) {
      CTweakInfo info;
      info.Id = QString::fromUtf16(row.id);
      info.LearnMoreKey = QString::fromUtf16(row.learn_more);
      info.ChangeClass = row.change_class;
      info.AdminOnly = row.admin_only;
      info.GetState = row.get;
      info.SetState = row.set;
      File(*table, std::move(info), row.title, row.short_description, row.description);
    }
  }
}

CTweakManager::~CTweakManager() = default;

void CTweakManager::File(Table& table, CTweakInfo info, const char* title, const char* short_description,
                         const char* description) {
  info.ShortDescription = Q(TranslateString(*this, short_description));
  info.Description = Q(TranslateString(*this, description));
  info.Title = Q(TranslateString(*this, title));
  const QString id = info.Id;
  table.emplace(id, std::move(info));
}

void CTweakManager::GetPerformanceTweaks(TweakList& list, bool include_admin_only) const {
  ListTweaks(m_performance, list, include_admin_only);
}
void CTweakManager::GetSecurityTweaks(TweakList& list, bool include_admin_only) const {
  ListTweaks(m_security, list, include_admin_only);
}
void CTweakManager::GetAppearanceTweaks(TweakList& list, bool include_admin_only) const {
  ListTweaks(m_appearance, list, include_admin_only);
}

void CTweakManager::ListTweaks(const Table& table, TweakList& list, bool include_admin_only) const {
  list.clear();
  for (const auto& [id, info] : table) {
    if (info.AdminOnly && !include_admin_only) continue;
    std::int32_t state = 0;
    const std::int32_t error = info.GetState(state);
    // A row that does not apply to this Windows says so (the Flash row's 1)
    // and stays out; any other failure is listed, so that a state that
    // cannot be read is said rather than the tweak silently missing.
    if (error == ERROR_INVALID_FUNCTION) continue;
    const std::u16string key = id.toStdU16String();
    list.emplace(key, TweakListEntry{key, info.LearnMoreKey, info.Title.toStdU16String(), error ? 0 : state, error});
  }
}

const CTweakInfo* CTweakManager::FindTweak(const QString& id) const {
  for (const Table* table : {&m_performance, &m_security, &m_appearance}) {
    const auto found = table->find(id);
    if (found != table->end()) return &found->second;
  }
  return nullptr;
}

std::int32_t CTweakManager::GetTweakState(const QString& id, std::int32_t& state) const {
  const CTweakInfo* info = FindTweak(id);
  return info ? info->GetState(state) : static_cast<std::int32_t>(ERROR_INVALID_PARAMETER);
}

std::int32_t CTweakManager::SetTweakState(const QString& id, std::int32_t state) const {
  const CTweakInfo* info = FindTweak(id);
  return info ? info->SetState(state) : static_cast<std::int32_t>(ERROR_INVALID_PARAMETER);
}

namespace {
template <typename T, typename Field>
std::int32_t CopyField(const CTweakInfo* info, T& out, Field field) {
  if (!info) return ERROR_INVALID_PARAMETER;
  out = info->*field;
  return ERROR_SUCCESS;
}
}  // namespace

std::int32_t CTweakManager::GetTweakTitle(const QString& id, QString& title) const {
  return CopyField(FindTweak(id), title, &CTweakInfo::Title);
}
std::int32_t CTweakManager::GetTweakDescription(const QString& id, QString& description) const {
  return CopyField(FindTweak(id), description, &CTweakInfo::Description);
}
std::int32_t CTweakManager::GetTweakShortDescription(const QString& id, QString& description) const {
  return CopyField(FindTweak(id), description, &CTweakInfo::ShortDescription);
}
std::int32_t CTweakManager::GetTweakChangeClass(const QString& id, std::int32_t& change_class) const {
  return CopyField(FindTweak(id), change_class, &CTweakInfo::ChangeClass);
}
std::int32_t CTweakManager::IsTweakAdminOnly(const QString& id, bool& admin_only) const {
  return CopyField(FindTweak(id), admin_only, &CTweakInfo::AdminOnly);
}
