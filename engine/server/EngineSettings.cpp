// The engine's global settings and their registry values (see
// EngineSettings.h).
#include "engine/server/EngineSettings.h"

#include <array>

#include "common/settings/RegistryStream.h"
#include "engine/base/SystemEdition.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/uniquehandle.h"

namespace {

// Keeps the engine's global settings in memory and moves them to and from registry values under
// the product key. Construction fills in the defaults, LoadSettings lays the readable values over
// them, and setters change only the members until SaveSettings writes them out. The file groups
// are six name and mask pairs stored as numbered values. Instance methods that touch the members
// run under the recursive lock, while the static file-group functions take no lock and work on
// what they are passed.
constexpr std::uint64_t kBytesPerMegabyte = 1048576;

// Nine is the length of the longest lists, Text and Program. Shorter lists leave null pointers at
// the end, which GetDefaultMaskList skips.
struct DefaultGroup {
  const char* name;  // English source word, translated in "Nq2Engine"
  std::array<const char16_t*, 9> extensions;
};
// The position is the group's index everywhere, from 0 for Text to 5 for Temporary. Reordering the
// entries would make the defaults disagree with the numbered values already stored in the
// registry.
const DefaultGroup kDefaultGroups[kFileGroupCount] = {
    {"Text", {u".txt", u".doc", u".docx", u".rtf", u".pdf", u".htm", u".html", u".wpd", u".wri"}},
    {"Graphic", {u".bmp", u".jpg", u".gif", u".tif", u".jpeg", u".png"}},
    {"Program", {u".exe", u".dll", u".ocx", u".sys", u".vbs", u".js", u".wsf", u".wsc", u".com"}},
    {"Video", {u".avi", u".mpg", u".mov", u".mp4", u".mpeg", u".wmv", u".flv", u".swf"}},
    {"Music", {u".mp3", u".wav", u".midi", u".aac", u".ogg", u".wma"}},
    {"Temporary", {u".tmp"}},
};

// Checking against the constant is enough to subscript m_fileGroups: the list has six entries
// after construction, and ReadFileGroups only ever replaces it with another six.
bool ValidIndex(long index) { return index >= 0 && index < static_cast<long>(kFileGroupCount); }

// Appends a single digit, so index 3 gives "FileGroupName3". The scheme holds for indexes 0 to 9
// only.
std::u16string ValueName(const char16_t* word, std::size_t index) {
  return std::u16string(word) + static_cast<char16_t>(u'0' + index);
}

// A REG_DWORD of four bytes; anything else counts as absent.
bool ReadDword(HKEY key, const char16_t* name, DWORD& value) {
  return win::registry::ReadDword(key, name, value) == ERROR_SUCCESS;
}

LSTATUS WriteDword(HKEY key, const char16_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// The size is in bytes and counts the terminating null: ".tmp" is written as (4 + 1) * 2 = 10
// bytes.
LSTATUS WriteString(HKEY key, const std::u16string& name, const std::u16string& text) {
  return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

// Windows' own automatic boot-file layout stays on only while the engine
// leaves the layout to the system; failures are not the save's concern.
void WriteEnableAutoLayout(DWORD layout_mode) {
  win::UniqueKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kOptimalLayoutKey, KEY_WRITE) != ERROR_SUCCESS) return;
  // Only mode 2 writes 1; the default mode, 3, writes 0.
  WriteDword(key.Get(), u"EnableAutoLayout", layout_mode == 2 ? 1 : 0);
}

}  // namespace

// The translation base is constructed before the body runs, so ResetToDefaults can already
// translate the group names.
CEngineSettings::CEngineSettings() : CTranslatable("Nq2Engine") { ResetToDefaults(); }

std::vector<std::u16string> CEngineSettings::GetDefaultMaskList(long index) {
  std::vector<std::u16string> list;
  if (!ValidIndex(index)) return list;
  for (const char16_t* extension : kDefaultGroups[index].extensions)
    if (extension) list.emplace_back(extension);
  return list;
}

void CEngineSettings::ResetToDefaults() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  ResetToDefaultsLocked();
}

// The caller must hold m_lock, because the group list is emptied and rebuilt in place.
void CEngineSettings::ResetToDefaultsLocked() {
  m_enableDebug = 0;
  m_kvManageLayoutIni = 3;
  m_processPriority = 32;
  m_ioThrottling = 1;
  m_allowExternalHardDrives = 1;
  m_allowFlashDrives = 1;
  m_vssMode = 1;
  // In bytes: 75 * 1048576, which SaveSettings stores as 75.
  m_vssThreshold = 78643200;
  m_fileGroups.clear();
  for (std::size_t i = 0; i < kFileGroupCount; ++i) {
    std::u16string mask;
    for (const std::u16string& extension : GetDefaultMaskList(static_cast<long>(i))) {
      // The separator goes only between extensions: Video starts ".avi;.mpg;.mov", and Temporary
      // is just ".tmp".
      if (!mask.empty()) mask += u';';
      mask += extension;
    }
    // The name is translated now and kept as text, so a later save stores the translated word and
    // not the English one.
    m_fileGroups.push_back({Translate(kDefaultGroups[i].name), mask});
  }
}

LSTATUS CEngineSettings::ReadFileGroups(HKEY key, std::vector<FileGroup>& groups) {
  // Reading goes into a separate list, so that an early return leaves the caller's groups as they
  // were.
  std::vector<FileGroup> read(kFileGroupCount);
  for (std::size_t i = 0; i < kFileGroupCount; ++i) {
    if (LSTATUS status = win::registry::ReadString(key, ValueName(u"FileGroupName", i).c_str(), read[i].name))
      return status;
    if (LSTATUS status = win::registry::ReadString(key, ValueName(u"FileGroupMask", i).c_str(), read[i].mask))
      return status;
  }
  groups = std::move(read);
  return ERROR_SUCCESS;
}

LSTATUS CEngineSettings::WriteFileGroups(HKEY key, const std::vector<FileGroup>& groups) {
  // This is an HRESULT and not a Win32 code. HRESULT_FROM_WIN32 passes negative values through
  // unchanged, so SaveSettings still returns E_INVALIDARG.
  if (groups.size() != kFileGroupCount) return E_INVALIDARG;
  for (std::size_t i = 0; i < kFileGroupCount; ++i) {
    // The values are written one by one: a failure at group 3 leaves groups 0 to 2 already stored.
    if (LSTATUS status = WriteString(key, ValueName(u"FileGroupName", i), groups[i].name)) return status;
    if (LSTATUS status = WriteString(key, ValueName(u"FileGroupMask", i), groups[i].mask)) return status;
  }
  return ERROR_SUCCESS;
}

HRESULT CEngineSettings::LoadSettings() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  win::UniqueKey key;
  if (LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ)) return HRESULT_FROM_WIN32(status);
  DWORD value = 0;
  // On/off settings are reduced to 0 or 1, so a stored 5 loads as 1. The layout mode, the priority
  // and the VSS mode are taken as stored.
  if (ReadDword(key.Get(), u"EnableDebug", value)) m_enableDebug = value ? 1 : 0;
  if (ReadDword(key.Get(), u"KvManageLayoutIni", value)) m_kvManageLayoutIni = value;
  if (ReadDword(key.Get(), u"ProcessPriority", value)) m_processPriority = value;
  if (ReadDword(key.Get(), u"IoThrottling", value)) m_ioThrottling = value ? 1 : 0;
  // The status is dropped on purpose of the load's rule: if one group value is missing, all six
  // current groups stay and loading goes on.
  ReadFileGroups(key.Get(), m_fileGroups);
  if (ReadDword(key.Get(), u"AllowExternalHardDrives", value)) m_allowExternalHardDrives = value ? 1 : 0;
  if (ReadDword(key.Get(), u"AllowFlashDrives", value)) m_allowFlashDrives = value ? 1 : 0;
  if (ReadDword(key.Get(), u"VSSMode", value)) m_vssMode = value;
  // The value is widened before the multiplication; 4096 megabytes is already 2^32 bytes and would
  // wrap to 0 in 32 bits.
  if (ReadDword(key.Get(), u"VSSThreshold", value)) m_vssThreshold = std::uint64_t{value} * kBytesPerMegabyte;
  return S_OK;
}

HRESULT CEngineSettings::SaveSettings() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  {
    // The key's scope ends before the layout key is opened below.
    win::UniqueKey key;
    if (LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_WRITE)) return HRESULT_FROM_WIN32(status);
    const struct {
      const char16_t* name;
      DWORD value;
    } before_groups[] = {{u"EnableDebug", m_enableDebug},
                         {u"KvManageLayoutIni", m_kvManageLayoutIni},
                         {u"ProcessPriority", m_processPriority},
                         {u"IoThrottling", m_ioThrottling}};
    // Writing stops at the first failure, so the values after it in this order keep what the
    // registry held before.
    for (const auto& item : before_groups)
      if (LSTATUS status = WriteDword(key.Get(), item.name, item.value)) return HRESULT_FROM_WIN32(status);
    if (LSTATUS status = WriteFileGroups(key.Get(), m_fileGroups)) return HRESULT_FROM_WIN32(status);
    // The threshold is either the default or a loaded number of megabytes times 1048576, so the
    // division is exact and the result fits a DWORD.
    const DWORD threshold_megabytes = static_cast<DWORD>(m_vssThreshold / kBytesPerMegabyte);
    const struct {
      const char16_t* name;
      DWORD value;
    } after_groups[] = {{u"AllowExternalHardDrives", m_allowExternalHardDrives},
                        {u"AllowFlashDrives", m_allowFlashDrives},
                        {u"VSSMode", m_vssMode},
                        {u"VSSThreshold", threshold_megabytes}};
    for (const auto& item : after_groups)
      if (LSTATUS status = WriteDword(key.Get(), item.name, item.value)) return HRESULT_FROM_WIN32(status);
  }
  // Reached only when every product value has been written; a failed save leaves Windows' own
  // switch alone.
  if (IsWorkstationEdition() && !IsWindows2000()) WriteEnableAutoLayout(m_kvManageLayoutIni);
  return S_OK;
}

// The lock covers this one read. Two getter calls in a row can straddle another thread's change or
// load.
DWORD CEngineSettings::GetEnableDebug() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_enableDebug;
}
void CEngineSettings::SetEnableDebug(DWORD value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_enableDebug = value;
}
DWORD CEngineSettings::GetKvManageLayoutIni() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_kvManageLayoutIni;
}
void CEngineSettings::SetKvManageLayoutIni(DWORD value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_kvManageLayoutIni = (value != 0 && IsRestrictedSystem()) ? 3 : value;
}
DWORD CEngineSettings::GetProcessPriority() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_processPriority;
}
void CEngineSettings::SetProcessPriority(DWORD value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_processPriority = value;
}
DWORD CEngineSettings::GetIoThrottling() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_ioThrottling;
}
void CEngineSettings::SetIoThrottling(DWORD value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // Stored as given: a 2 is saved as 2, and the next load turns it into 1.
  m_ioThrottling = value;
}
std::u16string CEngineSettings::GetFileGroupName(long index) const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // The copy is made while the lock is held, so it stays valid when the list is replaced later.
  return ValidIndex(index) ? m_fileGroups[index].name : std::u16string();
}
std::u16string CEngineSettings::GetFileGroupMask(long index) const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return ValidIndex(index) ? m_fileGroups[index].mask : std::u16string();
}
void CEngineSettings::SetFileGroupName(long index, const std::u16string& name) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (ValidIndex(index)) m_fileGroups[index].name = name;
}
void CEngineSettings::SetFileGroupMask(long index, const std::u16string& mask) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (ValidIndex(index)) m_fileGroups[index].mask = mask;
}
DWORD CEngineSettings::GetAllowExternalHardDrives() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_allowExternalHardDrives;
}
void CEngineSettings::SetAllowExternalHardDrives(DWORD value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_allowExternalHardDrives = value;
}
DWORD CEngineSettings::GetAllowFlashDrives() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_allowFlashDrives;
}
void CEngineSettings::SetAllowFlashDrives(DWORD value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_allowFlashDrives = value;
}
DWORD CEngineSettings::GetVSSMode() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // The override applies to the answer only. m_vssMode keeps its value, and that is what
  // SaveSettings writes.
  return IsWindows2000() ? 2 : m_vssMode;
}
void CEngineSettings::SetVSSMode(DWORD value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_vssMode = value;
}
// In bytes, whereas the registry value is in megabytes.
std::uint64_t CEngineSettings::GetVSSThreshold() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_vssThreshold;
}
