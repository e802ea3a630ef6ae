/*
 * Builds a plain text report about the machine and the program's installation, shows it in a
 * read-only dialog and saves it as a text file on request. The constructor creates the text view
 * and then runs the sections one after another; they append through AddLine, so the order of the
 * calls is the order of the report. The registry sections share one work list of entries, which
 * each fills, walks and clears. Registry values pass through one method that masks secrets before
 * a line reaches the view, and saving writes the view's text, so the file holds what the dialog
 * shows.
 */
#include "gui/foundation/GatherSupportInfo.h"

#include <QFile>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStringConverter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextStream>
#include <QVBoxLayout>

#include "common/notify/LocalComputerName.h"
#include "common/program/ProgramFolder.h"
#include "common/settings/RegistryStream.h"
#include "gui/foundation/MachineFileDialog.h"
#include "gui/foundation/MachineFolders.h"
#include "gui/foundation/RegistryEnum.h"
#include "gui/foundation/Translation.h"
#include "gui/foundation/WStringArg.h"
#include "gui/foundation/WindowPlacement.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/ioctl.h"
#include "win/shell.h"
#include "win/strings.h"
#include "win/sysinfo.h"
#include "win/uniquehandle.h"
#include "win/version.h"

namespace {

constexpr int kButtonMinimumWidth = 67;
constexpr int kMargin = 10;
constexpr QSize kDialogSize(500, 400);
// Sub keys deeper than this are not dumped: the registry allows deeper
// trees than the report needs, and the walk recurses.
constexpr int kMaximumDepth = 64;

// Looked up in the program folder; one without version information is left out of the report.
const char16_t* const kDeliverables[] = {u"Nq2Engine.exe",  u"Nq2EnginePS.dll", u"Nq2Agent.exe", u"Nq2Cleaner.dll",
                                         u"Nq2State.dll",   u"Nq2Utils.dll",    u"Nq2Db.dll",    u"Calvorix.exe",
                                         u"Nq2AutoUpd.exe", u"Nq2AutoUpdPS.dll"};
// Looked up in the system's drivers folder and listed even when absent, as ": Not found".
const char16_t* const kSuiteDrivers[] = {u"trevFS.sys"};
const char16_t* const kConflictingDrivers[] = {u"AlfaFM.sys",   u"AFPAnsi.sys", u"AFPUNI.sys",
                                               u"BxShield.sys", u"hwfprot.sys", u"ibmfilter.sys",
                                               u"gernuwa.sys",  u"ghpcw2k.sys", u"vet-filt.sys"};
// Full paths with the root key's name in front, the form ParseRegistryPath takes apart.
const char16_t* const kConflictingServices[] = {
    u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\StyleXPHelper",
    u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Srescan",
    u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\sptd"};

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

std::u16string WindowsFolder() {
  WCHAR system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  std::u16string folder(system);
  // Cuts the last folder off the system directory: "C:\Windows\System32" gives "C:\Windows". If
  // the call fails, the zeroed buffer gives an empty text.
  const std::size_t cut = folder.rfind(u'\\');
  return cut == std::u16string::npos ? folder : folder.substr(0, cut);
}

std::u16string DriverPath(const char16_t* name) { return WindowsFolder() + u"\\System32\\Drivers\\" + name; }

// Where the page files are. The system writes the files it opened at boot
// to "ExistingPageFiles" ("\\??\\C:\\pagefile.sys"); "PagingFiles" holds the
// configuration ("C:\\pagefile.sys 1024 2048"), where "?:" means a drive the
// system picks, which for a configuration without open files is the
// system's own drive.
QStringList PageFileLocations() {
  win::UniqueKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Session Manager\\Memory Management",
               KEY_READ) != ERROR_SUCCESS)
    return {};
  std::vector<std::u16string> files;
  // The files really open come first; the configured ones are read only where that value is
  // missing or empty.
  if (win::registry::ReadMultiString(key.Get(), u"ExistingPageFiles", files) != ERROR_SUCCESS || files.empty()) {
    files.clear();
    win::registry::ReadMultiString(key.Get(), u"PagingFiles", files);
  }
  QStringList locations;
  for (const std::u16string& entry : files) {
    QString file = Q(entry).trimmed();
    if (file.startsWith(u"\\??\\"_qs)) file.remove(0, 4);
    // The sizes that may follow the path: a page file's name has no blank.
    file = file.section(u' ', 0, 0);
    // With Windows in "C:\Windows", "?:\pagefile.sys" becomes "C:\pagefile.sys".
    if (file.startsWith(u"?:"_qs)) file.replace(0, 2, Q(WindowsFolder().substr(0, 2)));
    if (!file.isEmpty()) locations << file;
  }
  return locations;
}

// Returns the volume names without their closing backslash. In that form CreateFileW opens the
// volume itself; with the backslash the name means its root folder, which the calls for volume
// information and free space want, so the caller adds it again.
std::vector<std::u16string> VolumeGuidPaths() {
  std::vector<std::u16string> volumes;
  WCHAR name[MAX_PATH] = {};
  HANDLE find = FindFirstVolumeW(name, MAX_PATH);
  if (find == INVALID_HANDLE_VALUE) return volumes;
  do {
    std::u16string root(name);
    const UINT type = GetDriveTypeW(root.c_str());
    // In a do-while loop `continue` jumps to the condition, so the next volume is still fetched.
    // CD drives, network drives and the like are skipped.
    if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) continue;
    if (!root.empty() && root.back() == u'\\') root.pop_back();
    volumes.push_back(root);
  } while (FindNextVolumeW(find, name, MAX_PATH));
  FindVolumeClose(find);
  return volumes;
}

std::u16string VolumeMountPoint(const std::u16string& root) {
  WCHAR names[1024] = {};
  DWORD length = 0;
  if (!GetVolumePathNamesForVolumeNameW(root.c_str(), names, 1024, &length)) return std::u16string();
  // The buffer holds a list of texts, each ended by a null; the conversion stops at the first null
  // and so takes the first mount point. A volume without one gives an empty text.
  return std::u16string(names);
}

}  // namespace

std::u16string GetFileVersionText(const std::u16string& file) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
  if (size == 0) return std::u16string();
  std::vector<BYTE> block(size, 0);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return std::u16string();
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  // `info` points into `block` and is valid only as long as that buffer lives.
  if (!VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&info), &length) || !info ||
      length < sizeof(VS_FIXEDFILEINFO))
    return std::u16string();
  // Each 32-bit half holds two numbers: 0x00020001 in the upper half gives 2 and 1.
  return QStringLiteral(": %1.%2.%3.%4")
      .arg(HIWORD(info->dwFileVersionMS))
      .arg(LOWORD(info->dwFileVersionMS))
      .arg(HIWORD(info->dwFileVersionLS))
      .arg(LOWORD(info->dwFileVersionLS))
      .toStdU16String();
}

CGatherSupportInfo::CGatherSupportInfo(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint), CTranslatable(kProgramTranslationContext) {
  setWindowTitle(WStringToQString(TranslateString(*this, "Computer Info")));
  // The controls come first because every section below writes into m_view. The whole report is
  // gathered here, before the dialog can be shown.
  CreateControls();
  AddComputerInfo();
  AddBiosInfo();
  AddFileVersions();
  AddFileSystemInfo();
  AddRegistryInfo();
  AddThirdPartyInfo();
  // Sets the view's own cursor to the top, so that the dialog opens at the first line of the
  // report.
  m_view->moveCursor(QTextCursor::Start);
  resize(kDialogSize);
  FitDialogToScreen(this, true, false);
}

CGatherSupportInfo::~CGatherSupportInfo() = default;

void CGatherSupportInfo::CreateControls() {
  auto* close = new QPushButton(WStringToQString(TranslateString(*this, "Close")));
  auto* save = new QPushButton(WStringToQString(TranslateString(*this, "Save Info")));
  close->setDefault(true);
  close->setMinimumWidth(kButtonMinimumWidth);
  save->setMinimumWidth(kButtonMinimumWidth);
  m_view = new QTextEdit;
  m_view->setReadOnly(true);
  m_view->setAcceptRichText(false);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(save);
  buttons->addWidget(close);
  buttons->addStretch();
  auto* layout = new QVBoxLayout;
  layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  layout->addSpacing(kMargin);
  layout->addWidget(m_view);
  layout->addLayout(buttons);
  // The widgets were created without a parent; setting the layout makes the dialog their parent,
  // which then deletes them.
  setLayout(layout);

  connect(save, &QPushButton::clicked, this, &CGatherSupportInfo::OnSaveSupportInfo);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

void CGatherSupportInfo::AddLine(const QString& line) {
  QString text = line;
  // The pairs are replaced before single carriage returns; the other way round each CR LF would
  // become two line breaks.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
  QTextCursor cursor(m_view->document());
  // A cursor of its own on the document leaves the view's cursor and any selection alone.
  cursor.movePosition(QTextCursor::End);
  // Each line starts left-aligned; a section heading is centred after it.
  if (!m_empty) cursor.insertBlock(QTextBlockFormat());
  m_empty = false;
  // Line breaks inside the text start further blocks. A heading that begins with one thus gets a
  // blank line above it, and the alignment methods, which work on the last block, reach the
  // heading itself.
  cursor.insertText(text);
}

// Centres the last block of the document, so it has to be called right after the AddLine whose
// text it is meant for.
void CGatherSupportInfo::AlignCentre() {
  QTextCursor cursor(m_view->document());
  cursor.movePosition(QTextCursor::End);
  QTextBlockFormat format = cursor.blockFormat();
  format.setAlignment(Qt::AlignHCenter);
  cursor.setBlockFormat(format);
}

void CGatherSupportInfo::AlignLeft() {
  QTextCursor cursor(m_view->document());
  cursor.movePosition(QTextCursor::End);
  QTextBlockFormat format = cursor.blockFormat();
  format.setAlignment(Qt::AlignLeft);
  cursor.setBlockFormat(format);
}

QString CGatherSupportInfo::ReportText() const { return m_view->toPlainText(); }

void CGatherSupportInfo::AddComputerInfo() {
  std::u16string computer;
  GetLocalComputerName(computer);
  AddLine(QStringLiteral("Computer: ") + Q(computer));

  OSVERSIONINFOEXW version{};
  // The size tells GetVersionExW which structure it gets; it must be set before the call, and the
  // extended one is needed for the service pack, suite and product type.
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version));
  QString edition;
  // Version 5.1 is Windows XP, whose suite mask tells Home from Professional. Any other system is
  // shown by its number, such as "Version 6.1".
  if (version.dwMajorVersion == 5 && version.dwMinorVersion == 1) {
    edition = QStringLiteral("Microsoft Windows XP ");
    if (version.wProductType == VER_NT_WORKSTATION)
      edition +=
          (version.wSuiteMask & VER_SUITE_PERSONAL) ? QStringLiteral("Home Edition") : QStringLiteral("Professional");
  } else {
    edition = QStringLiteral("Version %1.%2").arg(version.dwMajorVersion).arg(version.dwMinorVersion);
  }
  // The parts follow one another without blanks: version 6.1 with its first service pack reads
  // "Version 6.1,Build 7601,Service Pack 1SP1.0".
  AddLine(QStringLiteral("Windows Information: ") + edition + QStringLiteral(",Build %1,").arg(version.dwBuildNumber) +
          QString::fromUtf16(version.szCSDVersion) +
          QStringLiteral("SP%1.%2").arg(version.wServicePackMajor).arg(version.wServicePackMinor));

  win::UniqueKey processor;
  DWORD mhz = 0;
  // The speed the system recorded for the first processor; without the value the line is left out.
  if (processor.Open(HKEY_LOCAL_MACHINE, u"Hardware\\Description\\System\\CentralProcessor\\0", KEY_READ) ==
          ERROR_SUCCESS &&
      win::registry::ReadDword(processor.Get(), u"~MHz", mhz) == ERROR_SUCCESS)
    AddLine(QStringLiteral("CPU Speed%1 MHZ").arg(mhz));

  MEMORYSTATUSEX memory{};
  // GlobalMemoryStatusEx fails unless the structure's size is filled in first.
  memory.dwLength = sizeof memory;
  GlobalMemoryStatusEx(&memory);
  // Whole 64-bit figures: a machine with more than 2 TB must not wrap.
  AddLine(QStringLiteral("Physical Memory: %1 KB").arg(memory.ullTotalPhys / 1024, 7));
  AddLine(QStringLiteral("Page File(s):"));
  for (const QString& file : PageFileLocations()) AddLine(QStringLiteral(" - Location: ") + file);
  // One total for the whole system closes the list, not a size for each file. The number is padded
  // to seven places, as the physical memory is.
  AddLine(QStringLiteral(" - Space: %1 KB").arg(memory.ullTotalPageFile / 1024, 7));
}

void CGatherSupportInfo::AddBiosInfo() {
  win::UniqueKey system;
  std::u16string date;
  if (system.Open(HKEY_LOCAL_MACHINE, u"Hardware\\Description\\System", KEY_READ) == ERROR_SUCCESS &&
      win::registry::ReadString(system.Get(), u"SystemBiosDate", date) == ERROR_SUCCESS)
    AddLine(QStringLiteral("Bios Date: ") + Q(date));
}

void CGatherSupportInfo::AddFileVersions() {
  AddLine(QStringLiteral("\r\nFILE VERSION INFORMATION"));
  AlignCentre();
  const std::u16string folder = ProgramFolder();
  for (const char16_t* name : kDeliverables) {
    // The name is appended directly, so this relies on ProgramFolder returning its path with a
    // closing backslash.
    const std::u16string version = GetFileVersionText(folder + name);
    if (version.empty()) continue;
    AddLine(Q(name) + Q(version));
    AlignLeft();
  }
  for (const char16_t* name : kSuiteDrivers) {
    const std::u16string version = GetFileVersionText(DriverPath(name));
    // Unlike the program's own files above, a missing driver gets a line, as its absence is itself
    // worth reporting.
    AddLine(Q(name) + (version.empty() ? QStringLiteral(": Not found") : Q(version)));
  }
}

void CGatherSupportInfo::AddFileSystemInfo() {
  AddLine(QStringLiteral("FILE SYSTEM INFORMATION"));
  AlignCentre();
  for (const std::u16string& guid : VolumeGuidPaths()) {
    // GetVolumeInformationW and GetDiskFreeSpaceW want the root with its closing backslash.
    const std::u16string root = guid + u"\\";
    const std::u16string mount = VolumeMountPoint(root);
    AddLine(QStringLiteral("* Volume: ") + Q(mount));
    AlignLeft();
    AddLine(QStringLiteral(" - Volume Guid: ") + Q(guid));

    WCHAR label[MAX_PATH + 1] = {};
    WCHAR file_system[MAX_PATH + 1] = {};
    DWORD serial = 0, component = 0, flags = 0;
    if (!GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, &serial, &component, &flags, file_system,
                               MAX_PATH + 1)) {
      // The report goes on after a failure. The emptied name keeps the line below blank and makes
      // the NTFS test further down fail.
      file_system[0] = 0;
      AddLine(QStringLiteral(" - Failed to get volume information of drive %1 (%2)").arg(Q(mount)).arg(GetLastError()));
    }
    AddLine(QStringLiteral(" - File System: ") + QString::fromUtf16(file_system));

    DWORD sectors = 0, bytes = 0, free_clusters = 0, total_clusters = 0;
    if (GetDiskFreeSpaceW(root.c_str(), &sectors, &bytes, &free_clusters, &total_clusters)) {
      // Widened before multiplying, so the product is computed in 64 bits; 8 sectors of 512 bytes
      // give 4096.
      AddLine(QStringLiteral(" - Bytes Per Cluster: %1").arg(static_cast<qint64>(sectors) * bytes));
      // Cluster counts are unsigned 32-bit numbers: printed whole.
      AddLine(QStringLiteral(" - Total Clusters: %1").arg(total_clusters));
      AddLine(QStringLiteral(" - Free Clusters: %1").arg(free_clusters));
      AddLine(QStringLiteral(" - Used clusters: %1").arg(total_clusters - free_clusters));
    } else {
      AddLine(QStringLiteral(" - Failed to get freespace information of drive %1 (%2)\r\n")
                  .arg(Q(mount))
                  .arg(GetLastError()));
    }

    // The control code below is answered by NTFS alone, so other file systems are not asked.
    if (_wcsicmp(file_system, u"NTFS") == 0) {
      // Opened by the volume's name without a backslash, which gives the volume and not its root
      // folder. Windows normally grants this to administrators only; where it is refused, the
      // three MFT lines are left out.
      win::UniqueHandle volume(CreateFileW(guid.c_str(), GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
      NTFS_VOLUME_DATA_BUFFER data{};
      DWORD returned = 0;
      if (volume.Get() != INVALID_HANDLE_VALUE && volume.Get() &&
          DeviceIoControl(volume.Get(), FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data, &returned,
                          nullptr)) {
        AddLine(QStringLiteral(" - MFT size: %1").arg(data.MftValidDataLength.QuadPart));
        AddLine(QStringLiteral(" - MFT Zone Start: %1").arg(data.MftZoneStart.QuadPart));
        AddLine(QStringLiteral(" - MFT Zone End: %1").arg(data.MftZoneEnd.QuadPart));
      }
    }

    // Without a mount point the name would be a bare "boot.ini" in the
    // current folder, which says nothing about the volume: left out.
    if (mount.empty()) continue;
    // A mount point ends in a backslash, so "C:\" gives "C:\boot.ini".
    const std::u16string boot_ini = mount + u"boot.ini";
    QString boot_text;
    // A volume whose boot.ini cannot be read gets no line for it.
    if (!ReadBootIniText(boot_ini, &boot_text)) continue;
    AddLine(QStringLiteral(" - Boot.ini information:") + boot_text);
  }
}

void CGatherSupportInfo::AddRegistryEntry(const std::u16string& key_path, const std::u16string& value_name,
                                          int whole_key) {
  // Only queues the entry; the section that fills the list opens the key later. With `whole_key` 1
  // the key is dumped with all below it, otherwise just the named value.
  m_entries.push_back(RegistryEntry{key_path, value_name, whole_key});
}

void CGatherSupportInfo::AddRegistryInfo() {
  // The list is shared with the third-party section, so each starts it empty and leaves it empty.
  m_entries.clear();
  AddRegistryEntry(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrel\\Calvorix\\2.0", u"", 1);
  AddRegistryEntry(u"HKEY_CURRENT_USER\\SOFTWARE\\Ostrel\\Calvorix\\2.0", u"", 1);
  AddRegistryEntry(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Calvorix.exe", u"",
                   1);
  AddRegistryEntry(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Controls Folder",
                   u"{8B1EF7C0-8045-42FC-8435-22B69A7FAB4D}", 0);
  AddRegistryEntry(u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\TrevFS", u"", 1);
  AddRegistryEntry(u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Kv9Engine", u"", 1);
  AddRegistryEntry(u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\Kv9Engine", u"",
                   1);
  AddRegistryEntry(u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\Kv9Agent", u"", 1);
  AddRegistryEntry(u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\KvCleaner", u"",
                   1);
  AddRegistryEntry(u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\KvState", u"", 1);

  AddLine(QStringLiteral("DUNMARRA FILES INFORMATION"));
  AlignCentre();
  for (const RegistryEntry& entry : m_entries) {
    HKEY root = nullptr;
    std::u16string sub_key;
    // Splits the path into the root's handle and the rest, which is what opening the key needs;
    // the full path is kept for the report's headings.
    ParseRegistryPath(entry.KeyPath, root, sub_key);
    win::UniqueKey key;
    // A key that is absent or cannot be read leaves no trace in the report.
    if (key.Open(root, sub_key.c_str(), KEY_READ) != ERROR_SUCCESS) continue;
    if (entry.WholeKey == 1)
      DumpRegistryKeyTree(key.Get(), entry.KeyPath, 0);
    else
      DumpRegistryKeyValue(key.Get(), entry.KeyPath, entry.ValueName);
  }
  m_entries.clear();
}

// Goes down first and prints after, so the keys below stand in the report ahead of the key that
// holds them. A key at the maximum depth is still printed itself, but its sub keys are not
// visited.
void CGatherSupportInfo::DumpRegistryKeyTree(HKEY key, const std::u16string& path, int depth) {
  if (depth < kMaximumDepth) {
    std::vector<std::u16string> names;
    EnumRegistrySubKeys(key, names);
    for (const std::u16string& name : names) {
      win::UniqueKey sub_key;
      // Opened relative to its parent; the joined path serves only for the report. A sub key that
      // refuses access is passed over and the walk goes on with the next.
      if (sub_key.Open(key, name.c_str(), KEY_READ) == ERROR_SUCCESS)
        DumpRegistryKeyTree(sub_key.Get(), path + u"\\" + name, depth + 1);
    }
  }
  DumpRegistryKey(key, path);
}

void CGatherSupportInfo::DumpRegistryKey(HKEY key, const std::u16string& path) {
  AddLine(QStringLiteral("* ") + Q(path));
  AlignLeft();
  std::vector<std::u16string> names;
  // A value name has at most 16383 characters, so with the closing null this buffer holds any of
  // them.
  std::u16string name(16384, u'\0');
  for (DWORD index = 0;; ++index) {
    // The call overwrites the size with the length of the name it found, so it must be reset for
    // every value or a longer name after a short one would no longer fit.
    DWORD size = 16384;
    if (RegEnumValueW(key, index, name.data(), &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // The returned length does not count the closing null. The key's default value comes back with
    // length 0 and is kept as an empty name.
    names.emplace_back(name.data(), size);
  }
  // The names are collected before any value is read, so reading does not mix with the enumeration
  // by index.
  for (const std::u16string& value : names) DumpRegistryValue(key, path, value);
}

void CGatherSupportInfo::DumpRegistryKeyValue(HKEY key, const std::u16string& path, const std::u16string& value_name) {
  AddLine(QStringLiteral("*") + Q(path));
  AlignLeft();
  // If the value does not exist, the heading above stays without lines below it.
  DumpRegistryValue(key, path, value_name);
}

// Writes a value's name, type and data, followed by a blank line. The name and type go out before
// the data is read, so a read that fails leaves those lines standing without data. Every line with
// data must choose between the masked form and the plain one.
void CGatherSupportInfo::DumpRegistryValue(HKEY key, const std::u16string& path, const std::u16string& value_name) {
  DWORD type = 0;
  // Asks for the type alone, with no buffer; a value that is gone by now leaves no line at all.
  if (RegQueryValueExW(key, value_name.c_str(), nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) return;
  AddLine(QStringLiteral(" - Value Name: ") + (value_name.empty() ? QStringLiteral("No Name") : Q(value_name)));
  // Secret by its name or its key as a whole; a text also has the secrets
  // it holds masked, and a binary value that holds one is masked whole.
  const bool secret = IsSecretValueName(value_name) || IsSecretKeyPath(path);
  // Replaces the whole data line, so neither the text nor its length shows.
  const QString masked = QStringLiteral(" - Data: ") + Q(kSecretMask);

  switch (type) {
    case REG_NONE:
      AddLine(QStringLiteral(" - Type: REG_NONE"));
      break;
    case REG_SZ:
    case REG_EXPAND_SZ: {
      AddLine(type == REG_SZ ? QStringLiteral(" - Type: REG_SZ") : QStringLiteral(" - Type: REG_EXPAND_SZ"));
      std::u16string text;
      if (win::registry::ReadString(key, value_name.c_str(), text) != ERROR_SUCCESS) return;
      // REG_EXPAND_SZ shares this branch with REG_SZ; a text whose name and key are harmless still
      // goes through the masking of what it contains.
      AddLine(secret ? masked : QStringLiteral(" - Data: ") + MaskSecretsInText(Q(text)));
      break;
    }
    case REG_BINARY: {
      AddLine(QStringLiteral(" - Type: REG_BINARY"));
      DWORD size = 0;
      // The first call returns just the size, the second fills a buffer of that size. A value that
      // has grown in between makes the second fail, and its data is left out.
      if (RegQueryValueExW(key, value_name.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return;
      std::vector<unsigned char> bytes(size);
      if (RegQueryValueExW(key, value_name.c_str(), nullptr, nullptr, bytes.data(), &size) != ERROR_SUCCESS) return;
      // The second call reports how much it really copied; a value that shrank in between would
      // otherwise show trailing zeros.
      bytes.resize(size);
      AddLine(secret || HoldsSecretText(bytes) ? masked : BinaryDataLine(bytes));
      break;
    }
    case REG_DWORD: {
      AddLine(QStringLiteral(" - Type: REG_DWORD"));
      DWORD value = 0, size = sizeof value, read_type = 0;
      if (RegQueryValueExW(key, value_name.c_str(), nullptr, &read_type, reinterpret_cast<BYTE*>(&value), &size) !=
              ERROR_SUCCESS ||
          size != sizeof value)
        return;
      // Printed as a signed number: 0xFFFFFFFF appears as -1.
      AddLine(secret ? masked : QStringLiteral(" - Data: %1").arg(static_cast<int>(value)));
      break;
    }
    case REG_MULTI_SZ: {
      AddLine(QStringLiteral(" - Type: REG_MULTI_SZ"));
      std::vector<std::u16string> strings;
      if (win::registry::ReadMultiString(key, value_name.c_str(), strings) != ERROR_SUCCESS) return;
      QString joined;
      // Each string is masked on its own before it is joined to the others, with nothing put
      // between them.
      for (const std::u16string& text : strings) joined += MaskSecretsInText(Q(text));
      AddLine(secret ? masked : QStringLiteral(" - Data: ") + joined);
      break;
    }
    default:
      // Read as a string, which only the string types allow: the name line
      // stays alone.
      return;
  }
  // Reached by the types handled above once their data is written; the blank line sets off the
  // next value.
  AddLine(QString());
}

void CGatherSupportInfo::AddThirdPartyInfo() {
  AddLine(QStringLiteral("THIRD PARTY SOFTWARE"));
  AlignCentre();
  for (const char16_t* name : kConflictingDrivers) {
    const std::u16string path = DriverPath(name);
    // An empty version text stands for a missing driver and also for one without version
    // information; both read "Not found".
    const std::u16string version = GetFileVersionText(path);
    AddLine(Q(path) + (version.empty() ? QStringLiteral(": Not found") : Q(version)));
    AlignLeft();
  }
  m_entries.clear();
  // The entries only carry the paths here: the keys are tested for presence and nothing in them is
  // dumped.
  for (const char16_t* path : kConflictingServices) AddRegistryEntry(path, u"", 1);
  for (const RegistryEntry& entry : m_entries) {
    HKEY root = nullptr;
    std::u16string sub_key;
    ParseRegistryPath(entry.KeyPath, root, sub_key);
    win::UniqueKey key;
    // Found means that the key could be opened for reading. Unlike the program's own keys, an
    // absent one is listed as well.
    const bool found = key.Open(root, sub_key.c_str(), KEY_READ) == ERROR_SUCCESS;
    AddLine(Q(entry.KeyPath) + (found ? QStringLiteral(": Found") : QStringLiteral(":Not Found")));
    AlignLeft();
  }
  m_entries.clear();
}

// Writes the report to the chosen file and returns whether that worked. `saved` and `error` may be
// null; `saved` is set before the file is opened, so the caller has the final name for its message
// after a failure too.
bool CGatherSupportInfo::SaveReportAs(const QString& chosen, QString* saved, QString* error) {
  QString file = chosen;
  const QString ending = WStringToQString(TranslateString(*this, ".txt"));
  // Added unless the name already has it in any letter case: "info.TXT" stays as it is, "info.log"
  // becomes "info.log.txt".
  if (!file.endsWith(ending, Qt::CaseInsensitive)) file += ending;
  if (saved) *saved = file;
  QFile out(file);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    if (error) *error = out.errorString();
    return false;
  }
  // UTF-8, so that paths and values in any language survive.
  QTextStream stream(&out);
  stream.setEncoding(QStringConverter::Utf8);
  // Lines end in CR LF as a text file of the machine does; Qt's text mode
  // translates only on a Windows host.
  stream << m_view->toPlainText().replace(u'\n', QStringLiteral("\r\n"));
  // Moves the text the stream still buffers into the file, which has to happen before the file is
  // closed.
  stream.flush();
  out.close();
  // Buffered data may fail to reach the disk as late as the flush or the close, so the error is
  // checked after both.
  if (out.error() != QFileDevice::NoError) {
    if (error) *error = out.errorString();
    return false;
  }
  return true;
}

void CGatherSupportInfo::OnSaveSupportInfo() {
  // Shared by all dialogs of the process: the first save starts in the documents folder, later
  // ones pass an empty start folder. A cancelled first dialog counts as well.
  static bool first_save = true;
  QString start;
  if (first_save) {
    // The machine's documents, where the host can open them: the machine's
    // own name of the folder would read as one below the working folder.
    start = MachineDocumentsFolder();
    first_save = false;
  }
  const QString filter = WStringToQString(TranslateString(*this, "Text Files (*.txt)"));
  QString selected = filter, machine;
  const QString chosen = CMachineFileDialog::GetSaveFileName(
      this, WStringToQString(TranslateString(*this, "Save as...")), start, filter, &selected, &machine);
  // An empty name means that the dialog was cancelled, so there is nothing to report.
  if (chosen.isEmpty()) return;
  // SaveReportAs only ever appends to the chosen name, so what `file` has beyond the length of
  // `chosen` is the added ending: "info" and "info.txt" leave ".txt".
  QString file, error;
  if (SaveReportAs(chosen, &file, &error)) return;
  // The machine's name of the file, with the ending the report added.
  const QString shown = machine.isEmpty() ? file : machine + file.mid(chosen.size());
  // The inner call fills in the file name and the outer one the error, in the order of %1 and %2.
  const CFormatText text = FormatArg(
      FormatArg(TranslateString(*this, "We are unable to save to file %1 due to error %2"), shown.toStdU16String()),
      error.toStdU16String());
  QMessageBox::warning(nullptr, WStringToQString(TranslateString(*this, "Unable to save ")), WStringToQString(text),
                       QMessageBox::Ok);
}
