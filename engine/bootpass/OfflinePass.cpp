// The boot-time pass core: creating the pass, preparing, verifying, running
// and closing the volume (see OfflinePass.h).
#include "engine/bootpass/OfflinePass.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/bootpass/FatAccess.h"
#include "engine/bootpass/PassAnalysis.h"
#include "engine/bootpass/PassFiles.h"
#include "engine/bootpass/UnmovableFiles.h"
#include "engine/bootpass/ZonePasses.h"
#include "engine/volume/BootMessages.h"
#include "engine/volume/BootState.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/ioctl.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/sync.h"
#include "win/sysinfo.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

// Takes one volume through a boot-time pass over its system files: the records are created, the
// volume is measured, opened and given its bitmaps, verification can follow, and the run then
// analyses the volume, lays out zones and moves files. The steps share the volume record, above
// all its working bitmap, which preparing fills from the volume and the first scan then edits.
// Calls go create, prepare, optionally verify, run, destroy, because a run relies on the
// file-system kind, handles and bitmaps that preparing leaves behind. Preparing and verifying
// return 0 on failure, with the last error set.
constexpr WCHAR kEngineServiceKey[] = u"System\\CurrentControlSet\\Services\\KvEngine";
constexpr DWORD kVerifyStepMs = 300;

// Gives 0 when the version query fails, which KindOf treats like a build below 2195.
DWORD BuildNumber() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  return GetVersionExW(&info) ? info.dwBuildNumber : 0;
}

// The file-system kind from the name and flags the volume reports.
std::uint32_t KindOf(std::u16string_view name, DWORD flags) {
  if (name == u"FAT") return FsFat;
  if (name == u"FAT32") return FsFat32;
  const bool driver = name == u"OstrelFS";
  if (name != u"NTFS" && !driver) return FsNone;
  const DWORD build = BuildNumber();
  // The sparse-file flag is judged before the build, so NTFS without it is FsNtfsNoSparse on
  // whatever build. OstrelFS skips that test and goes by build alone: below 2195 it becomes
  // FsNtfsNoSparse, where plain NTFS gets FsNone; 2195 to 2599 gives FsNtfs2000, and 2600 upwards
  // FsNtfsXp. The distinction matters later, because OfflinePassRun drops the directory pass for
  // the last two kinds.
  if (!driver && (flags & FILE_SUPPORTS_SPARSE_FILES) == 0) return FsNtfsNoSparse;
  if (build < 2195) return driver ? FsNtfsNoSparse : FsNone;
  return build < 2600 ? FsNtfs2000 : FsNtfsXp;
}

// Treats both null and INVALID_HANDLE_VALUE as closed and leaves the latter behind, so a second
// call on the same field closes nothing.
void CloseIfOpen(HANDLE* handle) {
  if (*handle != INVALID_HANDLE_VALUE && *handle != nullptr) CloseHandle(*handle);
  *handle = INVALID_HANDLE_VALUE;
}

// Zero would be a meaningful value in these fields: record 0 is the MFT itself, and
// OfflineCloseVolume tests the volume handle only against INVALID_HANDLE_VALUE before a dismount.
// Hence the explicit markers for "none" and "unknown".
void ResetVolume(OfflineVolume* volume) {
  volume->ControlDevice = INVALID_HANDLE_VALUE;
  volume->Volume = INVALID_HANDLE_VALUE;
  volume->PageFileRecord = -1;
  volume->HiberFileRecord = -1;
}

// Opens the volume again, for plain reading and with a check value of 0, after the open for moves
// was refused. A failure to open or to query also returns false, so false does not prove that the
// dirty flag is clear.
bool IsVolumeDirtyOnline(OfflineVolume* volume) {
  DWORD options = kOpenPlainRead;
  HANDLE handle = INVALID_HANDLE_VALUE;
  const DWORD error = OpenVolumeThroughDriver(volume->Path, 0, &options, &handle);
  if (error != ERROR_SUCCESS) {
    PrintBootMessage(59, static_cast<int>(error), static_cast<int>(volume->Info.AccessMode));
    return false;
  }
  win::UniqueHandle owner(handle);
  ULONG flags = 0;
  DWORD returned = 0;
  if (!DeviceIoControl(handle, FSCTL_IS_VOLUME_DIRTY, nullptr, 0, &flags, sizeof flags, &returned, nullptr))
    return false;
  return flags != 0;
}

// The version query has to come first, since the load stamp it returns is turned into the check
// value for the open call. It also yields the control device handle through which verification is
// polled and cancelled. TotalClusters must already be set, because the MFT zone bounds are clamped
// against it.
DWORD OfflineOpenNtfsVolume(OfflineVolume* volume, bool free_to_take) {
  volume->Fat = FatGeometry{};
  volume->Info = VolumeInfoRecord{};
  DWORD load_stamp = 0;
  DWORD error = DefragQueryDriverVersion(nullptr, nullptr, &load_stamp, &volume->ControlDevice);
  if (error != ERROR_SUCCESS) {
    PrintBootMessage(53, static_cast<int>(error));
    return error;
  }
  DWORD options = free_to_take ? (kOpenForMoves | kOpenDismountWhenDenied) : kOpenForMoves;
  error = OpenVolumeThroughDriver(volume->Path, trevfs::CheckValueFromLoadStamp(load_stamp), &options, &volume->Volume);
  if (error != ERROR_SUCCESS) {
    // A refused open may have written to the field, so it is reset and closing the record later
    // ignores it. The dirty state is asked only on this path; it picks message 54 or 55 and stays
    // in the record.
    volume->Volume = INVALID_HANDLE_VALUE;
    volume->Dirty = IsVolumeDirtyOnline(volume);
    PrintBootMessage(volume->Dirty ? 54 : 55);
    PrintBootMessage(42, static_cast<int>(error), static_cast<int>(options));
    std::fputs((win::ToUtf8(volume->Path) + "\n").c_str(), stdout);
    std::fflush(stdout);
    return error;
  }
  volume->Info.AccessMode = kAccessSupportDriver;
  error = DefragQueryNtfsInfo(volume->Volume, &volume->Info.Volume);
  if (error != ERROR_SUCCESS) {
    PrintBootMessage(56, static_cast<int>(error), static_cast<int>(volume->Info.AccessMode));
    CloseIfOpen(&volume->Volume);
    return error;
  }
  // Cluster numbers run from 0, so on a volume of 1000 clusters a reported zone end of 1000 is
  // brought back to 999.
  const std::int64_t last = volume->TotalClusters - 1;
  if (volume->Info.Volume.MftZoneStart.QuadPart > last) volume->Info.Volume.MftZoneStart.QuadPart = last;
  if (volume->Info.Volume.MftZoneEnd.QuadPart > last) volume->Info.Volume.MftZoneEnd.QuadPart = last;
  return ERROR_SUCCESS;
}

// FAT is opened through the file system rather than the support driver. With
// FILE_FLAG_NO_BUFFERING, transfers on this handle must use sector-aligned offsets, buffers and
// whole-sector lengths.
DWORD OfflineOpenFatVolume(HANDLE heap, OfflineVolume* volume) {
  volume->Volume =
      CreateFileW(volume->Path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING, nullptr);
  if (volume->Volume == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    PrintBootMessage(57, static_cast<int>(error));
    return error;
  }
  if (!ReadFatGeometry(heap, volume)) {
    // The read can fail without leaving an error code. ERROR_INVALID_FUNCTION then takes its
    // place, since returning ERROR_SUCCESS would tell OfflinePrepareVolume that the volume is
    // open.
    const DWORD error = GetLastError() ? GetLastError() : ERROR_INVALID_FUNCTION;
    PrintBootMessage(58, static_cast<int>(error));
    CloseIfOpen(&volume->Volume);
    return error;
  }
  return ERROR_SUCCESS;
}

// The host is called on both sides of the change, with 1 before and 0 after, whether the flag is
// being set or cleared. The argument therefore does not tell whether the pass is busy; pass->Busy
// does.
void Busy(OfflinePass* pass, bool busy) {
  if (pass->Callbacks.OnBusy) pass->Callbacks.OnBusy(pass->User, 1);
  pass->Busy = busy;
  if (pass->Callbacks.OnBusy) pass->Callbacks.OnBusy(pass->User, 0);
}

// Locks the FAT volume for the passes and reads its table afresh.
bool TakeFatVolume(OfflinePass* pass) {
  OfflineVolume* volume = pass->Volume;
  DWORD returned = 0;
  // Files can change until the lock is held, so the table read while preparing may be out of date
  // and is replaced only after locking. A refused lock and an unreadable table both give false,
  // and OfflinePassRun answers both with kPassRunNotLocked.
  if (!DeviceIoControl(volume->Volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) return false;
  FreeFatGeometry(pass->Heap, volume);
  return ReadFatGeometry(pass->Heap, volume) != 0;
}

}  // namespace

// Clips the range to the volume, so a negative start or an end past the total touches no bit
// outside it. With a total of 100, a start of 95 and a count of 10 set only bits 95 to 99.
void BitmapSetRange(BYTE* bitmap, std::int64_t first, std::int64_t count, std::int64_t total) {
  const std::int64_t end = std::min(first + count, total);
  for (std::int64_t lcn = std::max<std::int64_t>(first, 0); lcn < end; ++lcn) BitmapSet(bitmap, lcn);
}

void BitmapClearRange(BYTE* bitmap, std::int64_t first, std::int64_t count, std::int64_t total) {
  const std::int64_t end = std::min(first + count, total);
  for (std::int64_t lcn = std::max<std::int64_t>(first, 0); lcn < end; ++lcn) BitmapClear(bitmap, lcn);
}

// Returns the total, one past the last cluster, when no free cluster follows. After the first
// scan, a clear bit in the working bitmap can also mean a cluster held by a file that may be
// moved.
std::int64_t NextFreeCluster(const OfflineVolume* volume, std::int64_t from) {
  std::int64_t lcn = std::max<std::int64_t>(from, 0);
  while (lcn < volume->TotalClusters && BitmapTest(volume->Bitmap, lcn)) ++lcn;
  return std::min(lcn, volume->TotalClusters);
}

// Falls back to the last cluster, not to the total as NextFreeCluster does. A caller that gets the
// last cluster has to test its bit to learn whether it is used.
std::int64_t NextUsedCluster(const OfflineVolume* volume, std::int64_t from) {
  std::int64_t lcn = std::max<std::int64_t>(from, 0);
  while (lcn < volume->TotalClusters && !BitmapTest(volume->Bitmap, lcn)) ++lcn;
  return std::min(lcn, volume->TotalClusters - 1);
}

// The registry value is in bytes and is held between one cluster and the 64 MiB default, so the
// result is at least 1. With 4096-byte clusters and no value set this gives 16384 clusters; a
// value of 1,000,000 gives 244, and 0 gives 1.
std::int64_t ClustersPerMoveFor(DWORD bytes_per_cluster) {
  const std::uint64_t cluster = std::max<DWORD>(bytes_per_cluster, 1);
  std::uint64_t bytes = kDefaultMoveBytes;
  DWORD value = 0;
  if (win::registry::GetDword(HKEY_LOCAL_MACHINE, kEngineServiceKey, u"MaxMoveSize", &value) == ERROR_SUCCESS)
    bytes = std::clamp<std::uint64_t>(value, cluster, kDefaultMoveBytes);
  return static_cast<std::int64_t>(std::max<std::uint64_t>(bytes / cluster, 1));
}

// A path of up to three units counts as a drive root, and just its first character is passed on.
// Longer paths need the \DosDevices\Volume prefix: \\?\Volume{...} is cut at the brace and becomes
// \DosDevices\Volume{...}. A path already in that form, or without a brace, goes through
// unchanged.
DWORD OpenVolumeThroughDriver(const WCHAR* path, DWORD check_value, DWORD* options, HANDLE* volume) {
  const std::u16string_view text = path != nullptr ? std::u16string_view(path) : std::u16string_view();
  if (text.empty()) return ERROR_INVALID_PARAMETER;
  if (text.size() <= 3) return DefragOpenVolume(static_cast<char>(text[0]), check_value, options, volume);
  std::u16string nt(text);
  if (nt.rfind(u"\\DosDevices\\Volume", 0) != 0) {
    const std::size_t brace = nt.find(u'{');
    if (brace != std::u16string::npos) nt = u"\\DosDevices\\Volume" + nt.substr(brace);
  }
  return DefragOpenVolumeEx(nt.c_str(), check_value, options, volume);
}

OfflinePass* OfflinePassCreate(HANDLE heap, const WCHAR* volume_path, WCHAR drive_letter, DWORD flags, void* user,
                               const OfflineCallbacks& callbacks) {
  auto* pass = static_cast<OfflinePass*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(OfflinePass)));
  auto* volume = static_cast<OfflineVolume*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(OfflineVolume)));
  if (pass == nullptr || volume == nullptr) return nullptr;
  // Construction in place comes before ResetVolume and the list set-up, as it would otherwise wipe
  // the values they store.
  new (pass) OfflinePass{};
  new (volume) OfflineVolume{};
  ResetVolume(volume);
  volume->ExtentList.SetUp(heap, &CompareExtentLcn, true);
  volume->FileList.SetUp(heap, &CompareOfflineFiles, true);
  volume->ZoneList.SetUp(heap, true);
  const std::u16string_view path = volume_path != nullptr ? std::u16string_view(volume_path) : std::u16string_view();
  // A longer path is cut to 63 units, so the last unit keeps its zero and the string stays
  // terminated.
  const std::size_t units = std::min(path.size(), kOfflineVolumePathUnits - 1);
  std::memcpy(volume->Path, path.data(), units * sizeof(WCHAR));
  const bool letter = (drive_letter >= u'a' && drive_letter <= u'z') || (drive_letter >= u'A' && drive_letter <= u'Z');
  volume->DriveLetter = letter ? UpperLetter(drive_letter) : 0;
  pass->Heap = heap;
  pass->Volume = volume;
  pass->Flags = flags;
  pass->User = user;
  pass->Callbacks = callbacks;
  // Zone ends are inclusive, so 0 to -1 describes an empty zone until LayOutZones fills it in.
  for (auto& zone : pass->Zones) {
    zone = static_cast<OfflineZone*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(OfflineZone)));
    if (zone == nullptr) return nullptr;
    *zone = OfflineZone{false, 0, -1};
  }
  TranslateBootProgressMessages();
  return pass;
}

// The order matters: the sizes are needed by the NTFS open, the file-system kind selects how to
// open, and the allocation bitmap is read through the opened handle. A failure after opening
// closes the volume handle, while the bitmaps, the control device and the unmovable list stay in
// the record for OfflineCloseVolume to release.
int OfflinePrepareVolume(HANDLE heap, OfflineVolume* volume, bool free_to_take) {
  SetLastError(ERROR_SUCCESS);
  std::u16string root(volume->Path);
  // The Windows calls below expect a volume GUID path to end in a backslash, which the stored path
  // may lack.
  if (root.find(u"Volume{") != std::u16string::npos && (root.empty() || root.back() != u'\\')) root += u'\\';
  DWORD sectors = 0, bytes = 0, free = 0, total = 0;
  if (!GetDiskFreeSpaceW(root.c_str(), &sectors, &bytes, &free, &total)) {
    // The code is saved before the message is printed and set again afterwards, because printing
    // may change the last error the caller reads.
    const DWORD error = GetLastError();
    PrintBootMessage(47, static_cast<int>(error));
    SetLastError(error);
    return 0;
  }
  volume->SectorsPerCluster = sectors;
  volume->BytesPerSector = bytes;
  volume->BytesPerCluster = sectors * bytes;
  volume->FreeClusters = free;
  volume->TotalClusters = total;

  WCHAR name[64] = {};
  DWORD fs_flags = 0;
  if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &fs_flags, name, 64)) {
    const DWORD error = GetLastError();
    PrintBootMessage(48, static_cast<int>(error));
    SetLastError(error);
    return 0;
  }
  volume->FsKind = KindOf(name, fs_flags);
  if (volume->FsKind == FsNone) {
    PrintBootMessage(49, name);
    SetLastError(ERROR_UNRECOGNIZED_VOLUME);
    return 0;
  }

  // Once the support driver has an NTFS volume, its folders no longer list
  // and its files no longer open by name: the unmovable entries are
  // resolved to their records before.
  const bool ntfs = IsNtfsKind(volume->FsKind);
  if (ntfs && !LoadUnmovableFiles(heap, volume)) {
    const DWORD error = GetLastError() ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
    PrintBootMessage(51, static_cast<int>(error));
    SetLastError(error);
    return 0;
  }
  const DWORD opened = ntfs ? OfflineOpenNtfsVolume(volume, free_to_take) : OfflineOpenFatVolume(heap, volume);
  if (opened != ERROR_SUCCESS) {
    SetLastError(opened);
    return 0;
  }

  // One bit per cluster, with 24 bytes on top for the header in front and the bits the division
  // drops: 1,000,000 clusters give 125,024 bytes.
  volume->BitmapBytes = static_cast<std::size_t>(volume->TotalClusters / 8 + 24);
  volume->Bitmap = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, volume->BitmapBytes + 1));
  volume->SearchBitmap = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, volume->BitmapBytes + 1));
  DWORD returned = 0;
  DWORD error = volume->Bitmap == nullptr || volume->SearchBitmap == nullptr
                    ? ERROR_NOT_ENOUGH_MEMORY
                    : DefragQueryAllocationBitmap(volume->Volume, 0, static_cast<DWORD>(volume->BitmapBytes),
                                                  volume->Bitmap, &returned);
  if (error != ERROR_SUCCESS) {
    PrintBootMessage(50, static_cast<int>(error));
    CloseIfOpen(&volume->Volume);
    SetLastError(error);
    return 0;
  }
  volume->ClustersPerMove = ClustersPerMoveFor(volume->BytesPerCluster);
  // FAT loads its unmovable list only now, with the volume open and its table read; NTFS had to do
  // so before opening.
  if (!ntfs && !LoadUnmovableFiles(heap, volume)) {
    error = GetLastError() ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
    PrintBootMessage(51, static_cast<int>(error));
    CloseIfOpen(&volume->Volume);
    SetLastError(error);
    return 0;
  }
  return 1;
}

// Starts the verification, then waits in steps of 300 ms; a timeout means it is still running and
// leads to a progress query. A cancel returns 0 with ERROR_OPERATION_ABORTED but does not stop the
// verification already started: CancelOfflineVerify makes that call.
int OfflineVerifyVolume(OfflineVolume* volume, OfflineProgressFn progress, void* user, OfflineCancelFn cancel,
                        void* cancel_user, bool skip) {
  auto report = [&](DWORD percent) {
    if (progress) progress(user, percent, u"");
  };
  if (skip) {
    report(0);
    report(100);
    return 1;
  }
  DWORD error = DefragVerifyVolume(volume->Volume, &volume->Verify);
  if (error != ERROR_SUCCESS && error != ERROR_IO_PENDING) {
    PrintBootMessage(43, static_cast<int>(error), static_cast<int>(volume->Info.AccessMode));
    SetLastError(error);
    return 0;
  }
  DWORD last = 0;
  for (;;) {
    if (cancel != nullptr && cancel(cancel_user) != 0) {
      SetLastError(ERROR_OPERATION_ABORTED);
      return 0;
    }
    error = DefragWaitVerifyVolume(&volume->Verify, kVerifyStepMs);
    if (error == ERROR_SUCCESS) {
      report(100);
      return 1;
    }
    if (error != ERROR_TIMEOUT) {
      const std::u16string line = win::FormatW(u"Unable to verify volume (%d,%d).\n", static_cast<int>(error),
                                               static_cast<int>(volume->Info.AccessMode));
      std::fputs(win::ToUtf8(line).c_str(), stdout);
      std::fflush(stdout);
      SetLastError(error);
      return 0;
    }
    DWORD flags = 0, done = 0, total = 0;
    error = DefragQueryVolumeState(volume->ControlDevice, volume->Volume, &flags, &done, &total);
    if (error != ERROR_SUCCESS) {
      PrintBootMessage(52, static_cast<int>(error), static_cast<int>(volume->Info.AccessMode));
      SetLastError(error);
      return 0;
    }
    if (total != 0) {
      // Widened before multiplying, since 50,000,000 * 100 no longer fits in 32 bits. Only a
      // rising percentage is reported, and a total of 0 reports nothing.
      const DWORD percent = static_cast<DWORD>(static_cast<std::uint64_t>(done) * 100 / total);
      if (percent > last) {
        last = percent;
        report(percent);
      }
    }
  }
}

DWORD OfflinePassRun(OfflinePass* pass) {
  OfflineVolume* volume = pass->Volume;
  if (volume->FsKind == FsNone) return kPassRunNoFileSystem;
  DWORD flags = pass->Flags;
  if ((flags & (PassDirectories | PassPagefile | PassSystemFiles)) == 0) return kPassRunDone;
  // FAT loses the system-file pass and the two newer NTFS kinds lose the directory pass. The
  // result is written back because LayOutZones reads pass->Flags. If no flag remains, the analysis
  // and its reports still run, but no zone pass does.
  if (IsFatKind(volume->FsKind)) flags &= ~PassSystemFiles;
  if (volume->FsKind == FsNtfs2000 || volume->FsKind == FsNtfsXp) flags &= ~PassDirectories;
  pass->Flags = flags;

  Busy(pass, true);
  // The page and hibernation files must be known before the first scan, which classifies by them.
  // That scan clears the bits of movable files, the zones are laid out on the resulting bitmap,
  // and only then can the second scan tell which files lie in a zone.
  ReadPageFileName(volume);
  ReadHiberFileRecord(volume);
  ScanVolume(pass, 1);
  LayOutZones(pass);
  ReportPassStatistics(pass, 1);
  ScanVolume(pass, 2);
  if (pass->Callbacks.OnAnalysisProgress) pass->Callbacks.OnAnalysisProgress(pass->User, 100, u"");
  ReportUnmovableRuns(pass);
  Busy(pass, false);
  if (pass->Callbacks.OnAnalysisDone) pass->Callbacks.OnAnalysisDone(pass->User);

  // Locking waits until the analysis is over, because the scans open files by path and a volume
  // with open files does not lock.
  if (IsFatKind(volume->FsKind) && !TakeFatVolume(pass)) {
    OfflineCloseVolume(pass->Heap, volume);
    return kPassRunNotLocked;
  }
  const auto& cb = pass->Callbacks;
  if ((flags & PassSystemFiles) != 0) {
    if (IsNtfsKind(volume->FsKind)) {
      OfflineDebugLine(BootLogPassLine(BootLogPass::Mft));
      RunZonePass(pass, KindMft, pass->Zones[ZoneMft], cb.OnSystemFilesProgress);
    }
    OfflineDebugLine(BootLogPassLine(BootLogPass::Metadata));
    RunZonePass(pass, KindMetadata, pass->Zones[ZoneMetadata], cb.OnSystemFilesProgress);
  }
  if ((flags & PassPagefile) != 0) RunZonePass(pass, KindPagefile, pass->Zones[ZonePagefile], cb.OnPagefileProgress);
  if ((flags & PassDirectories) != 0) {
    OfflineDebugLine(BootLogPassLine(BootLogPass::Directories));
    RunZonePass(pass, KindDirectory, pass->Zones[ZoneDirectories], cb.OnDirectoriesProgress);
  }
  ReportPassStatistics(pass, 0);
  return kPassRunDone;
}

// Handles return to INVALID_HANDLE_VALUE and bitmap pointers to null because this can run twice on
// one record: once when OfflinePassRun cannot take a FAT volume, and again from
// OfflinePassDestroy. The dismount needs the volume handle and so precedes closing it. The record
// itself is not freed here.
OfflineVolume* OfflineCloseVolume(HANDLE heap, OfflineVolume* volume) {
  if (volume == nullptr) return nullptr;
  if (volume->Volume != INVALID_HANDLE_VALUE && IsFatKind(volume->FsKind) && volume->Changed) {
    // The file system reads the new table on its next mount.
    DWORD returned = 0;
    DeviceIoControl(volume->Volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
  }
  CloseIfOpen(&volume->Volume);
  CloseIfOpen(&volume->ControlDevice);
  FreeFatGeometry(heap, volume);
  if (volume->Bitmap != nullptr) HeapFree(heap, 0, volume->Bitmap);
  if (volume->SearchBitmap != nullptr) HeapFree(heap, 0, volume->SearchBitmap);
  volume->Bitmap = volume->SearchBitmap = nullptr;
  volume->BitmapBytes = 0;
  FreeUnmovableFiles(heap, volume);
  volume->Path[0] = 0;
  volume->TotalClusters = volume->FreeClusters = 0;
  volume->BytesPerSector = volume->SectorsPerCluster = volume->BytesPerCluster = 0;
  return volume;
}

// Asks for the cancel, then waits until the verification has really ended, however many steps that
// takes. Returns 1 only if it ended as aborted; a verification that finished first gives 0, as
// does a failure.
int CancelOfflineVerify(OfflineVolume* volume) {
  if (DefragCancelVerifyVolume(volume->ControlDevice, volume->Volume) != ERROR_SUCCESS) return 0;
  for (;;) {
    const DWORD error = DefragWaitVerifyVolume(&volume->Verify, kVerifyStepMs);
    if (error == ERROR_OPERATION_ABORTED || error == ERROR_SUCCESS) return error == ERROR_OPERATION_ABORTED ? 1 : 0;
    if (error != ERROR_TIMEOUT) return 0;
  }
}

// Closes search handles still on the stack, innermost first, and frees the pass record last
// because the volume and zone pointers are read from it.
void OfflinePassDestroy(OfflinePass* pass) {
  if (pass == nullptr) return;
  HANDLE heap = pass->Heap;
  while (pass->SearchDepth > 0) FindClose(pass->SearchHandles[--pass->SearchDepth]);
  if (pass->Volume != nullptr) {
    OfflineCloseVolume(heap, pass->Volume);
    HeapFree(heap, 0, pass->Volume);
  }
  for (OfflineZone* zone : pass->Zones)
    if (zone != nullptr) HeapFree(heap, 0, zone);
  HeapFree(heap, 0, pass);
}

void ListZoneGaps(HANDLE heap, const OfflineVolume* volume, PassList* gaps) {
  std::vector<const OfflineZone*> zones;
  for (PassListNode* n = volume->ZoneList.First(); n != nullptr; n = n->Next())
    zones.push_back(static_cast<const OfflineZone*>(n->Item()));
  // The list is in order of addition, while the sweep below needs ascending starts; only this
  // local vector is sorted.
  std::sort(zones.begin(), zones.end(), [](const OfflineZone* a, const OfflineZone* b) { return a->Start < b->Start; });
  std::int64_t at = 0;
  auto add = [&](std::int64_t start, std::int64_t end) {
    if (end < start) return;
    auto* gap = static_cast<OfflineZone*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(OfflineZone)));
    if (gap == nullptr) return;
    *gap = OfflineZone{false, start, end};
    gaps->PushBack(gap);
  };
  for (const OfflineZone* zone : zones) {
    add(at, zone->Start - 1);
    // The maximum keeps overlapping zones from moving the position back. With 1000 clusters and
    // zones 100-199 and 150-299, the gaps are 0-99 and 300-999; between the two zones the end lies
    // before the start and nothing is added.
    at = std::max(at, zone->End + 1);
  }
  add(at, volume->TotalClusters - 1);
}
