/*
 * Looks up drives through the engine's manager. GetVolumeGuidList turns the manager's one joined
 * string into a list, which FindDriveByRoot walks, asking each drive for its name until one
 * matches. GetDriveDisplayName reads the same name from a drive the caller already holds. No state
 * is kept here, so each lookup asks the manager anew.
 */
#include "engine/base/DriveLookup.h"

#include "common/text/StringSplit.h"
#include "win/atl.h"
#include "win/strings.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

HRESULT GetVolumeGuidList(IDriveManager* manager, std::vector<std::u16string>& list) {
  CComBSTR guids;
  HRESULT hr = manager->get_VolumeGuids(&guids);
  if (FAILED(hr)) return hr;
  list.clear();
  StringSplit(guids.str(), list, u"|");
  return S_OK;
}

HRESULT FindDriveByRoot(IDriveManager* manager, const std::u16string& root, IDrive** drive) {
  if (!drive) return E_POINTER;
  *drive = nullptr;
  std::u16string wanted = root;
  if (wanted.size() == 1)
    wanted += u":\\";
  else if (wanted.size() == 2 && wanted[1] == u':')
    wanted += u"\\";
  std::vector<std::u16string> volumes;
  HRESULT hr = GetVolumeGuidList(manager, volumes);
  if (FAILED(hr)) return hr;
  for (const std::u16string& volume : volumes) {
    CComPtr<IDrive> candidate;
    CComBSTR name;
    // A volume that cannot be opened or named is passed over, so it does not hide a later match.
    if (FAILED(manager->GetDrive(CComBSTR(volume), &candidate)) || !candidate ||
        FAILED(candidate->get_KvVolumeName(&name)))
      continue;
    // On a match Detach gives up the smart pointer's reference, so the caller owns it and must
    // release it.
    if (_wcsicmp(name.str().c_str(), wanted.c_str()) == 0) {
      *drive = candidate.Detach();
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

HRESULT GetDriveDisplayName(IDrive* drive, std::u16string& name) {
  name.clear();
  if (!drive) return E_POINTER;
  CComBSTR text;
  HRESULT hr = drive->get_KvVolumeName(&text);
  if (SUCCEEDED(hr)) name = text.str();
  return hr;
}
