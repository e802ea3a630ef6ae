// The drive records and the questions the pages ask of the drive model
// (ModelDefrager.h).
#include "gui/core/ModelDefrager.h"

#include <algorithm>

namespace {

// Answers the pages' questions by looking volumes up in the drive records; a volume without a
// record is no error but counts as idle, not NTFS and nameless. Analysing and defragmenting both
// make a drive busy.
bool IsBusyActivity(int activity) { return activity == ActivityAnalyzing || activity == ActivityDefragmenting; }

}  // namespace

bool CModelDefrager::IsAnyDriveBusy() const {
  return std::any_of(drives.begin(), drives.end(),
                     [](const auto& drive) { return IsBusyActivity(drive.second.activity); });
}

bool CModelDefrager::IsDriveBusy(const std::u16string& volume) const {
  const auto found = drives.find(volume);
  return found != drives.end() && IsBusyActivity(found->second.activity);
}

// A selected volume that has no record counts as idle, and an empty selection gives false.
bool CModelDefrager::IsAnySelectedDriveBusy() const {
  return std::any_of(selectedDrives.begin(), selectedDrives.end(),
                     [this](const std::u16string& volume) { return IsDriveBusy(volume); });
}

bool CModelDefrager::IsCurrentDriveBusy() const { return currentDrive && IsDriveBusy(*currentDrive); }

// The comparison is case-sensitive, so "ntfs" would not match.
bool CModelDefrager::IsNtfs(const std::u16string& volume) const {
  const auto found = drives.find(volume);
  return found != drives.end() && found->second.EngineFileSystem == QLatin1String("NTFS");
}

// Returns 0 when found; on 1 *name keeps its old value. The pointer is not checked, so it must not
// be null.
int CModelDefrager::DriveNameOf(const std::u16string& volume, std::u16string* name) const {
  const auto found = drives.find(volume);
  if (found == drives.end()) return 1;
  *name = found->second.Name;
  return 0;
}

std::u16string CModelDefrager::CurrentDriveName() const {
  if (!currentDrive) return {};
  const auto found = drives.find(*currentDrive);
  return found == drives.end() ? std::u16string() : found->second.Name;
}

std::u16string CModelDefrager::FindDriveDisplayName(const std::u16string& volume) const {
  const DriveEntry* drive = FindDrive(volume);
  return drive ? drive->Name : std::u16string();
}

// The result points at the record inside drives, not at a copy, so it must not outlive that
// record.
const DriveEntry* CModelDefrager::FindDrive(const std::u16string& volume) const {
  const auto found = drives.find(volume);
  return found == drives.end() ? nullptr : &found->second;
}
