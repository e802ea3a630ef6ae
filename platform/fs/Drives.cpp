// The drive table: <prefix>/dosdevices/ holds one entry per letter ("c:"),
// a symbolic link to a host folder (a folder-backed drive) or to an image
// file or block device (served by the I/O manager). Beside each entry a
// small text file "<x>:.volume" keeps what Windows keeps in the volume: its
// serial number and label, and the drive type when it is not a fixed disk.
//
// Also here: the drive and volume calls (GetLogicalDrives, GetDriveTypeW,
// GetVolumeInformationW, GetDiskFreeSpace(Ex)W, QueryDosDeviceW), the
// default C: layout, and host <-> Windows name translation.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>

#include "platform/fs/FsInternal.h"
#include "win/prefix.h"
#include "win/text.h"

namespace fsys = std::filesystem;

namespace win::fs {
namespace {

constexpr DWORD kErrorDirNotRoot = 144;

// Windows 7's NTFS answers these flags for a fixed disk.
constexpr DWORD kNtfsFlags = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK |
                             FILE_PERSISTENT_ACLS | FILE_FILE_COMPRESSION | FILE_VOLUME_QUOTAS |
                             FILE_SUPPORTS_SPARSE_FILES | FILE_SUPPORTS_REPARSE_POINTS | FILE_SUPPORTS_OBJECT_IDS |
                             FILE_SUPPORTS_ENCRYPTION | FILE_NAMED_STREAMS;

fsys::path DosDevices() { return PrefixPath("dosdevices"); }

// The programs and libraries every machine has in its Windows folder,
// built in the platform's program folder. Each is copied there (the
// machine's own file: its attributes and any change stay with the machine)
// unless the machine has it already, so that command lines naming it
// ("regedit /s …") find it on the search path, the installer program is in
// the system folder where setup programs start it, the shell's icons
// (system32\shell32.dll) are where callers look for them and the elevation
// broker's service finds its program, the service manager its watch
// (system32\services.exe); the data objects (Ado.dll) and the help
// control (hhctrl.ocx) are where the machine's registry registers them.
struct SystemFile {
  const char* name;
  const char* folder;  // below the Windows folder
};
constexpr SystemFile kSystemFiles[] = {
    {"regedit.exe", ""},          {"shell32.dll", "system32"},  {"ElevationBroker.exe", ""},
    {"msiexec.exe", "system32"},  {"regsvr32.exe", "system32"}, {"Ado.dll", "system32"},
    {"services.exe", "system32"}, {"hhctrl.ocx", "system32"},
};

void PlaceSystemPrograms(const fsys::path& windows_folder) {
  const fsys::path built = win::host::BuiltProgramFolder();
  if (built.empty()) return;
  for (const SystemFile& file : kSystemFiles) {
    std::error_code ec;
    const fsys::path source = built / file.name, target = windows_folder / file.folder / file.name;
    if (fsys::exists(target, ec) || !fsys::is_regular_file(source, ec)) continue;
    fsys::copy_file(source, target, ec);  // a machine without it still works
  }
}

std::string EntryName(char letter) { return detail::DriveEntryName(letter); }

fsys::path VolumeFile(char letter) { return DosDevices() / (EntryName(letter) + ".volume"); }

struct VolumeRecord {
  bool present = false;
  DWORD serial = 0;
  UINT type = DRIVE_FIXED;
  std::string label;
};

VolumeRecord ReadVolumeRecord(char letter) {
  VolumeRecord record;
  std::ifstream in(VolumeFile(letter));
  if (!in) return record;
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    try {
      if (key == "serial") {
        record.serial = static_cast<DWORD>(std::stoul(value, nullptr, 16));
        record.present = true;
      } else if (key == "type") {
        unsigned long type = std::stoul(value);
        if (type <= DRIVE_RAMDISK) record.type = static_cast<UINT>(type);
      } else if (key == "label") {
        record.label = value;
      }
    } catch (...) {
      // A damaged line keeps its default; the rest of the record still counts.
    }
  }
  return record;
}

DWORD WriteVolumeRecord(char letter, const VolumeRecord& record, bool only_if_absent) {
  std::error_code ec;
  fsys::create_directories(DosDevices(), ec);
  char serial[16];
  std::snprintf(serial, sizeof serial, "%08X", record.serial);
  std::string text =
      "serial=" + std::string(serial) + "\ntype=" + std::to_string(record.type) + "\nlabel=" + record.label + "\n";
  // Written beside and moved (or linked, when an existing record must win)
  // into place, so that a reader never sees half a record.
  fsys::path temp = VolumeFile(letter);
  temp += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return ERROR_ACCESS_DENIED;
    out << text;
    if (!out) return ERROR_WRITE_FAULT;
  }
  int rc;
  if (only_if_absent) {
    rc = ::link(temp.c_str(), VolumeFile(letter).c_str());
    ::unlink(temp.c_str());
    if (rc != 0 && errno == EEXIST) return ERROR_SUCCESS;
  } else {
    rc = ::rename(temp.c_str(), VolumeFile(letter).c_str());
  }
  return rc == 0 ? ERROR_SUCCESS : detail::ErrorFromErrno(errno);
}

DWORD NewSerial() {
  std::random_device random;
  DWORD serial = 0;
  while (serial == 0) serial = static_cast<DWORD>(random());
  return serial;
}

std::mutex g_query_lock;
VolumeQuery& ImageQuery() {
  static VolumeQuery* query = new VolumeQuery;
  return *query;
}

bool ParseLetter(char16_t c, char* letter) {
  c = win::core::UpcaseUnit(c);
  if (c < u'A' || c > u'Z') return false;
  *letter = static_cast<char>(c);
  return true;
}

char CurrentDrive() { return static_cast<char>(detail::CurrentDirectory()[0]); }

VolumeNameResolver& NameResolver() {
  static VolumeNameResolver* resolver = new VolumeNameResolver;
  return *resolver;
}

// "\\?\Volume{…}" with or without its final backslash: the drive letter of
// that volume, 0 when no drive has it.
char LetterOfVolumeName(std::u16string_view name) {
  VolumeNameResolver resolver;
  {
    std::lock_guard<std::mutex> guard(g_query_lock);
    resolver = NameResolver();
  }
  return resolver ? resolver(name) : 0;
}

bool IsVolumeName(std::u16string_view view) {
  static constexpr std::u16string_view kPrefix = u"\\\\?\\Volume{";
  return view.size() >= kPrefix.size() && win::core::EqualNoCase(view.substr(0, kPrefix.size()), kPrefix);
}

// "X:\" (or "\\?\X:\", or a volume GUID name); NULL means the current
// drive. Anything else below the root gives kErrorDirNotRoot; a malformed
// root ERROR_INVALID_NAME.
DWORD ParseRoot(LPCWSTR root, char* letter, bool require_backslash) {
  if (!root) {
    *letter = CurrentDrive();
    return ERROR_SUCCESS;
  }
  std::u16string_view view = WideView(root);
  if (IsVolumeName(view)) {
    const bool backslash = !view.empty() && view.back() == u'\\';
    if (require_backslash && !backslash) return ERROR_INVALID_NAME;
    *letter = LetterOfVolumeName(backslash ? view.substr(0, view.size() - 1) : view);
    return *letter ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  }
  if (view.size() >= 4 && view.substr(0, 4) == u"\\\\?\\") view.remove_prefix(4);
  if (view.size() < 2 || view[1] != u':' || !ParseLetter(view[0], letter)) return ERROR_INVALID_NAME;
  if (view.size() == 2) return require_backslash ? ERROR_INVALID_NAME : ERROR_SUCCESS;
  if (view[2] != u'\\' && view[2] != u'/') return ERROR_INVALID_NAME;
  if (view.size() > 3) return kErrorDirNotRoot;
  return ERROR_SUCCESS;
}

}  // namespace

GUID ImageVolumeGuid(const std::filesystem::path& image) {
  auto fnv = [](std::string_view text, std::uint64_t seed) {
    std::uint64_t h = 1469598103934665603ull ^ seed;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
  };
  std::error_code ec;
  const std::string key = std::filesystem::weakly_canonical(image, ec).string();
  const std::uint64_t a = fnv(key, 0), b = fnv(key, 0x9E3779B97F4A7C15ull);
  GUID g;
  g.Data1 = static_cast<DWORD>(a);
  g.Data2 = static_cast<WORD>(a >> 32);
  g.Data3 = static_cast<WORD>(((a >> 48) & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<BYTE>(b >> (8 * i));
  g.Data4[0] = static_cast<BYTE>((g.Data4[0] & 0x3F) | 0x80);
  return g;
}

std::string VolumeRunFileName(const GUID& g, std::string_view ending) {
  char name[64];
  std::snprintf(name, sizeof name, "volume-%08x%04x%04x%02x%02x", g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[7]);
  return name + std::string(ending);
}

std::vector<DriveInfo> ListDrives() {
  std::vector<DriveInfo> drives;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    DriveInfo info;
    if (detail::FindDrive(letter, &info)) drives.push_back(info);
  }
  return drives;
}

DWORD AttachDrive(char letter, const fsys::path& target, UINT type) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  if (letter < 'A' || letter > 'Z') return ERROR_INVALID_DRIVE;
  std::error_code ec;
  fsys::create_directories(DosDevices(), ec);
  fsys::path absolute = target.is_absolute() ? target : fsys::absolute(target, ec);
  if (!fsys::exists(absolute, ec)) return ERROR_PATH_NOT_FOUND;
  // An image is a disk: another account reads nothing of it, whatever the
  // mode it was made with (an image of another owner keeps its mode).
  struct stat st {};
  if (::stat(absolute.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
    ::chmod(absolute.c_str(), st.st_mode & 0700);
  fsys::path entry = DosDevices() / EntryName(letter);
  fsys::remove(entry, ec);
  fsys::create_symlink(absolute, entry, ec);
  if (ec) return detail::ErrorFromErrno(ec.value());
  VolumeRecord record = ReadVolumeRecord(letter);
  if (!record.present) record.serial = NewSerial();
  record.type = type;
  return WriteVolumeRecord(letter, record, false);
}

DWORD DetachDrive(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  if (letter < 'A' || letter > 'Z') return ERROR_INVALID_DRIVE;
  fsys::path entry = DosDevices() / EntryName(letter);
  std::error_code ec;
  if (!fsys::is_symlink(entry, ec) && !fsys::exists(entry, ec)) return ERROR_PATH_NOT_FOUND;
  fsys::remove(entry, ec);
  if (ec) return detail::ErrorFromErrno(ec.value());
  fsys::remove(VolumeFile(letter), ec);
  return ERROR_SUCCESS;
}

DWORD InitializeDrives() {
  std::error_code ec;
  fsys::path drive_c = PrefixPath("drive_c");
  std::u16string profile = DefaultProfileFolder().substr(3);  // below "C:\"
  std::vector<std::u16string> folders = {
      u"Windows\\system32",
      u"Windows\\system32\\drivers",
      // The store of driver catalogs, which a Windows machine always has.
      u"Windows\\system32\\CatRoot\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}",
      u"Windows\\SysWOW64",
      u"Windows\\Installer",
      u"Windows\\Temp",
      u"Program Files\\Common Files",
      u"Program Files (x86)\\Common Files",
      u"ProgramData",
      u"Users\\Public\\Documents",
      u"Users\\Public\\Desktop",
      profile + u"\\AppData\\Roaming",
      profile + u"\\AppData\\Local\\Temp",
      profile + u"\\AppData\\LocalLow",
      profile + u"\\Documents",
      profile + u"\\Desktop",
  };
  for (const auto& folder : folders) {
    std::string relative = ToUtf8(folder);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    fsys::create_directories(drive_c / relative, ec);
    if (ec) return detail::ErrorFromErrno(ec.value());
  }
  PlaceSystemPrograms(drive_c / "Windows");
  fsys::create_directories(DosDevices(), ec);
  fsys::path entry = DosDevices() / "c:";
  if (!fsys::is_symlink(entry, ec) && !fsys::exists(entry, ec)) {
    // Relative, so that a prefix keeps working when it is moved or copied.
    fsys::create_symlink("../drive_c", entry, ec);
    if (ec && ec != std::errc::file_exists) return detail::ErrorFromErrno(ec.value());
  }
  VolumeRecord record;
  record.serial = NewSerial();
  return WriteVolumeRecord('C', record, true);
}

void RegisterVolumeQuery(VolumeQuery query) {
  std::lock_guard<std::mutex> guard(g_query_lock);
  ImageQuery() = std::move(query);
}

void RegisterVolumeNameResolver(VolumeNameResolver resolver) {
  std::lock_guard<std::mutex> guard(g_query_lock);
  NameResolver() = std::move(resolver);
}

DWORD QueryVolume(char letter, VolumeFacts* facts) {
  DriveInfo drive;
  if (!detail::FindDrive(letter, &drive)) return ERROR_PATH_NOT_FOUND;
  if (!drive.is_folder) {
    VolumeQuery query;
    {
      std::lock_guard<std::mutex> guard(g_query_lock);
      query = ImageQuery();
    }
    if (!query) return ERROR_NOT_READY;
    return query(drive, facts);
  }
  struct statvfs vfs;
  if (::statvfs(drive.target.c_str(), &vfs) != 0) return ERROR_NOT_READY;
  ULONGLONG unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  facts->label = drive.label;
  facts->serial = drive.serial;
  facts->max_component_length = 255;
  facts->flags = kNtfsFlags;
  facts->file_system = u"NTFS";
  facts->bytes_per_sector = 512;
  facts->sectors_per_cluster = static_cast<DWORD>(std::max<ULONGLONG>(1, unit / 512));
  facts->total_bytes = static_cast<ULONGLONG>(vfs.f_blocks) * unit;
  facts->free_bytes = static_cast<ULONGLONG>(vfs.f_bfree) * unit;
  facts->free_bytes_to_caller = static_cast<ULONGLONG>(vfs.f_bavail) * unit;
  return ERROR_SUCCESS;
}

std::u16string WindowsPathOf(const fsys::path& host) {
  std::error_code ec;
  fsys::path file = fsys::weakly_canonical(host, ec);
  // Links that name each other in a ring cannot be followed to an end: such
  // a link is named by where it points, taken as written.
  if (ec == std::errc::too_many_symbolic_link_levels) file = fsys::absolute(host, ec).lexically_normal();
  if (ec) return {};
  std::u16string best;
  std::size_t best_length = 0;
  for (const auto& drive : ListDrives()) {
    if (!drive.is_folder) continue;
    fsys::path root = fsys::canonical(drive.target, ec);
    if (ec) continue;
    auto relative = file.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") continue;
    std::size_t length = root.native().size();
    if (!best.empty() && length <= best_length) continue;
    std::u16string text;
    text += static_cast<char16_t>(drive.letter);
    text += u":\\";
    bool first = true;
    for (const auto& part : relative) {
      if (part == ".") continue;
      if (!first) text += u'\\';
      text += FromUtf8(part.native());
      first = false;
    }
    best = text;
    best_length = length;
  }
  return best;
}

namespace {

// The letter of a folder drive that maps the host's root; 0 when none does.
char RootDriveLetter() {
  std::error_code ec;
  for (const auto& drive : ListDrives())
    if (drive.is_folder && fsys::canonical(drive.target, ec) == "/" && !ec) return drive.letter;
  return 0;
}

// Attaches the host's root to Z:, or to the highest free letter when Z: is
// taken. Two processes may do it at once: both attach the same folder, and
// the look-up after names whichever letter won.
char AttachRootDrive() {
  if (char letter = RootDriveLetter()) return letter;
  for (char letter = 'Z'; letter >= 'D'; --letter) {
    DriveInfo taken;
    if (detail::FindDrive(letter, &taken)) continue;
    if (AttachDrive(letter, "/", DRIVE_REMOTE) != ERROR_SUCCESS) continue;
    if (char attached = RootDriveLetter()) return attached;
  }
  return 0;
}

}  // namespace

std::u16string MachinePathOf(const fsys::path& host) {
  std::u16string name = WindowsPathOf(host);
  if (!name.empty() || !AttachRootDrive()) return name;
  return WindowsPathOf(host);
}

DWORD HostPathOf(std::u16string_view windows_path, fsys::path* host) {
  detail::WinPath path;
  if (DWORD error = detail::ParsePath(windows_path, &path)) return error;
  if (path.kind != detail::EPathKind::kDrive) return ERROR_INVALID_NAME;
  detail::HostEntry entry;
  if (DWORD error = detail::Lookup(path, &entry)) return error;
  *host = entry.host;
  return ERROR_SUCCESS;
}

}  // namespace win::fs

namespace win::fs::detail {

char DriveLetterOfVolumeName(std::u16string_view name) { return LetterOfVolumeName(name); }

bool CFolderStamp::Unchanged(const std::string& folder, int open_folder) {
  struct stat now {};
  const bool found =
      open_folder >= 0 ? ::fstat(open_folder, &now) == 0 && now.st_nlink > 0 : ::stat(folder.c_str(), &now) == 0;
  if (!found) {
    folder_.clear();
    return false;
  }
  const bool same = folder == folder_ && now.st_dev == seen_.st_dev && now.st_ino == seen_.st_ino &&
                    now.st_mtim.tv_sec == seen_.st_mtim.tv_sec && now.st_mtim.tv_nsec == seen_.st_mtim.tv_nsec &&
                    now.st_ctim.tv_sec == seen_.st_ctim.tv_sec && now.st_ctim.tv_nsec == seen_.st_ctim.tv_nsec &&
                    looked_.tv_sec > now.st_mtim.tv_sec + 1 && looked_.tv_sec > now.st_ctim.tv_sec + 1;
  if (same) return true;
  folder_ = folder;
  seen_ = now;
  ::clock_gettime(CLOCK_REALTIME, &looked_);
  return false;
}

namespace {

// What FindDrive read of dosdevices/, kept while the folder stays as it was
// (drives are attached, detached and relabelled by renames in it), so that
// a name call does not read the entry and the volume record every time.
struct DriveCache {
  std::mutex lock;
  CFolderStamp stamp;
  std::map<char, std::optional<DriveInfo>> drives;
  // dosdevices/ as worked out for the prefix the environment named then
  // (the environment is read at every call: tests move between prefixes).
  std::string prefix_variable, home_variable, folder;
  // The folder held open (never closed but on a change of prefix), so that
  // the check before each name call needs no look-up of its path.
  int folder_fd = -1;

  // Whether the drive table is as it was at the last call.
  bool Unchanged() {
    const char* prefix = std::getenv("CALVORIX_PREFIX");
    const char* home = std::getenv("HOME");
    if (folder.empty() || prefix_variable != (prefix ? prefix : "") || home_variable != (home ? home : "")) {
      prefix_variable = prefix ? prefix : "";
      home_variable = home ? home : "";
      folder = DosDevices().string();
      Reopen();
    }
    if (folder_fd < 0) Reopen();
    if (stamp.Unchanged(folder, folder_fd)) return true;
    // Made again since it was opened (a fresh machine in the same place).
    struct stat now;
    if (folder_fd >= 0 && ::fstat(folder_fd, &now) == 0 && now.st_nlink == 0) Reopen();
    return false;
  }

  void Reopen() {
    if (folder_fd >= 0) ::close(folder_fd);
    folder_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
};

bool ReadDrive(char letter, DriveInfo* info) {
  fsys::path entry = DosDevices() / EntryName(letter);
  std::error_code ec;
  fsys::path target;
  if (fsys::is_symlink(entry, ec)) {
    target = fsys::read_symlink(entry, ec);
    if (ec) return false;
    if (target.is_relative()) target = DosDevices() / target;
  } else if (fsys::is_directory(entry, ec)) {
    target = entry;
  } else {
    return false;
  }
  info->letter = letter;
  info->target = target.lexically_normal();
  auto status = fsys::status(target, ec);
  info->is_folder = ec || fsys::is_directory(status);
  VolumeRecord record = ReadVolumeRecord(letter);
  if (!record.present) {
    // First look at a drive attached by hand: give it a serial for good.
    record.serial = NewSerial();
    record.type = fsys::is_block_file(status) ? DRIVE_FIXED : record.type;
    WriteVolumeRecord(letter, record, true);
    record = ReadVolumeRecord(letter);
  }
  info->serial = record.serial;
  info->type = record.type;
  info->label = FromUtf8(record.label);
  return true;
}

}  // namespace

namespace {

// The drive record of a letter, current as of this call, handed to `take`
// under the cache's lock; false for no such drive.
template <typename Take>
bool WithDrive(char letter, Take take) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  if (letter < 'A' || letter > 'Z') return false;
  static auto* cache = new DriveCache;  // never destroyed: name calls may run during exit
  std::lock_guard<std::mutex> guard(cache->lock);
  if (!cache->Unchanged()) cache->drives.clear();
  auto known = cache->drives.find(letter);
  if (known == cache->drives.end()) {
    DriveInfo found;
    std::optional<DriveInfo> entry;
    if (ReadDrive(letter, &found)) entry = found;
    known = cache->drives.emplace(letter, std::move(entry)).first;
  }
  return known->second && take(*known->second);
}

}  // namespace

bool FindDrive(char letter, DriveInfo* info) {
  return WithDrive(letter, [&](const DriveInfo& drive) {
    *info = drive;
    return true;
  });
}

DWORD SerialOfDrive(char letter) {
  DWORD serial = 0;
  WithDrive(letter, [&](const DriveInfo& drive) {
    serial = drive.serial;
    return true;
  });
  return serial;
}

std::string DriveEntryName(char letter) {
  if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
  return std::string(1, letter) + ":";
}

namespace {

// The table's path for the environment it was worked out for.
struct KnownDriveTable {
  std::string prefix_variable, home_variable, path;
  bool known = false;
};

thread_local KnownDriveTable t_drive_table;

}  // namespace

const std::string& DriveTablePath() {
  KnownDriveTable& table = t_drive_table;
  const char* prefix = std::getenv("CALVORIX_PREFIX");
  const char* home = std::getenv("HOME");
  if (!table.known || table.prefix_variable != (prefix ? prefix : "") || table.home_variable != (home ? home : "")) {
    table.prefix_variable = prefix ? prefix : "";
    table.home_variable = home ? home : "";
    table.path = DosDevices().string();
    table.known = true;
  }
  return table.path;
}

}  // namespace win::fs::detail

using namespace win::fs;

extern "C" {

DWORD GetLogicalDrives() {
  DWORD mask = 0;
  for (const auto& drive : ListDrives()) mask |= 1u << (drive.letter - 'A');
  SetLastError(ERROR_SUCCESS);
  return mask;
}

DWORD GetLogicalDriveStringsW(DWORD size, LPWSTR buffer) {
  std::u16string text;
  for (const auto& drive : ListDrives()) {
    text += static_cast<char16_t>(drive.letter);
    text += u":\\";
    text += u'\0';
  }
  if (!buffer || size < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

UINT GetDriveTypeW(LPCWSTR root) {
  char letter = 0;
  if (ParseRoot(root, &letter, false) != ERROR_SUCCESS) return DRIVE_NO_ROOT_DIR;
  DriveInfo drive;
  if (!win::fs::detail::FindDrive(letter, &drive)) return DRIVE_NO_ROOT_DIR;
  return drive.type;
}

BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR label, DWORD label_size, LPDWORD serial, LPDWORD max_component_length,
                           LPDWORD flags, LPWSTR fs_name, DWORD fs_name_size) {
  char letter = 0;
  if (DWORD error = ParseRoot(root, &letter, true)) {
    SetLastError(error);
    return FALSE;
  }
  VolumeFacts facts;
  if (DWORD error = QueryVolume(letter, &facts)) {
    SetLastError(error);
    return FALSE;
  }
  if ((label && label_size < facts.label.size() + 1) || (fs_name && fs_name_size < facts.file_system.size() + 1)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (label) win::fs::detail::CopyOut(facts.label, label, label_size);
  if (fs_name) win::fs::detail::CopyOut(facts.file_system, fs_name, fs_name_size);
  if (serial) *serial = facts.serial;
  if (max_component_length) *max_component_length = facts.max_component_length;
  if (flags) *flags = facts.flags;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetDiskFreeSpaceW(LPCWSTR root, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector, LPDWORD free_clusters,
                       LPDWORD total_clusters) {
  char letter = 0;
  if (DWORD error = ParseRoot(root, &letter, false)) {
    SetLastError(error);
    return FALSE;
  }
  VolumeFacts facts;
  if (DWORD error = QueryVolume(letter, &facts)) {
    SetLastError(error);
    return FALSE;
  }
  ULONGLONG cluster = static_cast<ULONGLONG>(facts.bytes_per_sector) * facts.sectors_per_cluster;
  auto clamp = [](ULONGLONG v) { return static_cast<DWORD>(std::min<ULONGLONG>(v, 0xFFFFFFFFu)); };
  if (sectors_per_cluster) *sectors_per_cluster = facts.sectors_per_cluster;
  if (bytes_per_sector) *bytes_per_sector = facts.bytes_per_sector;
  if (free_clusters) *free_clusters = clamp(cluster ? facts.free_bytes_to_caller / cluster : 0);
  if (total_clusters) *total_clusters = clamp(cluster ? facts.total_bytes / cluster : 0);
  return TRUE;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directory, PULARGE_INTEGER free_to_caller, PULARGE_INTEGER total,
                         PULARGE_INTEGER total_free) {
  char letter = 0;
  if (!directory) {
    letter = CurrentDrive();
  } else {
    win::fs::detail::WinPath path;
    win::fs::detail::HostEntry entry;
    DWORD error = win::fs::detail::ParseFilePath(directory, &path);
    if (!error && path.kind != win::fs::detail::EPathKind::kDrive) error = ERROR_INVALID_NAME;
    if (!error) {
      letter = path.drive;
      DriveInfo drive;
      if (!win::fs::detail::FindDrive(letter, &drive)) {
        error = ERROR_PATH_NOT_FOUND;
      } else if (drive.is_folder) {
        error = win::fs::detail::Lookup(path, &entry);
        if (!error && !entry.exists) error = ERROR_PATH_NOT_FOUND;
        if (!error && !entry.is_directory) error = ERROR_DIRECTORY;
      }
    }
    if (error) {
      SetLastError(error);
      return FALSE;
    }
  }
  VolumeFacts facts;
  if (DWORD error = QueryVolume(letter, &facts)) {
    SetLastError(error);
    return FALSE;
  }
  if (free_to_caller) free_to_caller->QuadPart = facts.free_bytes_to_caller;
  if (total) total->QuadPart = facts.total_bytes;
  if (total_free) total_free->QuadPart = facts.free_bytes;
  return TRUE;
}

DWORD QueryDosDeviceW(LPCWSTR device, LPWSTR buffer, DWORD size) {
  std::u16string text;
  if (!device) {
    for (const auto& drive : ListDrives()) {
      text += static_cast<char16_t>(drive.letter);
      text += u":";
      text += u'\0';
    }
  } else {
    std::u16string_view view = win::WideView(device);
    char letter = 0;
    DriveInfo drive;
    if (view.size() != 2 || view[1] != u':' || !ParseLetter(view[0], &letter) ||
        !win::fs::detail::FindDrive(letter, &drive)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    // The NT device a Windows letter would name, by the drive's type.
    if (drive.type == DRIVE_REMOVABLE && (letter == 'A' || letter == 'B'))
      text = u"\\Device\\Floppy" + win::FromUtf8(std::to_string(letter - 'A'));
    else if (drive.type == DRIVE_CDROM)
      text = u"\\Device\\CdRom0";
    else
      text = u"\\Device\\HarddiskVolume" + win::FromUtf8(std::to_string(letter - 'A'));
    text += u'\0';
  }
  text += u'\0';
  if (!buffer || size < text.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  return static_cast<DWORD>(text.size());
}
}
