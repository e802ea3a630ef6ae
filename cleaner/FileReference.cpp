// The file reference test.
#include "cleaner/FileReference.h"

#include <optional>
#include <unordered_map>
#include <vector>

#include "cleaner/ScanUtilities.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/sysinfo.h"

struct CFileReferencePass::CMemo {
  std::optional<bool> xp64;
  std::unordered_map<std::u16string, DWORD> cut_paths;
};

namespace {

constexpr DWORD kValid = 0;
constexpr DWORD kInvalidPath = 2;
constexpr DWORD kInvalidReference = 3;

// What the pass of this thread (if any) has learnt so far.
thread_local CFileReferencePass::CMemo* t_pass = nullptr;

// Past this many cut paths the pass forgets them and starts again, so that
// a machine of many distinct folders does not grow the memo without end.
constexpr std::size_t kMaxRememberedCutPaths = 65536;

// The system's version, asked at most once per judged value (or per pass):
// a missing path costs several attribute queries, and each would otherwise
// ask again.
class CVersionOnce {
 public:
  bool IsWindowsXp64() {
    std::optional<bool>& known = t_pass ? t_pass->xp64 : m_xp64;
    if (!known) known = ::IsWindowsXp64();
    return *known;
  }

 private:
  std::optional<bool> m_xp64;
};

DWORD CheckFilePathOnce(const std::u16string& path, CVersionOnce& version);

DWORD CheckPathWithExtensionsOnce(const std::u16string& path, CVersionOnce& version) {
  if (CheckFilePathOnce(path, version) == kValid) return kValid;
  if (path.find(u'.') != std::u16string::npos) return kInvalidPath;
  if (CheckFilePathOnce(path + u".exe", version) == kValid) return kValid;
  if (CheckFilePathOnce(path + u".dll", version) == kValid) return kValid;
  return kInvalidPath;
}

DWORD CheckFilePathOnce(const std::u16string& path, CVersionOnce& version) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? kInvalidPath : kValid;
  if (IsUnknownDrive(path)) return kValid;
  if (!version.IsWindowsXp64()) return kInvalidPath;
  // 64-bit XP keeps 32-bit programs registered under the native Program
  // Files folder in the 32-bit one.
  const std::u16string program_files = GetProgramFilesFolder();
  if (path.size() > program_files.size() &&
      SameName(std::u16string_view(path).substr(0, program_files.size()), program_files)) {
    const std::u16string moved = GetProgramFilesX86Folder() + path.substr(program_files.size());
    if (GetFileAttributesW(moved.c_str()) != INVALID_FILE_ATTRIBUTES) return kValid;
  }
  return kInvalidPath;
}

bool IsCutCharacter(char16_t c) { return c == u' ' || c == u',' || c == u'\\'; }

bool HasNoDot(const std::u16string& text) { return text.find(u'.') == std::u16string::npos; }

// A name without a drive: as it is, or without a dot with ".exe" or ".dll".
bool KnownName(const FileNameSet& names, const std::u16string& name) {
  if (FindFileName(names, name)) return true;
  return HasNoDot(name) && (FindFileName(names, name + u".exe") || FindFileName(names, name + u".dll"));
}

// A path cut from a value, answered from the pass's memo when it has it.
DWORD CheckCutPath(const std::u16string& path, CVersionOnce& version) {
  if (!t_pass) return CheckPathWithExtensionsOnce(path, version);
  const auto known = t_pass->cut_paths.find(path);
  if (known != t_pass->cut_paths.end()) return known->second;
  const DWORD result = CheckPathWithExtensionsOnce(path, version);
  if (t_pass->cut_paths.size() >= kMaxRememberedCutPaths) t_pass->cut_paths.clear();
  t_pass->cut_paths.emplace(path, result);
  return result;
}

DWORD JudgeDrivePath(const std::u16string& t) {
  CVersionOnce version;
  if (CheckPathWithExtensionsOnce(t, version) == kValid) return kValid;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (IsCutCharacter(t[i]) && CheckCutPath(t.substr(0, i), version) == kValid) return kValid;
  return kInvalidReference;
}

DWORD JudgeName(const std::u16string& t, const FileNameSet& names) {
  if (KnownName(names, t)) return kValid;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (IsCutCharacter(t[i]) && KnownName(names, t.substr(0, i))) return kValid;
  return kInvalidReference;
}

bool StartsWith(const std::u16string& text, std::u16string_view start) {
  return text.compare(0, start.size(), start) == 0;
}

}  // namespace

DWORD IsInvalidFileReference(const std::u16string& text, const FileNameSet& names) {
  if (text.empty()) return kValid;
  if (StartsWith(text, u"%1") || StartsWith(text, u"\"%1")) return kValid;
  std::u16string t = TrimSpaces(ExpandEnvironment(text));
  if (IsUncPath(t)) return kValid;
  if (!t.empty() && t[0] == u'"') {
    const std::size_t close = t.find(u'"', 1);
    if (close == std::u16string::npos) return kInvalidReference;
    t = t.substr(1, close - 1);
  }
  if (t.size() >= 2 && t[1] == u':') return JudgeDrivePath(t);
  return JudgeName(t, names);
}

DWORD CheckPathWithExtensions(const std::u16string& path) {
  CVersionOnce version;
  return CheckPathWithExtensionsOnce(path, version);
}

DWORD CheckFilePath(const std::u16string& path) {
  CVersionOnce version;
  return CheckFilePathOnce(path, version);
}

CFileReferencePass::CFileReferencePass() : m_memo(std::make_unique<CMemo>()), m_previous(t_pass) {
  t_pass = m_memo.get();
}

CFileReferencePass::~CFileReferencePass() { t_pass = m_previous; }

bool IsUnknownDrive(const std::u16string& path) {
  if (path.size() < 2 || path[0] == u'\\' || path[1] != u':') return false;
  const std::u16string drive = path.substr(0, 2);
  const UINT type = GetDriveTypeW(drive.c_str());
  return type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR;
}

bool IsWindowsXp64() {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version))) return false;
  return version.dwMajorVersion == 5 && version.dwMinorVersion == 2 && version.wProductType == VER_NT_WORKSTATION;
}

std::u16string ExpandEnvironment(const std::u16string& text) {
  const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (needed == 0) return text;
  std::vector<WCHAR> buffer;
  try {
    buffer.assign(needed, 0);
  } catch (const std::bad_alloc&) {
    return text;
  }
  if (ExpandEnvironmentStringsW(text.c_str(), buffer.data(), needed) == 0) return text;
  buffer.back() = 0;
  return buffer.data();
}

bool FindFileName(const FileNameSet& names, const std::u16string& name) { return names.contains(name); }
