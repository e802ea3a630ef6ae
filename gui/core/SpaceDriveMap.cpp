/*
 * Turns the drive letters Windows reports into size and free-space records, and keeps a caller's
 * map and selection in step with them. RefreshSpaceDrives leads the work: it filters the letters
 * through the caller's predicate, drops the roots that have gone and reads the rest through
 * ReadSpaceDrive. Map keys and selection entries are the same root strings, such as "E:\", so they
 * are matched by plain comparison. Nothing is remembered here between calls.
 */
#include "gui/core/SpaceDriveMap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/drives/DriveKinds.h"
#include "win/fs.h"
#include "win/strings.h"

namespace {

std::u16string RootOf(char16_t letter) { return std::u16string{letter, u':', u'\\'}; }

constexpr double kBytesPerMB = 1048576.0;

}  // namespace

bool ReadSpaceDrive(char16_t letter, FreeSpaceDrive* drive) {
  const std::u16string root = RootOf(letter);
  const UINT type = GetDriveTypeW(root.c_str());
  if (type != DRIVE_REMOVABLE && type != DRIVE_FIXED) return false;
  if (IsFloppyDrive(letter)) return false;
  DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, total_clusters = 0;
  // This fails for a removable drive with no medium in it, so an empty card reader gives no
  // record.
  if (!GetDiskFreeSpaceW(root.c_str(), &sectors_per_cluster, &bytes_per_sector, &free_clusters, &total_clusters))
    return false;
  WCHAR label[MAX_PATH] = {};
  WCHAR file_system[MAX_PATH] = {};
  if (!GetVolumeInformationW(root.c_str(), label, MAX_PATH, nullptr, nullptr, nullptr, file_system, MAX_PATH))
    return false;
  // Widened to double before multiplying, since a byte count soon outgrows 32 bits: 8 sectors of
  // 512 bytes make a 4096-byte cluster, and 26,214,400 of those are 107,374,182,400 bytes, or
  // 102,400 MB.
  const double cluster = static_cast<double>(sectors_per_cluster) * static_cast<double>(bytes_per_sector);
  const double capacity = cluster * static_cast<double>(total_clusters);
  const double free = cluster * static_cast<double>(free_clusters);
  FreeSpaceDrive entry;
  entry.Name = root;
  entry.VolumeFileSystem = QString::fromStdU16String(file_system);
  entry.SizeMB = static_cast<double>(static_cast<std::int64_t>(capacity)) / kBytesPerMB;
  entry.FreeSpaceMB = static_cast<double>(static_cast<std::int64_t>(free)) / kBytesPerMB;
  // A drive that reports no clusters has no ratio to show.
  entry.FreeSpaceFraction = entry.SizeMB > 0 ? entry.FreeSpaceMB / entry.SizeMB : 0;
  entry.status = 0;
  *drive = entry;
  return true;
}

void SetSelectedDrivesStatus(SpaceDriveMap& drives, const std::list<std::u16string>& selected, uint32_t status) {
  for (const std::u16string& root : selected) {
    // A lookup with find, as operator[] would add an empty record for a selected root the map
    // lacks.
    const auto drive = drives.find(root);
    if (drive != drives.end()) drive->second.status = status;
  }
}

void SelectSpaceDrive(std::list<std::u16string>& selected, const std::u16string& root) {
  if (std::find(selected.begin(), selected.end(), root) == selected.end()) selected.push_back(root);
}

bool IsOptimizerDrive(const CModelDefrager& defrager, const std::u16string& root) {
  return std::any_of(defrager.drives.begin(), defrager.drives.end(),
                     [&root](const auto& drive) { return _wcsicmp(drive.second.Name.c_str(), root.c_str()) == 0; });
}

bool RefreshSpaceDrives(SpaceDriveMap& drives, std::list<std::u16string>& selected,
                        const std::function<bool(const std::u16string&)>& offered) {
  // The keys are copied because the removal loop erases from the map, which would invalidate an
  // iterator standing on the erased entry.
  std::vector<std::u16string> known;
  for (const auto& [root, drive] : drives) known.push_back(root);
  std::vector<std::u16string> present;
  const DWORD letters = GetLogicalDrives();
  for (int bit = 0; bit < 26; ++bit) {
    // Bit 0 is drive A, so a mask of 0x0C yields "C:\" and "D:\".
    if (!(letters & (1u << bit))) continue;
    const std::u16string root = RootOf(static_cast<char16_t>(u'A' + bit));
    if (offered(root)) present.push_back(root);
  }

  bool changed = false;
  for (const std::u16string& root : known) {
    if (std::find(present.begin(), present.end(), root) != present.end()) continue;
    changed = true;
    selected.remove(root);
    drives.erase(root);
  }
  for (const std::u16string& root : present) {
    FreeSpaceDrive drive;
    // A known drive that cannot be read just now keeps its old record and its place in the
    // selection; a new one is left out until a later refresh reads it.
    if (!ReadSpaceDrive(root[0], &drive)) continue;
    const auto kept = drives.find(root);
    if (kept == drives.end()) {
      drives[root] = drive;
      changed = true;
      selected.push_back(root);
      continue;
    }
    // A known drive's figures are read afresh: a clean or any other
    // program changes them while the drive stays. Its state stays.
    FreeSpaceDrive& entry = kept->second;
    // Whole megabytes: the tables show no finer figure, and a busy drive
    // changes by bytes all the time.
    if (std::floor(entry.SizeMB) == std::floor(drive.SizeMB) &&
        std::floor(entry.FreeSpaceMB) == std::floor(drive.FreeSpaceMB) &&
        entry.VolumeFileSystem == drive.VolumeFileSystem)
      continue;
    // The fresh record has status 0, so the old status must be copied in before the record is
    // overwritten. Free space going from 10.2 to 10.9 MB does not get this far; 10.9 to 11.1 does.
    drive.status = entry.status;
    entry = drive;
    changed = true;
  }
  return changed;
}
