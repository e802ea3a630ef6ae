// The scanners' shared helpers.
#include "cleaner/ScanUtilities.h"

#include <algorithm>
#include <vector>

#include "cleaner/RegistryAccess.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/security.h"
#include "win/shell.h"

namespace {

// Compares and splits registry names, lists the loaded user hives, finds folders and accounts, and
// turns judged actions into issues. The name order, the equality test and the hive filter fold
// letters through the one function below, so a set ordered by NameLess and a call to SameName
// agree on which names are equal. The machine, user and map emitters append to the caller's list
// and never clear it.
constexpr char16_t FoldAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Room for the name and for the domain in AccountOfSid, terminator included; a longer one makes
// the look-up fail and the account come back empty.
constexpr DWORD kAccountNameUnits = 260;

std::u16string ShellFolder(int csidl) {
  // The shell call takes no buffer size and expects room for MAX_PATH units.
  std::vector<WCHAR> path(MAX_PATH + 1, 0);
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, 0, path.data()))) return {};
  return path.data();
}

}  // namespace

bool NameLess::operator()(std::u16string_view a, std::u16string_view b) const {
  // Folding goes to lower case, so "_" (0x5F) sorts before every letter, "A" included. When the
  // common part is equal the shorter name comes first: "Run" before "RunMRU".
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = FoldAsciiLetter(a[i]), y = FoldAsciiLetter(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAsciiLetter(a[i]) != FoldAsciiLetter(b[i])) return false;
  return true;
}

void SplitText(const std::u16string& text, const std::u16string& delimiters, std::vector<std::u16string>& list) {
  SplitToList(text, delimiters, list);
}

bool IsClassesHiveName(const std::u16string& name, std::u16string& sid) {
  sid.clear();
  std::vector<std::u16string> pieces;
  SplitText(name, u"_", pieces);
  // "S-1-5-18_Classes" splits into "S-1-5-18" and "Classes" and passes; a plain "S-1-5-18" is one
  // piece and fails, leaving `sid` empty.
  if (pieces.size() != 2 || !SameName(pieces[1], u"Classes")) return false;
  sid = pieces[0];
  return true;
}

DWORD ListUserHives(std::vector<std::u16string>& hives) {
  hives.clear();
  RegKeyHolder users;
  if (LSTATUS status = users.Open(HKEY_USERS, u"", KEY_READ); status != ERROR_SUCCESS) return status;
  std::vector<std::u16string> names;
  EnumSubKeyNames(users.Address(), names);
  // Only scratch space for the test below; its content is not used.
  std::u16string sid;
  for (std::u16string& name : names)
    if (!SameName(name, u".DEFAULT") && !IsClassesHiveName(name, sid)) hives.push_back(std::move(name));
  return ERROR_SUCCESS;
}

bool IsUncPath(std::u16string_view text) { return text.size() >= 2 && text[0] == u'\\' && text[1] == u'\\'; }

std::u16string TrimSpaces(std::u16string_view text) {
  const std::size_t first = text.find_first_not_of(u' ');
  // Text of spaces alone ends here, so the search from the back always finds something. For "  a b
  // " first is 2 and last is 4, which keeps the 3 units "a b".
  if (first == std::u16string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(u' ');
  return std::u16string(text.substr(first, last - first + 1));
}

std::u16string GetProgramFilesFolder() { return ShellFolder(CSIDL_PROGRAM_FILES); }
std::u16string GetProgramFilesX86Folder() { return ShellFolder(CSIDL_PROGRAM_FILESX86); }

DWORD GetFolderState(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
}

// The 38 units include both braces, which leaves 36 inside.
bool IsGuidText(std::u16string_view text) { return text.size() == 38 && text.front() == u'{' && text.back() == u'}'; }

bool IsExtensionName(std::u16string_view text) {
  // The search starts behind the leading dot: ".txt" passes, ".tar.gz" fails at its second dot.
  return text.size() >= 2 && text[0] == u'.' && text.find(u'.', 1) == std::u16string_view::npos;
}

void EmitMachineIssue(const std::u16string& key_path, const IssueActions& actions, RegistryIssueList& list) {
  if (actions.flags == 0) return;
  list.push_back(RegistryIssue{kRootLocalMachine, key_path, u"", actions});
}

std::u16string AccountOfSid(const std::u16string& sid) {
  PSID binary = nullptr;
  if (!ConvertStringSidToSidW(sid.c_str(), &binary)) return {};
  std::vector<WCHAR> name(kAccountNameUnits, 0), domain(kAccountNameUnits, 0);
  // In: the buffers' capacity in units. The look-up overwrites both.
  DWORD name_size = kAccountNameUnits, domain_size = kAccountNameUnits;
  SID_NAME_USE use = SidTypeUnknown;
  const BOOL found = LookupAccountSidW(nullptr, binary, name.data(), &name_size, domain.data(), &domain_size, &use);
  // The converted SID is owned here and released before the result is tested, so both ways out
  // free it.
  LocalFree(binary);
  if (!found) return {};
  return std::u16string(domain.data()) + u'\\' + name.data();
}

void EmitUserIssue(const std::u16string& sid, const std::u16string& path_in_hive, const IssueActions& actions,
                   RegistryIssueList& list) {
  // Tested before the issue is built, so no account is looked up for a key without advice.
  if (actions.flags == 0) return;
  list.push_back(RegistryIssue{kRootUsers, sid + u'\\' + path_in_hive, AccountOfSid(sid), actions});
}

void EmitMapIssues(const std::u16string& prefix, const NameMap<IssueActions>& map, RegistryIssueList& list) {
  for (const auto& [name, actions] : map)
    EmitMachineIssue(prefix.empty() ? name : prefix + u'\\' + name, actions, list);
}
