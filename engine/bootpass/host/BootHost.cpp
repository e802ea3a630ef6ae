// The boot-time host RUDIZE.EXE: the program that the machine runs from
// the session manager's BootExecute value before the services start. It
// reads the boot state file, runs the boot-time pass on every volume listed
// there (the system volume as the support driver mounted it for this pass,
// any other through the driver's open), tells the driver that the pass is
// over, and empties the state file so that the next start runs no pass.
// What it does is printed to the standard output with the boot-time texts,
// which the message file may replace: each volume ends with "Done" or, when
// its pass could not run, "Stopped.", and the status line says "Completed"
// only when every listed volume was passed.
#include <cstdio>
#include <string>

#include "engine/bootpass/OfflinePass.h"
#include "engine/volume/BootMessages.h"
#include "engine/volume/BootState.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/strings.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

enum class EPhase { kNone, kAnalysis, kDirectories, kSystemFiles, kPagefile };

// The pass's reports: each phase's line once, when the phase starts.
struct CPassReport {
  EPhase phase = EPhase::kNone;

  void Enter(EPhase next, int message) {
    if (phase == next) return;
    phase = next;
    PrintBootMessage(message);
    std::fputs("\n", stdout);
  }
};

CPassReport& Report(void* user) { return *static_cast<CPassReport*>(user); }

OfflineCallbacks ReportingCallbacks() {
  OfflineCallbacks callbacks{};
  callbacks.OnAnalysisProgress = [](void* user, DWORD, const WCHAR*) { Report(user).Enter(EPhase::kAnalysis, 7); };
  callbacks.OnDirectoriesProgress = [](void* user, DWORD, const WCHAR*) {
    Report(user).Enter(EPhase::kDirectories, 8);
  };
  callbacks.OnSystemFilesProgress = [](void* user, DWORD, const WCHAR*) {
    Report(user).Enter(EPhase::kSystemFiles, 9);
  };
  callbacks.OnPagefileProgress = [](void* user, DWORD, const WCHAR*) { Report(user).Enter(EPhase::kPagefile, 10); };
  // No keyboard stops a pass here: it runs to its end.
  callbacks.IsCancelled = [](void*) { return 0; };
  callbacks.OnAnalysisDone = [](void*) {};
  callbacks.OnRunAdded = [](void*, std::int64_t, std::int64_t, std::uint32_t) {};
  callbacks.OnRunRemoved = [](void*, std::int64_t, std::int64_t, std::uint32_t) {};
  callbacks.OnStatistics = [](void*, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) {};
  callbacks.OnBusy = [](void*, int) {};
  return callbacks;
}

WCHAR UpperLetter(WCHAR c) { return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - u'a' + u'A') : c; }

WCHAR SystemDriveLetter() {
  WCHAR system[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  return length >= 2 && length < MAX_PATH && system[1] == u':' ? UpperLetter(system[0]) : 0;
}

// The entry's text field, which the writer always ends with a zero.
std::u16string FieldText(const WCHAR* field) {
  std::size_t length = 0;
  while (length < kBootStateTextUnits && field[length] != 0) ++length;
  return std::u16string(field, length);
}

// The volume path the pass opens: the entry's volume GUID path without its
// final backslash. A key that is no volume GUID path (a drive letter) is
// looked up by the entry's mount point, so that its volume is still found.
std::u16string VolumePathOf(const std::u16string& key, const std::u16string& mount_point) {
  std::u16string path = key;
  if (_wcsnicmp(path.c_str(), u"\\\\?\\Volume{", 11) != 0 && !mount_point.empty()) {
    WCHAR volume[MAX_PATH] = {};
    const std::u16string root = mount_point.back() == u'\\' ? mount_point : mount_point + u'\\';
    if (GetVolumeNameForVolumeMountPointW(root.c_str(), volume, MAX_PATH)) path = volume;
  }
  if (!path.empty() && path.back() == u'\\') path.pop_back();
  return path;
}

void PrintLineEnd() { std::fputs("\n", stdout); }

// The pass of one volume from its preparation to its close: true when it
// ran; false, after the reason's message, when it could not.
bool PassVolume(HANDLE heap, OfflinePass* pass, const std::u16string& mount_point, bool free_to_take) {
  OfflineVolume* volume = pass->Volume;
  if (!OfflinePrepareVolume(heap, volume, free_to_take)) {
    const DWORD error = GetLastError();
    if (volume->FsKind == FsNone)
      PrintBootMessage(13, mount_point.c_str());
    else
      PrintBootMessage(11, mount_point.c_str(), static_cast<int>(error), u"TrevFS");
    return false;
  }
  if (volume->Dirty) {
    PrintBootMessage(16, mount_point.c_str(), mount_point.c_str());
    OfflineCloseVolume(heap, volume);
    return false;
  }
  if (IsNtfsKind(volume->FsKind)) {
    PrintBootMessage(6);
    PrintLineEnd();
    if (!OfflineVerifyVolume(volume, nullptr, nullptr, nullptr, nullptr, false)) {
      PrintBootMessage(12, mount_point.c_str(), static_cast<int>(GetLastError()),
                       static_cast<int>(volume->Info.AccessMode), mount_point.c_str());
      OfflineCloseVolume(heap, volume);
      return false;
    }
  }
  const DWORD result = OfflinePassRun(pass);
  if (result == kPassRunNotLocked) {
    PrintBootMessage(15, mount_point.c_str());
    return false;  // the run closed the volume
  }
  OfflineCloseVolume(heap, volume);
  if (result == kPassRunNoFileSystem) {
    PrintBootMessage(13, mount_point.c_str());
    return false;
  }
  return true;
}

// One listed volume: true when its pass ran. Its last line says which.
bool RunEntry(HANDLE heap, const BootStateEntry& entry, WCHAR system_letter) {
  const std::u16string mount_point = FieldText(entry.MountPoint);
  const std::u16string path = VolumePathOf(FieldText(entry.VolumeGuid), mount_point);
  const WCHAR letter =
      mount_point.size() == 3 && mount_point[1] == u':' && mount_point[2] == u'\\' ? UpperLetter(mount_point[0]) : 0;
  PrintBootMessage(5);
  std::printf("%s\n", win::ToUtf8(mount_point).c_str());

  CPassReport report;
  OfflinePass* pass = OfflinePassCreate(heap, path.c_str(), letter, entry.PassFlags, &report, ReportingCallbacks());
  // The system volume is the driver's already; nothing else holds another
  // volume this early, so the driver may take it from its file system.
  const bool free_to_take = letter == 0 || letter != system_letter;
  const bool passed = pass != nullptr && PassVolume(heap, pass, mount_point, free_to_take);
  PrintBootMessage(passed ? 18 : 17);
  PrintLineEnd();
  return passed;
}

// Once the state file is cleared: the driver lets the system volume it
// mounted for the pass go with its last handle, so that the system's own
// file system mounts it next. Nothing to do when it was mounted normally.
void ReleaseSystemVolume(WCHAR letter) {
  DWORD load_stamp = 0;
  HANDLE control_device = INVALID_HANDLE_VALUE;
  const DWORD error = DefragQueryDriverVersion(nullptr, nullptr, &load_stamp, &control_device);
  win::UniqueHandle control(control_device);
  if (error != ERROR_SUCCESS) return;
  const WCHAR root[] = {letter, u':', u'\\', 0};
  WCHAR file_system[MAX_PATH + 1] = {};
  if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, file_system, MAX_PATH + 1) ||
      _wcsicmp(file_system, u"OstrelFS") != 0)
    return;
  DWORD options = kOpenForMoves;
  HANDLE volume_handle = INVALID_HANDLE_VALUE;
  if (DefragOpenVolume(static_cast<char>(letter), trevfs::CheckValueFromLoadStamp(load_stamp), &options,
                       &volume_handle) != ERROR_SUCCESS)
    return;
  win::UniqueHandle volume(volume_handle);
  DefragOfflineComplete(volume.Get());
}

}  // namespace

int main() {
  HANDLE heap = GetProcessHeap();
  // The message file may replace the built-in texts; without one they stay.
  LoadBootMessages(heap);
  BYTE* block = ReadBootStateFile(heap);
  if (block == nullptr) return 0;  // nothing scheduled
  PrintBootMessage(0);
  const auto* header = reinterpret_cast<const BootStateHeader*>(block);
  SetBootStateBiosBeyond8GB(header->BiosBeyond8GB != 0);
  const WCHAR system_letter = SystemDriveLetter();
  const auto* entries = reinterpret_cast<const BootStateEntry*>(block + kBootStateHeaderSize);
  bool all_passed = true;
  for (DWORD i = 0; i < header->EntryCount; ++i) all_passed = RunEntry(heap, entries[i], system_letter) && all_passed;
  HeapFree(heap, 0, block);

  // While the driver still holds the system volume, it zeroes the file.
  ClearBootStateFile(system_letter);
  ReleaseSystemVolume(system_letter);
  // "Completed" is said only of a pass that ran on every listed volume.
  if (all_passed)
    PrintBootMessage(27);
  else
    std::fputs("Boot-time defrag status: Not completed\n", stdout);
  PrintBootMessage(67);
  DefragRuDizeComplete();
  return 0;
}
