// The registry of a fresh prefix: the keys and values a 64-bit Windows 7
// SP1 workstation has, as far as the suite and the platform read them
// (version, computer name, folders, environment, language, profiles, the
// desktop and shell settings every account starts with).
#include <pwd.h>

#include <vector>

#include "platform/registry/Hives.h"
#include "win/errors.h"
#include "win/htmlhelp.h"
#include "win/prefix.h"
#include "win/registry.h"

namespace win::registry {
namespace {

// Builds tables of rows, each naming a key, a value, a type and its content, and writes those that
// are absent. The machine's rows come from MachineValues, which adds the version and program
// folder lists for the 64-bit and the 32-bit view; an account's rows come from UserValues. Apply
// hands them one by one to SetMissing and stops at the first failure. InitializeMachine fills
// HKEY_LOCAL_MACHINE and then makes and fills the accounts' hives, while CreateProfileHive makes
// one account's hive file, loads it, fills it and unloads it again.
constexpr char16_t kDefaultComputerName[] = u"CALVORIX-PC";

// One row of a table. The path is relative to the root handed to Apply. A row with type REG_NONE
// and an empty name asks for the key alone; an empty name with another type means the key's
// unnamed default value. The number comes last and has a default, so that rows of the other types
// can leave it out.
struct CDefault {
  std::u16string path;
  std::u16string name;
  DWORD type;
  std::u16string text;  // REG_SZ / REG_EXPAND_SZ; REG_MULTI_SZ elements split by '|'; REG_BINARY in hex
  DWORD number = 0;     // REG_DWORD
};

// Writes a value only when it is missing, so a prefix keeps what tests or
// users set.
LSTATUS SetMissing(HKEY root, const CDefault& d) {
  HKEY key = nullptr;
  // Opens the key if it is there and otherwise creates it together with the missing keys above it,
  // so rows need not list parents first.
  LSTATUS status = RegCreateKeyExW(root, d.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                   &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  // Both tests are needed: rows such as the ProgID ones also have an empty name, but with REG_SZ,
  // and those do write the default value.
  if (d.type == REG_NONE && d.name.empty()) {  // a key only
    RegCloseKey(key);
    return ERROR_SUCCESS;
  }
  DWORD size = 0;
  // Asks for the size only, with no buffer, which is enough to learn whether the value exists. Its
  // type and content are not compared, so a present value is kept even if it differs from the row.
  status = RegQueryValueExW(key, d.name.c_str(), nullptr, nullptr, nullptr, &size);
  // The handle has served its purpose here: the setters below take the root and the path, not this
  // key.
  RegCloseKey(key);
  if (status == ERROR_SUCCESS) return ERROR_SUCCESS;
  // Only a value that is not found leads on to writing; another failure of the query is passed up,
  // not taken for a missing value.
  if (status != ERROR_FILE_NOT_FOUND) return status;
  switch (d.type) {
    case REG_DWORD:
      return SetDword(root, d.path, d.name, d.number);
    case REG_MULTI_SZ: {
      std::vector<std::u16string> parts;
      std::size_t start = 0;
      // The bound is inclusive so that the last element, and an empty one after a final '|', are
      // still taken. For "a|b" (size 3), start goes 0, 2, 4 and gives "a" and "b"; for an empty
      // text the loop runs once and gives one empty element.
      while (start <= d.text.size()) {
        std::size_t end = d.text.find(u'|', start);
        if (end == std::u16string::npos) end = d.text.size();
        parts.push_back(d.text.substr(start, end - start));
        start = end + 1;
      }
      return SetMultiString(root, d.path, d.name, parts);
    }
    case REG_BINARY: {
      // Digits lie below the letters, so the first test parts the two; setting bit 0x20 turns an
      // upper-case letter into the lower-case one. '9' gives 9, and both 'e' and 'E' give 14. The
      // argument must be a hex digit, as nothing is checked.
      auto nibble = [](char16_t c) { return c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10; };
      std::vector<BYTE> bytes;
      // Two digits make a byte, the high half first: "9e3e" gives 0x9e, 0x3e. The test on at + 1
      // keeps the second digit inside the text, so a single digit left at the end is dropped.
      for (std::size_t at = 0; at + 1 < d.text.size(); at += 2)
        bytes.push_back(static_cast<BYTE>(nibble(d.text[at]) << 4 | nibble(d.text[at + 1])));
      return SetBinary(root, d.path, d.name, bytes.data(), bytes.size());
    }
    default:
      // REG_SZ and REG_EXPAND_SZ come here. The type goes along with the text, and references such
      // as %SystemRoot% are handed over as written.
      return SetString(root, d.path, d.name, d.text, d.type);
  }
}

// Rows are applied in the order of the table. A failure ends the run and leaves the rows before it
// in place; a later run passes over those, because SetMissing finds them present.
LSTATUS Apply(HKEY root, const std::vector<CDefault>& defaults) {
  for (const auto& d : defaults)
    if (LSTATUS status = SetMissing(root, d); status != ERROR_SUCCESS) return status;
  return ERROR_SUCCESS;
}

// Uid 0 is given the system profile folder and not one below C:\Users; a user with the name "ann"
// and another uid gets C:\Users\ann.
std::u16string ProfileOf(const UserIdentity& user) {
  return user.uid == 0 ? u"C:\\Windows\\system32\\config\\systemprofile" : u"C:\\Users\\" + user.name;
}

// The key is a parameter because the same list goes under the 64-bit and the Wow6432Node path,
// which keeps both views at the same version. Build numbers are strings here, not REG_DWORD.
std::vector<CDefault> VersionValues(const std::u16string& key) {
  return {
      {key, u"CurrentVersion", REG_SZ, u"6.1"},
      {key, u"CurrentBuildNumber", REG_SZ, u"7601"},
      {key, u"CurrentBuild", REG_SZ, u"7601"},
      {key, u"CSDVersion", REG_SZ, u"Service Pack 1"},
      {key, u"CSDBuildNumber", REG_SZ, u"1130"},
      {key, u"ProductName", REG_SZ, u"Windows 7 Professional"},
      {key, u"EditionID", REG_SZ, u"Professional"},
      {key, u"InstallationType", REG_SZ, u"Client"},
      {key, u"CurrentType", REG_SZ, u"Multiprocessor Free"},
      {key, u"SoftwareType", REG_SZ, u"System"},
      {key, u"SystemRoot", REG_SZ, u"C:\\Windows"},
      {key, u"PathName", REG_SZ, u"C:\\Windows"},
      {key, u"RegisteredOwner", REG_SZ, u"Calvorix"},
      {key, u"RegisteredOrganization", REG_SZ, u""},
  };
}

// Only ProgramFilesDir and CommonFilesDir depend on wow32. With true they become "C:\Program Files
// (x86)" and "C:\Program Files (x86)\Common Files", while ProgramW6432Dir stays "C:\Program
// Files", so a 32-bit reader can still find the 64-bit folder.
std::vector<CDefault> ProgramFolderValues(const std::u16string& key, bool wow32) {
  const std::u16string pf = wow32 ? u"C:\\Program Files (x86)" : u"C:\\Program Files";
  return {
      {key, u"ProgramFilesDir", REG_SZ, pf},
      {key, u"CommonFilesDir", REG_SZ, pf + u"\\Common Files"},
      {key, u"ProgramFilesDir (x86)", REG_SZ, u"C:\\Program Files (x86)"},
      {key, u"CommonFilesDir (x86)", REG_SZ, u"C:\\Program Files (x86)\\Common Files"},
      {key, u"ProgramW6432Dir", REG_SZ, u"C:\\Program Files"},
      {key, u"CommonW6432Dir", REG_SZ, u"C:\\Program Files\\Common Files"},
      {key, u"ProgramFilesPath", REG_EXPAND_SZ, u"%ProgramFiles%"},
      {key, u"DevicePath", REG_EXPAND_SZ, u"%SystemRoot%\\inf"},
      {key, u"MediaPathUnexpanded", REG_EXPAND_SZ, u"%SystemRoot%\\Media"},
  };
}

// Paths are relative to HKEY_LOCAL_MACHINE. The fixed rows are joined by rows computed for the
// registered classes and for the two views of SOFTWARE.
std::vector<CDefault> MachineValues() {
  const std::u16string nt = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  const std::u16string win = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
  const std::u16string shell = win + u"\\Explorer\\Shell Folders";
  // The same folders are listed twice: Shell Folders holds finished paths as REG_SZ, User Shell
  // Folders the same places with variables as REG_EXPAND_SZ. A folder changed in one list has to
  // be changed in the other, or readers of the two keys will disagree.
  const std::u16string user_shell = win + u"\\Explorer\\User Shell Folders";
  const std::u16string control = u"SYSTEM\\CurrentControlSet\\Control";
  const std::u16string sm = control + u"\\Session Manager";
  const std::u16string start_menu = u"\\Microsoft\\Windows\\Start Menu";

  std::vector<CDefault> v = {
      {u"SOFTWARE\\Classes", u"", REG_NONE, u""},
      // The class store's folders, never empty on a Windows machine: a
      // server that removes its own registration leaves them.
      {u"SOFTWARE\\Classes\\AppID", u"", REG_NONE, u""},
      {u"SOFTWARE\\Classes\\CLSID", u"", REG_NONE, u""},
      {u"SOFTWARE\\Classes\\Interface", u"", REG_NONE, u""},
      {u"SOFTWARE\\Classes\\TypeLib", u"", REG_NONE, u""},
      {u"SOFTWARE\\Policies", u"", REG_NONE, u""},
      {u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", u"", REG_NONE, u""},
      {u"SOFTWARE\\Wow6432Node\\Classes", u"", REG_NONE, u""},
      {u"SYSTEM\\CurrentControlSet\\Services", u"", REG_NONE, u""},
      {u"SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Parameters", u"", REG_NONE, u""},
      {u"SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Shares", u"", REG_NONE, u""},
      {u"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current", u"", REG_NONE, u""},
      {u"HARDWARE\\DESCRIPTION\\System", u"", REG_NONE, u""},
      {nt + u"\\ProfileList", u"ProfilesDirectory", REG_EXPAND_SZ, u"%SystemDrive%\\Users"},
      {nt + u"\\ProfileList", u"Default", REG_EXPAND_SZ, u"%SystemDrive%\\Users\\Default"},
      {nt + u"\\ProfileList", u"Public", REG_EXPAND_SZ, u"%SystemDrive%\\Users\\Public"},
      {nt + u"\\ProfileList", u"ProgramData", REG_EXPAND_SZ, u"%SystemDrive%\\ProgramData"},
      {nt + u"\\ProfileList\\S-1-5-18", u"ProfileImagePath", REG_EXPAND_SZ,
       u"%systemroot%\\system32\\config\\systemprofile"},
      {nt + u"\\ProfileList\\S-1-5-19", u"ProfileImagePath", REG_EXPAND_SZ,
       u"C:\\Windows\\ServiceProfiles\\LocalService"},
      {nt + u"\\ProfileList\\S-1-5-20", u"ProfileImagePath", REG_EXPAND_SZ,
       u"C:\\Windows\\ServiceProfiles\\NetworkService"},
      {nt + u"\\Fonts", u"", REG_NONE, u""},
      {u"SAM\\SAM", u"", REG_NONE, u""},
      {u"SECURITY\\Policy", u"", REG_NONE, u""},
      {shell, u"Common AppData", REG_SZ, u"C:\\ProgramData"},
      {shell, u"Common Desktop", REG_SZ, u"C:\\Users\\Public\\Desktop"},
      {shell, u"Common Documents", REG_SZ, u"C:\\Users\\Public\\Documents"},
      {shell, u"Common Programs", REG_SZ, u"C:\\ProgramData" + start_menu + u"\\Programs"},
      {shell, u"Common Start Menu", REG_SZ, u"C:\\ProgramData" + start_menu},
      {shell, u"Common Startup", REG_SZ, u"C:\\ProgramData" + start_menu + u"\\Programs\\Startup"},
      {shell, u"Common Templates", REG_SZ, u"C:\\ProgramData\\Microsoft\\Windows\\Templates"},
      {shell, u"Common Administrative Tools", REG_SZ,
       u"C:\\ProgramData" + start_menu + u"\\Programs\\Administrative Tools"},
      {shell, u"CommonMusic", REG_SZ, u"C:\\Users\\Public\\Music"},
      {shell, u"CommonPictures", REG_SZ, u"C:\\Users\\Public\\Pictures"},
      {shell, u"CommonVideo", REG_SZ, u"C:\\Users\\Public\\Videos"},
      {user_shell, u"Common AppData", REG_EXPAND_SZ, u"%ProgramData%"},
      {user_shell, u"Common Desktop", REG_EXPAND_SZ, u"%PUBLIC%\\Desktop"},
      {user_shell, u"Common Documents", REG_EXPAND_SZ, u"%PUBLIC%\\Documents"},
      {user_shell, u"Common Programs", REG_EXPAND_SZ, u"%ProgramData%" + start_menu + u"\\Programs"},
      {user_shell, u"Common Start Menu", REG_EXPAND_SZ, u"%ProgramData%" + start_menu},
      {user_shell, u"Common Startup", REG_EXPAND_SZ, u"%ProgramData%" + start_menu + u"\\Programs\\Startup"},
      {user_shell, u"Common Templates", REG_EXPAND_SZ, u"%ProgramData%\\Microsoft\\Windows\\Templates"},
      {user_shell, u"Common Administrative Tools", REG_EXPAND_SZ,
       u"%ProgramData%" + start_menu + u"\\Programs\\Administrative Tools"},
      {user_shell, u"CommonMusic", REG_EXPAND_SZ, u"%PUBLIC%\\Music"},
      {user_shell, u"CommonPictures", REG_EXPAND_SZ, u"%PUBLIC%\\Pictures"},
      {user_shell, u"CommonVideo", REG_EXPAND_SZ, u"%PUBLIC%\\Videos"},
      {win + u"\\Run", u"", REG_NONE, u""},
      {win + u"\\App Paths", u"", REG_NONE, u""},
      {win + u"\\Uninstall", u"", REG_NONE, u""},
      {control + u"\\ComputerName\\ComputerName", u"ComputerName", REG_SZ, kDefaultComputerName},
      {control + u"\\ComputerName\\ActiveComputerName", u"ComputerName", REG_SZ, kDefaultComputerName},
      {control + u"\\ProductOptions", u"ProductType", REG_SZ, u"WinNT"},
      {control + u"\\Nls\\Language", u"Default", REG_SZ, u"0409"},
      {control + u"\\Nls\\Language", u"InstallLanguage", REG_SZ, u"0409"},
      {control + u"\\FileSystem", u"NtfsMftZoneReservation", REG_DWORD, u"", 1},
      {sm, u"BootExecute", REG_MULTI_SZ, u"autocheck autochk *"},
      {sm + u"\\Memory Management", u"PagingFiles", REG_MULTI_SZ, u"?:\\pagefile.sys"},
      {sm + u"\\Environment", u"SystemRoot", REG_SZ, u"C:\\Windows"},
      {sm + u"\\Environment", u"windir", REG_EXPAND_SZ, u"%SystemRoot%"},
      {sm + u"\\Environment", u"ComSpec", REG_EXPAND_SZ, u"%SystemRoot%\\system32\\cmd.exe"},
      {sm + u"\\Environment", u"OS", REG_SZ, u"Windows_NT"},
      {sm + u"\\Environment", u"PROCESSOR_ARCHITECTURE", REG_SZ, u"AMD64"},
      {sm + u"\\Environment", u"TEMP", REG_EXPAND_SZ, u"%SystemRoot%\\TEMP"},
      {sm + u"\\Environment", u"TMP", REG_EXPAND_SZ, u"%SystemRoot%\\TEMP"},
      {sm + u"\\Environment", u"Path", REG_EXPAND_SZ,
       u"%SystemRoot%\\system32;%SystemRoot%;%SystemRoot%\\System32\\Wbem;"
       u"%SYSTEMROOT%\\System32\\WindowsPowerShell\\v1.0\\"},
      {sm + u"\\Environment", u"PATHEXT", REG_SZ, u".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC"},
  };
  // The data objects every Windows machine has registered (Ado.dll, which
  // the machine's set-up places in the system folder).
  struct DataObject {
    const char16_t* prog_id;
    const char16_t* clsid;
  };
  for (const DataObject& object : {DataObject{u"ADODB.Connection", u"{00000514-0000-0010-8000-00AA006D2EA4}"},
                                   DataObject{u"ADODB.Recordset", u"{00000535-0000-0010-8000-00AA006D2EA4}"}}) {
    // The ProgID and the class id are registered in both directions, so that either can be looked
    // up from the other.
    const std::u16string prog_id = u"SOFTWARE\\Classes\\" + std::u16string(object.prog_id);
    const std::u16string clsid = u"SOFTWARE\\Classes\\CLSID\\" + std::u16string(object.clsid);
    // The empty name with REG_SZ sets the key's default value, which is where COM looks for the
    // class id and the library path.
    v.push_back({prog_id, u"", REG_SZ, object.prog_id});
    v.push_back({prog_id + u"\\CLSID", u"", REG_SZ, object.clsid});
    v.push_back({clsid, u"", REG_SZ, object.prog_id});
    v.push_back({clsid + u"\\ProgID", u"", REG_SZ, object.prog_id});
    v.push_back({clsid + u"\\InprocServer32", u"", REG_SZ, u"C:\\Windows\\system32\\Ado.dll"});
    // Apartment tells COM to run the object in a single-threaded apartment, with its calls coming
    // in on that apartment's thread.
    v.push_back({clsid + u"\\InprocServer32", u"ThreadingModel", REG_SZ, u"Apartment"});
  }
  // The HTML Help control, a library of the system folder (the platform's
  // own, win/htmlhelp.h).
  const std::u16string help_control = u"SOFTWARE\\Classes\\CLSID\\" + std::u16string(kHtmlHelpControlClass);
  // The class id is the constant of the header, so the registration follows it if it changes. Only
  // the class side is written for this control, with no ProgID.
  v.push_back({help_control, u"", REG_SZ, u"HTML Help Control"});
  v.push_back({help_control + u"\\InprocServer32", u"", REG_SZ, u"C:\\Windows\\System32\\hhctrl.ocx"});
  v.push_back({help_control + u"\\InprocServer32", u"ThreadingModel", REG_SZ, u"Apartment"});
  for (auto& d : VersionValues(nt)) v.push_back(d);
  // Wow6432Node is where 32-bit programs on 64-bit Windows are sent when they open SOFTWARE, so
  // the version list is needed there as well.
  for (auto& d : VersionValues(u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion")) v.push_back(d);
  for (auto& d : ProgramFolderValues(win, false)) v.push_back(d);
  for (auto& d : ProgramFolderValues(u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion", true))
    v.push_back(d);
  return v;
}

// The values of one account's own hive (HKU\<SID>).
std::vector<CDefault> UserValues(const std::u16string& sid, const std::u16string& profile) {
  // The rows are applied to HKEY_USERS, so each path starts with the account's hive name, for
  // instance "S-1-5-19\Software\Classes".
  const std::u16string k = sid + u"\\";
  const std::u16string win = k + u"Software\\Microsoft\\Windows\\CurrentVersion";
  const std::u16string shell = win + u"\\Explorer\\Shell Folders";
  const std::u16string user_shell = win + u"\\Explorer\\User Shell Folders";
  const std::u16string intl = k + u"Control Panel\\International";
  const std::u16string roaming = u"\\AppData\\Roaming";
  const std::u16string local = u"\\AppData\\Local";
  const std::u16string menu = roaming + u"\\Microsoft\\Windows\\Start Menu";
  // The part below the profile begins with a backslash, so it can be put straight after a real
  // profile path or after %USERPROFILE%.
  struct Folder {
    const char16_t* name;
    std::u16string below;  // below the profile folder
  };
  // Entries under the start menu are built on each other: Startup comes out as
  // \AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Startup.
  const Folder folders[] = {
      {u"AppData", roaming},
      {u"Local AppData", local},
      {u"Desktop", u"\\Desktop"},
      {u"Personal", u"\\Documents"},
      {u"My Pictures", u"\\Pictures"},
      {u"My Music", u"\\Music"},
      {u"My Video", u"\\Videos"},
      {u"Favorites", u"\\Favorites"},
      {u"Start Menu", menu},
      {u"Programs", menu + u"\\Programs"},
      {u"Startup", menu + u"\\Programs\\Startup"},
      {u"Recent", roaming + u"\\Microsoft\\Windows\\Recent"},
      {u"SendTo", roaming + u"\\Microsoft\\Windows\\SendTo"},
      {u"Templates", roaming + u"\\Microsoft\\Windows\\Templates"},
      {u"NetHood", roaming + u"\\Microsoft\\Windows\\Network Shortcuts"},
      {u"PrintHood", roaming + u"\\Microsoft\\Windows\\Printer Shortcuts"},
      {u"Cookies", roaming + u"\\Microsoft\\Windows\\Cookies"},
      {u"History", local + u"\\Microsoft\\Windows\\History"},
      {u"Cache", local + u"\\Microsoft\\Windows\\Temporary Internet Files"},
      {u"CD Burning", local + u"\\Microsoft\\Windows\\Burn\\Burn"},
  };
  std::vector<CDefault> v = {
      {k + u"Software\\Classes", u"", REG_NONE, u""},
      {k + u"Software\\Policies", u"", REG_NONE, u""},
      {k + u"Environment", u"TEMP", REG_EXPAND_SZ, u"%USERPROFILE%\\AppData\\Local\\Temp"},
      {k + u"Environment", u"TMP", REG_EXPAND_SZ, u"%USERPROFILE%\\AppData\\Local\\Temp"},
      {intl, u"Locale", REG_SZ, u"00000409"},
      {intl, u"LocaleName", REG_SZ, u"en-US"},
      {intl, u"sLanguage", REG_SZ, u"ENU"},
      {intl, u"sCountry", REG_SZ, u"United States"},
      {intl, u"iCountry", REG_SZ, u"1"},
      {win + u"\\Run", u"", REG_NONE, u""},
      // A new account's desktop, mouse, sound and shell settings.
      {k + u"Control Panel\\Desktop", u"MenuShowDelay", REG_SZ, u"400"},
      {k + u"Control Panel\\Desktop", u"UserPreferencesMask", REG_BINARY, u"9e3e078012000000"},
      {k + u"Control Panel\\Desktop\\WindowMetrics", u"MinAnimate", REG_SZ, u"1"},
      {k + u"Control Panel\\Mouse", u"MouseHoverTime", REG_SZ, u"400"},
      {k + u"Control Panel\\Sound", u"Beep", REG_SZ, u"yes"},
      {k + u"Software\\Microsoft\\Internet Explorer\\Main", u"Start Page", REG_SZ, u"about:blank"},
      {win + u"\\Explorer\\Advanced", u"Hidden", REG_DWORD, u"", 2},
      {win + u"\\Explorer\\Advanced", u"HideFileExt", REG_DWORD, u"", 1},
      {win + u"\\Explorer\\Advanced", u"ShowSuperHidden", REG_DWORD, u"", 0},
      {win + u"\\Internet Settings\\Zones\\3", u"1001", REG_DWORD, u"", 1},
      // The shell's policies of the user: AutoRun off for unknown and network drives.
      {win + u"\\Policies\\Explorer", u"NoDriveTypeAutoRun", REG_DWORD, u"", 0x91},
  };
  // Each folder gives two rows, 40 for the 20 folders. For S-1-5-19, Desktop becomes
  // C:\Windows\ServiceProfiles\LocalService\Desktop in Shell Folders and %USERPROFILE%\Desktop in
  // User Shell Folders. Taking both from one entry keeps them in step.
  for (const auto& f : folders) {
    v.push_back({shell, f.name, REG_SZ, profile + f.below});
    v.push_back({user_shell, f.name, REG_EXPAND_SZ, u"%USERPROFILE%" + f.below});
  }
  return v;
}

}  // namespace

// Makes the hive file first and then fills it through the registry itself, by loading the hives of
// the file's folder under HKEY_USERS for a moment. The profile argument is the Windows path that
// goes into the values; file is the path on the host.
LSTATUS CreateProfileHive(const std::filesystem::path& file, unsigned owner, const std::u16string& profile) {
  // Only the administrator makes other accounts' hives.
  if (!CurrentUser().is_administrator) return ERROR_ACCESS_DENIED;
  if (LSTATUS status = CreateHiveFile(file, owner); status != ERROR_SUCCESS) return status;
  // Filled while the profile's hives are loaded, both of them, so that its
  // classes go into its own classes file; unless the account's hives are
  // loaded already (it is logged on).
  const std::u16string sid = IdentityOfUid(owner).sid;
  // An account whose hive is already loaded from its file is left as it is: loading it here and
  // unloading it at the end would take it away from its user.
  if (UserHiveExists(sid) && LoadedFromHiveFile(sid)) return ERROR_SUCCESS;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  // getpwuid_r returns 0 with a null result when there is no such user, so both have to be tested.
  // The entry's strings lie in the local buffer; only the group id is taken from it.
  if (::getpwuid_r(owner, &entry, buffer, sizeof buffer, &found) != 0 || !found) return ERROR_NONE_MAPPED;
  if (LSTATUS status = LoadProfileHives(owner, found->pw_gid, file.parent_path()); status != ERROR_SUCCESS)
    return status;
  // The status is kept and not returned at once, so that the hives are unloaded even when filling
  // them failed.
  LSTATUS status = Apply(HKEY_USERS, UserValues(sid, profile));
  const LSTATUS unloaded = UnloadProfileHives(owner);
  // A failure to fill is reported before a failure to unload, as it came first.
  return status != ERROR_SUCCESS ? status : unloaded;
}

// Meant for a new prefix, but it may run on a filled one, since SetMissing leaves present values
// alone. The first failure ends it, with what was written so far left in place.
LSTATUS InitializeMachine() {
  const UserIdentity& me = CurrentUser();
  if (LSTATUS status = Apply(HKEY_LOCAL_MACHINE, MachineValues()); status != ERROR_SUCCESS) return status;
  const std::u16string profiles = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
  // The user's profile folder is entered under the user's SID. Uid 0 gets no entry of its own,
  // since its folder is the system profile that the S-1-5-18 row already names.
  if (me.uid != 0) {
    CDefault profile{profiles + me.sid, u"ProfileImagePath", REG_EXPAND_SZ, u"C:\\Users\\" + me.name};
    if (LSTATUS status = SetMissing(HKEY_LOCAL_MACHINE, profile); status != ERROR_SUCCESS) return status;
  }
  // HKEY_USERS: the default profile, the service accounts and the user.
  struct Account {
    std::u16string sid;
    std::u16string profile;
  };
  // .DEFAULT and S-1-5-18 share a profile folder but are filled as two separate hives.
  std::vector<Account> accounts = {
      {u".DEFAULT", u"C:\\Windows\\system32\\config\\systemprofile"},
      {u"S-1-5-18", u"C:\\Windows\\system32\\config\\systemprofile"},
      {u"S-1-5-19", u"C:\\Windows\\ServiceProfiles\\LocalService"},
      {u"S-1-5-20", u"C:\\Windows\\ServiceProfiles\\NetworkService"},
  };
  if (me.uid != 0) accounts.push_back({me.sid, ProfileOf(me)});
  for (const auto& account : accounts) {
    // Only receives the result of CreateUserHive. The values are written by path under HKEY_USERS,
    // not through this pointer.
    std::shared_ptr<CHive> hive;
    if (LSTATUS status = CreateUserHive(account.sid, &hive); status != ERROR_SUCCESS) return status;
    // Accounts other than .DEFAULT also get a hive for their classes. It is made before the rows
    // are applied, because one of them names Software\Classes.
    if (account.sid != u".DEFAULT")
      if (LSTATUS status = CreateUserHive(ClassesHiveName(account.sid), &hive); status != ERROR_SUCCESS) return status;
    if (LSTATUS status = Apply(HKEY_USERS, UserValues(account.sid, account.profile)); status != ERROR_SUCCESS)
      return status;
  }
  return ERROR_SUCCESS;
}

}  // namespace win::registry
