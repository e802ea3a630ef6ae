// Commands of the I/O manager: the volumes of the prefix's image drives as
// the suite sees them (GUID name, file system, clusters, dirty flag).
#include <cctype>
#include <cstdio>
#include <string>

#include "platform/tools/PrefixTool.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/text.h"

namespace {

// What stands behind a volume that cannot be opened as a device: a folder
// drive is a host folder, with files but no volume (no clusters, no bitmap)
// beneath them; anything else is a volume that is not ready.
void PrintUnopenedVolume(const WCHAR* paths, DWORD error) {
  const char letter = paths[0] < 0x80 ? static_cast<char>(std::toupper(paths[0])) : 0;
  for (const auto& drive : win::fs::ListDrives()) {
    if (drive.is_folder && paths[1] == u':' && drive.letter == letter) {
      std::printf("  folder drive: the host folder %s, files only, no volume to analyse\n", drive.target.c_str());
      return;
    }
  }
  std::printf("  (not ready, error %lu)\n", static_cast<unsigned long>(error));
}

cvxprefix::PrefixCommand volumes(
    "volumes", "", "list the volumes: GUID name, drive letters, file system, clusters and dirty flag",
    [](const std::vector<std::string>&) {
      WCHAR name[MAX_PATH];
      HANDLE find = FindFirstVolumeW(name, MAX_PATH);
      if (find == INVALID_HANDLE_VALUE) {
        std::printf("no volumes\n");
        return 0;
      }
      do {
        WCHAR paths[MAX_PATH] = {};
        DWORD length = 0;
        GetVolumePathNamesForVolumeNameW(name, paths, MAX_PATH, &length);
        std::printf("%s  %s", win::ToUtf8(name).c_str(), win::ToUtf8(paths).c_str());
        // The volume itself: "\\?\Volume{…}" without the final backslash.
        std::u16string device(name);
        device.pop_back();
        HANDLE volume = CreateFileW(device.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        if (volume == INVALID_HANDLE_VALUE) {
          PrintUnopenedVolume(paths, GetLastError());
          continue;
        }
        alignas(8) unsigned char buffer[256] = {};
        IO_STATUS_BLOCK iosb{};
        std::string file_system = "RAW";
        if (NtQueryVolumeInformationFile(volume, &iosb, buffer, sizeof buffer, FileFsAttributeInformation) == 0) {
          auto* a = reinterpret_cast<FILE_FS_ATTRIBUTE_INFORMATION*>(buffer);
          file_system = win::ToUtf8(std::u16string(a->FileSystemName, a->FileSystemNameLength / 2));
        }
        FILE_FS_SIZE_INFORMATION size{};
        NtQueryVolumeInformationFile(volume, &iosb, &size, sizeof size, FileFsSizeInformation);
        ULONG dirty = 0;
        DWORD returned = 0;
        DeviceIoControl(volume, FSCTL_IS_VOLUME_DIRTY, nullptr, 0, &dirty, sizeof dirty, &returned, nullptr);
        std::printf("  %s, %lu-byte clusters, %lld of %lld free%s\n", file_system.c_str(),
                    static_cast<unsigned long>(size.BytesPerSector * size.SectorsPerAllocationUnit),
                    static_cast<long long>(size.AvailableAllocationUnits.QuadPart),
                    static_cast<long long>(size.TotalAllocationUnits.QuadPart), dirty ? ", dirty" : "");
        CloseHandle(volume);
      } while (FindNextVolumeW(find, name, MAX_PATH));
      FindVolumeClose(find);
      return 0;
    });

}  // namespace
