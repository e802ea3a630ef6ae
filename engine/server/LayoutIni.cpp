// The layout list of a volume (see LayoutIni.h).
#include "engine/server/LayoutIni.h"

#include <algorithm>
#include <memory>
#include <type_traits>
#include <vector>

#include "common/settings/RegistryStream.h"
#include "engine/base/SystemEdition.h"
#include "win/errors.h"
#include "win/fileaccess.h"
#include "win/fs.h"
#include "win/strings.h"
#include "win/svc.h"
#include "win/uniquehandle.h"

namespace {

// Bytes asked for per read, kept even so a full chunk is 16384 whole UTF-16 units. Refill takes a
// shorter read as the end of the file.
constexpr DWORD kChunkBytes = 32768;
constexpr std::size_t kMaxLayoutPath = 512;
constexpr DWORD kServiceBufferBytes = 16384;
const char16_t* const kBootFiles[] = {u"boot.ini", u"ntldr", u"ntdetect.com", u"ntbootdd.sys"};

// Lower-cases a copy in place; paths are stored and compared in this form, so letter case in the
// registry, the layout file or the service settings does not matter to the list.
std::u16string Lower(std::u16string text) {
  if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// GetSystemDirectoryW returns 0 on failure and the size it needs when the buffer is too small.
// Both give an empty string here, which the loaders take as "not the system volume".
std::u16string SystemDirectory() {
  WCHAR buffer[513] = {};
  UINT length = GetSystemDirectoryW(buffer, 513);
  return length && length < 513 ? std::u16string(buffer, length) : std::u16string();
}

// The Windows directory: the system directory up to its last backslash.
std::u16string WindowsDirectoryOf(const std::u16string& system_directory) {
  // "c:\windows\system32" gives "c:\windows"; text without a backslash comes back unchanged.
  const std::size_t slash = system_directory.rfind(u'\\');
  return slash == std::u16string::npos ? system_directory : system_directory.substr(0, slash);
}

// The comparison is exact in case, so LoadFromLayoutFile lower-cases the line, the root and the
// Windows directory before it calls this.
bool StartsWith(const std::u16string& text, const std::u16string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// A driver's file from its configured program path.
std::u16string DriverFilePath(const std::u16string& service_name, const std::u16string& configured,
                              const std::u16string& system_directory, const std::u16string& windows_directory) {
  // With the system directory "c:\windows\system32", "\SystemRoot\System32\drivers\disk.sys" keeps
  // its tail and becomes "c:\windows\system32\drivers\disk.sys".
  static const std::u16string kSystemRoot = u"\\SystemRoot\\System32";
  if (configured.empty()) return system_directory + u"\\drivers\\" + service_name + u".sys";
  if (configured.size() > kSystemRoot.size() && StartsWith(configured, kSystemRoot))
    return system_directory + configured.substr(kSystemRoot.size());
  // A path with a drive letter is already complete. The length test comes first so that index 1
  // exists. What remains is taken as relative to the Windows directory: "system32\drivers\a.sys"
  // becomes "c:\windows\system32\drivers\a.sys".
  if (configured.size() < 3 || configured[1] == u':') return configured;
  return windows_directory + u"\\" + configured;
}

}  // namespace

// The name list and the lookup table must be emptied together, since AddName fills both. The
// layout mode stays.
void CLayoutIni::Clear() {
  m_names.clear();
  m_table.Clear();
}

// Every loader adds through here, which keeps m_names and m_table in step. Names are not checked
// for duplicates, so a boot file that the layout file lists too appears twice in m_names. The
// table's key mode has to be set before the first call.
void CLayoutIni::AddName(const std::u16string& path) {
  const std::u16string name = Lower(path);
  m_names.push_back(name);
  m_table.Insert(name);
}

// Returns 0 at once when the volume cannot be queried. Names already in m_names are not dropped
// here, so a caller that wants a fresh list calls Clear first.
int CLayoutIni::Load(const std::u16string& root, int layout_mode) {
  WCHAR file_system[513] = {};
  if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, file_system, 512)) return 0;
  // Keys by file identity on NTFS, by name hash elsewhere.
  m_table.SetKeyMode(std::u16string(file_system) == u"NTFS" ? 1 : 0);
  // Stored before the loaders run because LoadFromLayoutFile filters by it; the built-in list does
  // not look at it.
  m_layoutMode = layout_mode;
  if (IsWorkstationEdition() && !IsWindows2000()) return LoadFromLayoutFile(root);
  return LoadBuiltInList(root);
}

// Finds the layout file through the registry, checks its two header lines and adds the lines that
// belong to this volume. It returns 0 when the path, the file or the header cannot be had, and 1
// otherwise, even if no line matched.
int CLayoutIni::LoadFromLayoutFile(const std::u16string& original_root) {
  const std::u16string root = Lower(original_root);
  std::u16string layout_path;
  {
    win::UniqueKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\OptimalLayout", KEY_READ))
      return 0;
    if (win::registry::ReadString(key.Get(), u"LayoutFilePath", layout_path) || layout_path.size() > kMaxLayoutPath)
      return 0;
  }
  const std::u16string windows_directory = Lower(WindowsDirectoryOf(SystemDirectory()));
  // Only a plain drive root of three characters, such as "c:\", can be the system volume; its
  // letter must equal that of the Windows directory. The empty test keeps index 0 valid here and
  // in the filter below.
  const bool system_volume = root.size() == 3 && !windows_directory.empty() && root[0] == windows_directory[0];
  // Added before the file is opened, so the boot files stay listed even when a later step returns
  // 0.
  if (system_volume)
    for (const char16_t* boot_file : kBootFiles) AddName(root + boot_file);

  win::UniqueHandle file(
      CreateFileW(layout_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return 0;
  CLayoutFileReader reader(file.Get());
  std::u16string line;
  // The reader skips empty lines, so these are the first two lines with text; letter case is
  // ignored.
  if (!reader.ReadLine(line) || _wcsicmp(line.c_str(), u"[OptimalLayoutFile]") != 0) return 0;
  if (!reader.ReadLine(line) || _wcsicmp(line.c_str(), u"Version=1") != 0) return 0;
  while (reader.ReadLine(line)) {
    line = Lower(line);
    // Drops paths of other volumes: with the root "d:\", a line "c:\windows\explorer.exe" goes no
    // further.
    if (line.size() >= root.size() && !StartsWith(line, root)) continue;
    // Mode 3 keeps only files of the system volume that lie directly in its root or under the
    // Windows directory. "c:\ntldr" has one backslash and passes, "c:\windows\explorer.exe" passes
    // by its prefix, and "c:\tools\a.exe" is dropped.
    if (m_layoutMode == 3) {
      const bool in_root_directory = std::count(line.begin(), line.end(), u'\\') == 1;
      if (!system_volume || line.empty() || line[0] != windows_directory[0] ||
          !(in_root_directory || StartsWith(line, windows_directory)))
        continue;
    }
    AddName(line);
  }
  return 1;
}

int CLayoutIni::LoadBuiltInList(const std::u16string& original_root) {
  const std::u16string root = Lower(original_root);
  const std::u16string system_directory = Lower(SystemDirectory());
  // A volume other than the system volume has no built-in files, so its empty list counts as
  // built.
  if (root.size() != 3 || system_directory.empty() || root[0] != system_directory[0]) return 1;
  for (const char16_t* boot_file : kBootFiles) AddName(root + boot_file);
  AddName(system_directory + u"\\" + u"drivers\\diskdump.sys");
  AddServiceDrivers(system_directory, WindowsDirectoryOf(system_directory));
  AddNlsFiles(system_directory);
  return 1;
}

// Works in two passes: it collects the names of all driver services, then queries each one's
// settings. Failures only leave drivers out and are not reported to LoadBuiltInList.
void CLayoutIni::AddServiceDrivers(const std::u16string& system_directory, const std::u16string& windows_directory) {
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE));
  if (!manager) return;
  std::vector<std::u16string> names;
  std::vector<unsigned char> buffer(kServiceBufferBytes);
  DWORD resume = 0;
  for (;;) {
    DWORD needed = 0, returned = 0;
    // When the buffer is too small for all services, the call fails with ERROR_MORE_DATA but still
    // delivers the entries that fit, and `resume` makes the next call go on after them.
    const BOOL done = EnumServicesStatusW(manager.Get(), SERVICE_DRIVER, SERVICE_STATE_ALL,
                                          reinterpret_cast<LPENUM_SERVICE_STATUSW>(buffer.data()),
                                          static_cast<DWORD>(buffer.size()), &needed, &returned, &resume);
    const DWORD error = done ? ERROR_SUCCESS : GetLastError();
    if (!done && error != ERROR_MORE_DATA) break;
    const auto* services = reinterpret_cast<const ENUM_SERVICE_STATUSW*>(buffer.data());
    // The names point into the buffer, which the next round overwrites, so they are copied.
    for (DWORD i = 0; i < returned; ++i) names.emplace_back(services[i].lpServiceName);
    // A round that delivers nothing would repeat forever with the same buffer, so it ends the loop
    // too.
    if (done || returned == 0) break;
  }
  std::vector<unsigned char> config_buffer(kServiceBufferBytes);
  for (const std::u16string& name : names) {
    win::UniqueServiceHandle service(OpenServiceW(manager.Get(), name.c_str(), SERVICE_QUERY_CONFIG));
    if (!service) continue;
    auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(config_buffer.data());
    DWORD needed = 0;
    if (!QueryServiceConfigW(service.Get(), config, static_cast<DWORD>(config_buffer.size()), &needed)) continue;
    // Keeps boot-start drivers, and file system drivers whatever their start type.
    if (config->dwStartType != SERVICE_BOOT_START && !(config->dwServiceType & SERVICE_FILE_SYSTEM_DRIVER)) continue;
    const std::u16string configured = config->lpBinaryPathName ? config->lpBinaryPathName : u"";
    AddName(DriverFilePath(name, configured, system_directory, windows_directory));
  }
}

void CLayoutIni::AddNlsFiles(const std::u16string& system_directory) {
  WIN32_FIND_DATAW found{};
  win::UniqueFindHandle find(FindFirstFileW((system_directory + u"\\*.nls").c_str(), &found));
  if (!find) return;
  // FindFirstFileW has already filled `found` with the first match, so the loop adds before it
  // advances.
  do {
    AddName(system_directory + u"\\" + found.cFileName);
  } while (FindNextFileW(find.Get(), &found));
}

// Hands out lines from m_buffer and refills it when only line ends are left. m_next stays on the
// line end, which the next call's search skips along with empty lines. Refill may succeed without
// leaving any text, hence the loop.
bool CLayoutFileReader::ReadLine(std::u16string& line) {
  for (;;) {
    const std::size_t start = m_buffer.find_first_not_of(u"\r\n", m_next);
    if (start != std::u16string::npos) {
      std::size_t stop = m_buffer.find_first_of(u"\r\n", start);
      if (stop == std::u16string::npos) stop = m_buffer.size();
      line = m_buffer.substr(start, stop - start);
      m_next = stop;
      return true;
    }
    m_buffer.clear();
    m_next = 0;
    if (!Refill()) return false;
  }
}

// Reads the next chunk and keeps its whole lines; the file position goes
// back to the start of the line the chunk cut, so that line is read whole
// next time. A line longer than a chunk is skipped to its end.
bool CLayoutFileReader::Refill() {
  if (m_end) return false;
  std::vector<char16_t> chunk(kChunkBytes / 2);
  DWORD read = 0;
  // A read error ends the text just as the end of the file does.
  if (!ReadFile(m_file, chunk.data(), kChunkBytes, &read, nullptr) || read == 0) {
    m_end = true;
    return false;
  }
  std::u16string text(chunk.data(), read / 2);
  std::size_t begin = 0;
  if (m_first) {
    m_first = false;
    if (!text.empty() && text[0] == u'\xFEFF') begin = 1;  // a byte-order mark is not part of the header
  }
  if (read < kChunkBytes) {
    m_end = true;  // the last chunk: its final line needs no CR LF
  } else {
    // A full chunk is cut at its last CR LF. Without one the whole chunk belongs to a line that is
    // too long: nothing is kept, and m_skipping carries that over to the next chunk.
    const std::size_t cut = text.rfind(u"\r\n");
    if (cut == std::u16string::npos || cut < begin) {
      m_skipping = true;
      return true;
    }
    // The bytes after the cut line end: with the CR LF at unit 16000, 32768 - 32000 - 4 = 764
    // bytes are read again. If the file position cannot be moved back, reading stops after this
    // chunk's lines.
    const LONG behind = static_cast<LONG>(read - 2 * cut - 4);
    if (behind > 0 && SetFilePointer(m_file, -behind, nullptr, FILE_CURRENT) == INVALID_SET_FILE_POINTER) m_end = true;
    text.resize(cut);
  }
  if (m_skipping) {
    const std::size_t line_end = text.find_first_of(u"\r\n", begin);
    if (line_end == std::u16string::npos) return true;
    begin = line_end;
    m_skipping = false;
  }
  m_buffer = text.substr(begin);
  m_next = 0;
  return true;
}
