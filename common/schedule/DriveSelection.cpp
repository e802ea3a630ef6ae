// The drive list of a schedule task (see DriveSelection.h).
#include "DriveSelection.h"

#include "FormFields.h"
#include "win/strings.h"

HRESULT DriveSelection::Parse(const std::u16string& text) {
  if (_wcsicmp(text.c_str(), u"ALLDRIVES") == 0) {
    kind = kAllDrives;
    drives.clear();
    return S_OK;
  }
  std::vector<std::u16string> names = SplitText(text, u";,");
  if (names.empty()) return E_INVALIDARG;
  kind = kListedDrives;
  drives = std::move(names);
  return S_OK;
}

HRESULT DriveSelection::ToString(std::u16string& text) const {
  text.clear();
  if (kind == kAllDrives) {
    text = u"ALLDRIVES";
    return S_OK;
  }
  for (std::size_t i = 0; i < drives.size(); ++i) {
    if (i) text.push_back(u';');
    text += drives[i];
  }
  return S_OK;
}

bool DriveSelection::Contains(const std::u16string& volume) const {
  if (kind == kAllDrives) return true;
  // The same match the runs use to find a selected drive ("f:" takes in
  // "F:\"), so a volume counts for the next runs exactly when a run would
  // work on it.
  for (const std::u16string& drive : drives)
    if (DriveNamesMatch(drive, volume)) return true;
  return false;
}

bool DriveNamesMatch(const std::u16string& a, const std::u16string& b) {
  if (a.empty() || b.empty()) return false;
  const bool short_a = a.size() <= 3, short_b = b.size() <= 3;
  if (short_a && short_b) return _wcsnicmp(a.c_str(), b.c_str(), 1) == 0;
  if (short_a != short_b) return false;
  return _wcsicmp(a.c_str(), b.c_str()) == 0;
}
