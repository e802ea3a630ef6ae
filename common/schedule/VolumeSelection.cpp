// The drive list of a schedule task (see VolumeSelection.h).
#include "common/schedule/VolumeSelection.h"

#include "common/schedule/FormFields.h"
#include "win/strings.h"

HRESULT CVolumeSelection::Parse(const std::u16string& text) {
  if (_wcsicmp(text.c_str(), u"ALLDRIVES") == 0) {
    mode = kAllDrives;
    names.clear();
    return S_OK;
  }
  std::vector<std::u16string> pieces = SplitText(text, u";,");
  if (pieces.empty()) return E_INVALIDARG;
  mode = kListedDrives;
  names = std::move(pieces);
  return S_OK;
}

HRESULT CVolumeSelection::ToText(std::u16string& text) const {
  text.clear();
  if (mode == kAllDrives) {
    text = u"ALLDRIVES";
    return S_OK;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) text.push_back(u';');
    text += names[i];
  }
  return S_OK;
}

bool CVolumeSelection::Contains(const std::u16string& volume) const {
  if (mode == kAllDrives) return true;
  // The same match the runs use to find a selected drive ("f:" takes in
  // "F:\"), so a volume counts for the next runs exactly when a run would
  // work on it.
  for (const std::u16string& drive : names)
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
