/*
 * Builds the path of the config.ini beside the running program and runs a caller's import at most
 * once per completion value. The switch and the completion mark both live in the product key, and
 * the mark is written only after the import has returned.
 */
#include "common/policy/ConfigIniOnce.h"

#include "common/policy/PolicyValues.h"
#include "common/settings/ProductKey.h"
#include "win/fs.h"
#include "win/module.h"
#include "win/strings.h"
#include "win/uniquehandle.h"

namespace {

constexpr char16_t kUseConfigIni[] = u"UseConfigIni";
constexpr std::size_t kModulePathUnits = 512;

}  // namespace

std::u16string ProgramConfigIniPath() {
  WCHAR path[kModulePathUnits] = {};
  GetModuleFileNameW(nullptr, path, kModulePathUnits);
  WCHAR drive[_MAX_DRIVE] = {}, folder[_MAX_DIR] = {};
  _wsplitpath_s(path, drive, _MAX_DRIVE, folder, _MAX_DIR, nullptr, 0, nullptr, 0);
  std::u16string text = std::u16string(drive) + folder;
  // Adds the separator only when the split folder does not already end in one.
  if (text.empty() || text.back() != u'\\') text += u'\\';
  return text + u"config.ini";
}

HRESULT RunConfigIniImportOnce(const char16_t* completed_value, const std::function<void()>& import) {
  win::UniqueKey key;
  // Write access is asked for here, so a caller without the right to set the mark fails before the
  // import runs instead of repeating it at each start.
  if (LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE))
    return HRESULT_FROM_WIN32(status);
  DWORD use = 0, completed = 0;
  // An absent switch counts as off; the import needs a nonzero value here and a zero or absent
  // completion value below.
  if (!ReadPolicyDword(key.Get(), kUseConfigIni, use) || use == 0) return S_OK;
  if (ReadPolicyDword(key.Get(), completed_value, completed) && completed != 0) return S_OK;
  import();
  const DWORD done = 1;
  if (LSTATUS status =
          RegSetValueExW(key.Get(), completed_value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&done), sizeof done))
    return HRESULT_FROM_WIN32(status);
  return S_OK;
}
