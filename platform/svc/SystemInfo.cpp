// System facts and identity answered from the prefix's registry: computer
// and user name, the Windows version, processor, memory and language. Each
// value has the default of a 64-bit Windows 7 SP1 workstation, so a prefix
// without the value still answers, and a test sets any version by writing
// the values Windows itself keeps:
//   HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion  CurrentVersion "6.1",
//        CurrentBuildNumber "7601", CSDVersion "Service Pack 1", EditionID
//        (CurrentMajorVersionNumber / CurrentMinorVersionNumber win if present)
//   HKLM\SYSTEM\CurrentControlSet\Control\Windows  CSDVersion 0x100 (SP major.minor)
//   HKLM\SYSTEM\CurrentControlSet\Control\ProductOptions  ProductType "WinNT" |
//        "LanmanNT" | "ServerNT", ProductSuite (multi-string)
//   HKLM\SYSTEM\CurrentControlSet\Control\ComputerName\ComputerName  ComputerName
//   HKLM\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters  Hostname, Domain
//   HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment
//        PROCESSOR_ARCHITECTURE, NUMBER_OF_PROCESSORS
//   HKCU\Control Panel\International  Locale "00000409"
//   HKLM\SYSTEM\CurrentControlSet\Control\Nls\Language  Default "0409", InstallLanguage
#include "win/sysinfo.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/CaseFold.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/prefix.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

// Answers Windows system queries by reading the registry on each call and falling back to defaults
// or to the Linux host where a value is absent. Small readers at the top turn registry text and
// numbers into values, the helpers after them build names, version, locale and architecture, and
// the exported functions copy the results into the caller's structures. Nothing read is cached, so
// a changed registry value shows at the next call. The one lasting state is the per-thread flag
// word in SetThreadExecutionState. Memory figures come from the host alone.
constexpr char16_t kNtVersion[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char16_t kControl[] = u"SYSTEM\\CurrentControlSet\\Control";

// A missing value and an empty one both return an empty string; a caller that must tell them apart
// passes `found`.
std::u16string ReadString(HKEY root, const std::u16string& path, const std::u16string& name, bool* found = nullptr) {
  std::u16string value;
  bool ok = win::registry::GetString(root, path, name, &value) == ERROR_SUCCESS;
  if (found) *found = ok;
  return ok ? value : std::u16string();
}

bool ReadDword(HKEY root, const std::u16string& path, const std::u16string& name, DWORD* value) {
  return win::registry::GetDword(root, path, name, value) == ERROR_SUCCESS;
}

// Leading decimal digits ("7601", "6" of "6.1"); `fallback` when none.
DWORD Number(std::u16string_view text, DWORD fallback) {
  DWORD value = 0;
  std::size_t i = 0;
  // Stopping after nine digits keeps the value at 999999999 or less, which fits a DWORD without
  // overflow. A text of "0" counts as a number and gives 0, not the fallback.
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9' && i < 9; ++i) value = value * 10 + (text[i] - u'0');
  return i ? value : fallback;
}

using win::core::Upcase;

bool ContainsNoCase(const std::u16string& text, const std::u16string& part) {
  return Upcase(text).find(Upcase(part)) != std::u16string::npos;
}

std::u16string HostName() {
  char name[256] = {};
  // The size passed is one less than the array, so the zeroed last byte ends the name even if the
  // host's name was cut.
  if (::gethostname(name, sizeof name - 1) != 0 || !*name) return u"CALVORIX-PC";
  std::string text(name);
  // Keeps only the first label: "pc.lan" becomes "pc".
  if (auto dot = text.find('.'); dot != std::string::npos) text.resize(dot);
  return win::FromUtf8(text);
}

std::u16string NetBiosName() {
  std::u16string name =
      ReadString(HKEY_LOCAL_MACHINE, std::u16string(kControl) + u"\\ComputerName\\ComputerName", u"ComputerName");
  // Only the host's name is upper-cased; a name set in the registry is returned in the case it was
  // written.
  if (name.empty()) name = Upcase(HostName());
  // NetBIOS names are limited to 15 characters, and callers size their buffers by that constant.
  if (name.size() > MAX_COMPUTERNAME_LENGTH) name.resize(MAX_COMPUTERNAME_LENGTH);
  return name;
}

std::u16string DnsHostName() {
  std::u16string name =
      ReadString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", u"Hostname");
  // Falls back through NetBiosName, so the result may then be upper-cased and cut to 15
  // characters.
  return name.empty() ? NetBiosName() : name;
}

std::u16string DnsDomain() {
  return ReadString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", u"Domain");
}

// The initial values describe the default machine and are returned only when the registry holds no
// version at all. Once a version is found, ReadVersion replaces every field, so the defaults never
// mix with registry values.
struct Version {
  DWORD major = 6, minor = 1, build = 7601;
  std::u16string csd = u"Service Pack 1";
  WORD sp_major = 1, sp_minor = 0;
  WORD suite = VER_SUITE_SINGLEUSERTS;
  BYTE product_type = VER_NT_WORKSTATION;
};

Version ReadVersion() {
  Version v;
  bool present = false;
  std::u16string current = ReadString(HKEY_LOCAL_MACHINE, kNtVersion, u"CurrentVersion", &present);
  DWORD major = 0, minor = 0;
  // Both numbers must be present to count; with only one of them the "CurrentVersion" text
  // decides.
  bool numbers = ReadDword(HKEY_LOCAL_MACHINE, kNtVersion, u"CurrentMajorVersionNumber", &major) &&
                 ReadDword(HKEY_LOCAL_MACHINE, kNtVersion, u"CurrentMinorVersionNumber", &minor);
  if (!present && !numbers) return v;  // a machine without version values: the defaults
  if (numbers) {
    v.major = major;
    v.minor = minor;
  } else {
    v.major = Number(current, 6);
    auto dot = current.find(u'.');
    // Searches for the part after the dot: "6.1" gives major 6 and minor 1, "10.0" gives 10 and 0,
    // and "6" alone gives minor 0.
    v.minor = dot == std::u16string::npos ? 0 : Number(std::u16string_view(current).substr(dot + 1), 0);
  }
  bool have_build = false;
  std::u16string build = ReadString(HKEY_LOCAL_MACHINE, kNtVersion, u"CurrentBuildNumber", &have_build);
  if (!have_build) build = ReadString(HKEY_LOCAL_MACHINE, kNtVersion, u"CurrentBuild");
  // With a version set but no build the answer is 0, not 7601, because the defaults belong to a
  // machine without version values.
  v.build = Number(build, 0);
  v.csd = ReadString(HKEY_LOCAL_MACHINE, kNtVersion, u"CSDVersion");
  DWORD sp = 0;
  if (ReadDword(HKEY_LOCAL_MACHINE, std::u16string(kControl) + u"\\Windows", u"CSDVersion", &sp)) {
    // The high byte is the major number and the low byte the minor, so 0x100 means service pack
    // 1.0. This value wins over the text in CSDVersion.
    v.sp_major = static_cast<WORD>((sp >> 8) & 0xFF);
    v.sp_minor = static_cast<WORD>(sp & 0xFF);
  } else {
    // The searched text is 13 characters long, hence the offset: "Service Pack 2" leaves "2".
    // Without that text the major number is 0.
    auto at = v.csd.find(u"Service Pack ");
    v.sp_major =
        at == std::u16string::npos ? 0 : static_cast<WORD>(Number(std::u16string_view(v.csd).substr(at + 13), 0));
    v.sp_minor = 0;
  }
  const std::u16string options = std::u16string(kControl) + u"\\ProductOptions";
  std::u16string type = Upcase(ReadString(HKEY_LOCAL_MACHINE, options, u"ProductType"));
  v.product_type = type == u"LANMANNT"   ? VER_NT_DOMAIN_CONTROLLER
                   : type == u"SERVERNT" ? VER_NT_SERVER
                                         : VER_NT_WORKSTATION;
  WORD suite = 0;
  DWORD raw_type = 0;
  std::vector<BYTE> raw;
  if (win::registry::GetRaw(HKEY_LOCAL_MACHINE, options, u"ProductSuite", &raw_type, &raw) == ERROR_SUCCESS &&
      raw_type == REG_MULTI_SZ) {
    // The bytes are copied into a char16_t string, which drops an odd last byte and avoids reading
    // the byte buffer at a wrong alignment.
    std::u16string suites(raw.size() / 2, u'\0');
    std::memcpy(suites.data(), raw.data(), suites.size() * 2);
    const struct {
      const char16_t* name;
      WORD bit;
    } kSuites[] = {{u"Small Business", VER_SUITE_SMALLBUSINESS},
                   {u"Enterprise", VER_SUITE_ENTERPRISE},
                   {u"BackOffice", VER_SUITE_BACKOFFICE},
                   {u"Terminal Server", VER_SUITE_TERMINAL},
                   {u"DataCenter", VER_SUITE_DATACENTER},
                   {u"Personal", VER_SUITE_PERSONAL},
                   {u"Blade", VER_SUITE_BLADE}};
    // The whole multi-string, NULs included, is searched at once. A name matches anywhere inside
    // an entry and in any case, so an entry needs no exact spelling beyond containing it.
    for (const auto& s : kSuites)
      if (ContainsNoCase(suites, s.name)) suite |= s.bit;
  }
  std::u16string edition = ReadString(HKEY_LOCAL_MACHINE, kNtVersion, u"EditionID");
  if (ContainsNoCase(edition, u"Home") || ContainsNoCase(edition, u"Starter")) suite |= VER_SUITE_PERSONAL;
  // Workstations from XP on run one remote-desktop session.
  if (v.product_type == VER_NT_WORKSTATION && (v.major > 5 || (v.major == 5 && v.minor >= 1)))
    suite |= VER_SUITE_SINGLEUSERTS;
  // Replaces the default suite mask, so a server does not keep VER_SUITE_SINGLEUSERTS from the
  // initial value.
  v.suite = suite;
  return v;
}

// A locale id kept as hexadecimal text ("00000409", "0409").
DWORD HexValue(const std::u16string& text, DWORD fallback) {
  // Eight hexadecimal digits fill a DWORD exactly, so longer text is refused rather than
  // overflowing.
  if (text.empty() || text.size() > 8) return fallback;
  DWORD value = 0;
  for (char16_t c : text) {
    int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                : c >= u'a' && c <= u'f' ? c - u'a' + 10
                : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                         : -1;
    // One bad character rejects the whole text, unlike Number, which keeps the digits before it.
    if (digit < 0) return fallback;
    value = value * 16 + static_cast<DWORD>(digit);
  }
  // "00000409" gives 0x409. Zero is no usable locale and yields the fallback too.
  return value ? value : fallback;
}

LCID UserLocale() { return HexValue(ReadString(HKEY_CURRENT_USER, u"Control Panel\\International", u"Locale"), 0x409); }

LCID SystemLocale() {
  return HexValue(ReadString(HKEY_LOCAL_MACHINE, std::u16string(kControl) + u"\\Nls\\Language", u"Default"), 0x409);
}

// Any value other than the two tested, a missing one included, counts as AMD64.
WORD Architecture() {
  std::u16string arch = Upcase(ReadString(
      HKEY_LOCAL_MACHINE, std::u16string(kControl) + u"\\Session Manager\\Environment", u"PROCESSOR_ARCHITECTURE"));
  if (arch == u"X86") return PROCESSOR_ARCHITECTURE_INTEL;
  if (arch == u"IA64") return PROCESSOR_ARCHITECTURE_IA64;
  return PROCESSOR_ARCHITECTURE_AMD64;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Sizes are in characters, not bytes. For "abc" a buffer of 3 is too small: `size` becomes 4, room
// for the NUL, and the buffer is left untouched. On success `size` becomes 3, without the NUL. A
// null buffer asks for the size. Each caller passes its own `too_small` code because the Windows
// functions differ in it.
BOOL CopyName(const std::u16string& name, LPWSTR buffer, LPDWORD size, DWORD too_small) {
  if (!size) return Fail(ERROR_INVALID_PARAMETER);
  if (!buffer || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    return Fail(too_small);
  }
  std::memcpy(buffer, name.data(), name.size() * sizeof(WCHAR));
  buffer[name.size()] = 0;
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}

}  // namespace

extern "C" {

BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
  return CopyName(NetBiosName(), buffer, size, ERROR_BUFFER_OVERFLOW);
}

BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size) {
  std::u16string name;
  switch (format) {
    case ComputerNameNetBIOS:
    case ComputerNamePhysicalNetBIOS:
      name = NetBiosName();
      break;
    case ComputerNameDnsHostname:
    case ComputerNamePhysicalDnsHostname:
      name = DnsHostName();
      break;
    case ComputerNameDnsDomain:
    case ComputerNamePhysicalDnsDomain:
      name = DnsDomain();
      break;
    case ComputerNameDnsFullyQualified:
    case ComputerNamePhysicalDnsFullyQualified: {
      std::u16string domain = DnsDomain();
      // Host "pc" and domain "lan" give "pc.lan"; without a domain no trailing dot is left. An
      // empty domain asked for by itself is a success with length 0.
      name = DnsHostName() + (domain.empty() ? u"" : u"." + domain);
      break;
    }
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
  return CopyName(name, buffer, size, ERROR_MORE_DATA);
}

BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) {
  const std::u16string& name = win::CurrentUser().name;
  if (!CopyName(name, buffer, size, ERROR_INSUFFICIENT_BUFFER)) return FALSE;
  *size = static_cast<DWORD>(name.size() + 1);  // this one counts the NUL
  return TRUE;
}

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  if (!info) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD size = info->dwOSVersionInfoSize;
  // The caller's size field tells which structure it allocated, so it must match one of the two
  // exactly. Nothing has been written when this fails.
  if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  Version v = ReadVersion();
  info->dwMajorVersion = v.major;
  info->dwMinorVersion = v.minor;
  info->dwBuildNumber = v.build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  // The field holds 128 characters; copying at most 127 into the cleared array keeps a NUL at the
  // end.
  std::memcpy(info->szCSDVersion, v.csd.data(), std::min<std::size_t>(v.csd.size(), 127) * sizeof(WCHAR));
  // Only the larger structure has these fields; writing them to the smaller one would run past the
  // caller's memory.
  if (size == sizeof(OSVERSIONINFOEXW)) {
    auto* ex = reinterpret_cast<LPOSVERSIONINFOEXW>(info);
    ex->wServicePackMajor = v.sp_major;
    ex->wServicePackMinor = v.sp_minor;
    ex->wSuiteMask = v.suite;
    ex->wProductType = v.product_type;
    ex->wReserved = 0;
  }
  return TRUE;
}

DWORD GetVersion() {
  Version v = ReadVersion();
  // Major goes in the low byte, minor in the next and the build in the high word: 6.1 build 7601
  // gives 0x1DB10106.
  return (v.major & 0xFF) | ((v.minor & 0xFF) << 8) | ((v.build & 0xFFFF) << 16);
}

void GetNativeSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  std::memset(info, 0, sizeof *info);
  WORD arch = Architecture();
  info->u.s.wProcessorArchitecture = arch;
  long page = ::sysconf(_SC_PAGESIZE);
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  // Follows the configured architecture, so a prefix set to x86 reports the 2 GB limit of a 32-bit
  // user space.
  info->lpMaximumApplicationAddress =
      reinterpret_cast<LPVOID>(arch == PROCESSOR_ARCHITECTURE_INTEL ? 0x7FFEFFFFull : 0x7FFFFFFEFFFFull);
  DWORD processors = 0;
  std::u16string configured = ReadString(
      HKEY_LOCAL_MACHINE, std::u16string(kControl) + u"\\Session Manager\\Environment", u"NUMBER_OF_PROCESSORS");
  processors = Number(configured, 0);
  // Zero stands for a missing, unreadable or zero setting; the host's online processors are then
  // counted, with 1 as the last resort.
  if (processors == 0) {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    processors = online > 0 ? static_cast<DWORD>(online) : 1;
  }
  // The mask below has one bit for each processor and 64 bits in all.
  processors = std::min<DWORD>(processors, 64);
  info->dwNumberOfProcessors = processors;
  // Shifting a 64-bit value by 64 is undefined in C++, so a full mask is written separately. Four
  // processors give 0xF.
  info->dwActiveProcessorMask = processors >= 64 ? ~DWORD_PTR{0} : ((DWORD_PTR{1} << processors) - 1);
  info->dwProcessorType = arch == PROCESSOR_ARCHITECTURE_INTEL  ? PROCESSOR_INTEL_PENTIUM
                          : arch == PROCESSOR_ARCHITECTURE_IA64 ? PROCESSOR_INTEL_IA64
                                                                : PROCESSOR_AMD_X8664;
  info->dwAllocationGranularity = 65536;
  info->wProcessorLevel = 6;
  info->wProcessorRevision = 0;
}

// The two differ on Windows only for a 32-bit process on a 64-bit system, which IsWow64Process
// reports as never the case here.
void GetSystemInfo(LPSYSTEM_INFO info) { GetNativeSystemInfo(info); }

BOOL GetSystemPowerStatus(LPSYSTEM_POWER_STATUS status) {
  if (!status) return Fail(ERROR_INVALID_PARAMETER);
  const std::u16string key = std::u16string(kControl) + u"\\Power\\Status";
  auto byte_value = [&](const char16_t* name, DWORD fallback) {
    // Preset to the fallback because the result of ReadDword is ignored. Only the low byte of the
    // value is returned.
    DWORD value = fallback;
    ReadDword(HKEY_LOCAL_MACHINE, key, name, &value);
    return static_cast<BYTE>(value);
  };
  *status = SYSTEM_POWER_STATUS{};
  status->ACLineStatus = byte_value(u"ACLineStatus", AC_LINE_ONLINE);
  status->BatteryFlag = byte_value(u"BatteryFlag", 128);
  status->BatteryLifePercent = byte_value(u"BatteryLifePercent", 255);
  status->BatteryLifeTime = 0xFFFFFFFF;
  status->BatteryFullLifeTime = 0xFFFFFFFF;
  return TRUE;
}

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags) {
  // A flag set without ES_CONTINUOUS is a one-time reset of the idle timer
  // and leaves the lasting state as it was.
  thread_local EXECUTION_STATE lasting = ES_CONTINUOUS;
  // Saved before the change because callers use the returned flags to restore the state later. A
  // thread's first call returns ES_CONTINUOUS, and no thread sees another's flags.
  const EXECUTION_STATE previous = lasting;
  if (flags & ES_CONTINUOUS) lasting = flags;
  return previous;
}

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
  if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) return Fail(ERROR_INVALID_PARAMETER);
  struct sysinfo si;
  if (::sysinfo(&si) != 0) return Fail(ERROR_GEN_FAILURE);
  // sysinfo counts in units of mem_unit bytes; zero is treated as 1 so that the totals do not
  // collapse to nothing.
  const DWORDLONG unit = si.mem_unit ? si.mem_unit : 1;
  DWORDLONG total = static_cast<DWORDLONG>(si.totalram) * unit;
  DWORDLONG available = (static_cast<DWORDLONG>(si.freeram) + si.bufferram) * unit;
  // MemAvailable counts reclaimable cache too, as Windows' "available" does.
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  DWORDLONG kib = 0;
  std::string rest;
  // Reads a name and a number, then skips the rest of the line with its unit. If the file cannot
  // be opened or the entry is not found, the estimate from sysinfo stands.
  while (meminfo >> key >> kib) {
    std::getline(meminfo, rest);
    if (key == "MemAvailable:") {
      available = kib * 1024;
      break;
    }
  }
  // The two figures come from different sources; without this limit the unsigned subtraction for
  // the load could wrap around.
  available = std::min(available, total);
  DWORDLONG swap_total = static_cast<DWORDLONG>(si.totalswap) * unit;
  DWORDLONG swap_free = static_cast<DWORDLONG>(si.freeswap) * unit;
  // With 8 GB in total and 2 GB available the load is (8 - 2) * 100 / 8 = 75 percent, rounded
  // down.
  status->dwMemoryLoad = total ? static_cast<DWORD>((total - available) * 100 / total) : 0;
  status->ullTotalPhys = total;
  status->ullAvailPhys = available;
  status->ullTotalPageFile = total + swap_total;  // the commit limit
  status->ullAvailPageFile = available + swap_free;
  status->ullTotalVirtual = 0x7FFFFFFE0000ull;  // a 64-bit process's user space
  status->ullAvailVirtual = 0x7FFFFFFE0000ull - 0x10000000ull;
  status->ullAvailExtendedVirtual = 0;
  return TRUE;
}

BOOL IsWow64Process(HANDLE process, BOOL* wow64) {
  if (!process || !wow64) return Fail(ERROR_INVALID_PARAMETER);
  *wow64 = FALSE;  // every process of the machine is a 64-bit one
  return TRUE;
}

// A language id is the low 16 bits of a locale id; the sort order above them is dropped.
LANGID GetUserDefaultLangID() { return static_cast<LANGID>(UserLocale() & 0xFFFF); }
LCID GetUserDefaultLCID() { return UserLocale(); }
LANGID GetUserDefaultUILanguage() { return GetUserDefaultLangID(); }
LANGID GetSystemDefaultLangID() { return static_cast<LANGID>(SystemLocale() & 0xFFFF); }
LCID GetSystemDefaultLCID() { return SystemLocale(); }

LANGID GetSystemDefaultUILanguage() {
  std::u16string install =
      ReadString(HKEY_LOCAL_MACHINE, std::u16string(kControl) + u"\\Nls\\Language", u"InstallLanguage");
  // Falls back in two steps: InstallLanguage, then the system's default language, then 0x409
  // inside SystemLocale.
  return static_cast<LANGID>(HexValue(install, SystemLocale()) & 0xFFFF);
}
}
