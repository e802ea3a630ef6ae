// Drive and restart commands of the prefix tool: attach a drive letter to a
// host folder, image file or block device, detach it, list the drives, name
// a host file as the machine does, and
// simulate a restart (pending file operations, then the restart steps other
// modules register: services, boot-start drivers).
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/tools/PrefixTool.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/text.h"
#include "win/winuser.h"

namespace {

// A drive came or went: every program's windows hear of it as Windows tells
// them of a device added or removed. A window that does not answer holds
// the tool back this long at most.
constexpr DWORD kDeviceAnswerMs = 5000;
void TellDevicesChanged() {
  win::ui::BroadcastSystemMessage(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0, win::ui::BroadcastTarget::kAllSessions,
                                  kDeviceAnswerMs);
}

// "X:" (or "x:"); false for anything else.
bool ParseLetter(const std::string& text, char* letter) {
  if (text.size() != 2 || text[1] != ':') return false;
  char c = text[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (c < 'A' || c > 'Z') return false;
  *letter = c;
  return true;
}

const char* TypeName(UINT type) {
  switch (type) {
    case DRIVE_REMOVABLE:
      return "removable";
    case DRIVE_FIXED:
      return "fixed";
    case DRIVE_REMOTE:
      return "remote";
    case DRIVE_CDROM:
      return "cdrom";
    case DRIVE_RAMDISK:
      return "ramdisk";
    default:
      return "unknown";
  }
}

bool ParseType(const std::string& text, UINT* type) {
  for (UINT t : {DRIVE_REMOVABLE, DRIVE_FIXED, DRIVE_REMOTE, DRIVE_CDROM, DRIVE_RAMDISK}) {
    if (text == TypeName(t)) {
      *type = t;
      return true;
    }
  }
  return false;
}

std::string Size(ULONGLONG bytes) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit ? "%.1f %s" : "%.0f %s", value, units[unit]);
  return text;
}

cvxprefix::PrefixCommand drive_attach(
    "drive-attach", "X: PATH [fixed|removable|cdrom|remote|ramdisk]",
    "attach a drive letter to a host folder, image file or block device", [](const std::vector<std::string>& args) {
      if (args.size() < 2 || args.size() > 3)
        return cvxprefix::Fail("drive-attach: expected a drive letter and a path", ERROR_INVALID_PARAMETER);
      char letter = 0;
      if (!ParseLetter(args[0], &letter))
        return cvxprefix::Fail("drive-attach: \"" + args[0] + "\" is not a drive letter like C:", ERROR_INVALID_DRIVE);
      if (args[1].size() >= PATH_MAX)
        return cvxprefix::Fail("drive-attach: the path is too long", ERROR_FILENAME_EXCED_RANGE);
      UINT type = DRIVE_FIXED;
      if (args.size() == 3 && !ParseType(args[2], &type))
        return cvxprefix::Fail("drive-attach: unknown drive type \"" + args[2] + "\"", ERROR_INVALID_PARAMETER);
      struct stat st;
      if (::stat(args[1].c_str(), &st) != 0)
        return cvxprefix::Fail("drive-attach: " + args[1] + " does not exist", ERROR_PATH_NOT_FOUND);
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        return cvxprefix::Fail("drive-attach: " + args[1] + " is not a folder, image file or block device",
                               ERROR_INVALID_PARAMETER);
      std::error_code ec;
      std::filesystem::path target = std::filesystem::absolute(args[1], ec);
      if (DWORD error = win::fs::AttachDrive(letter, target, type))
        return cvxprefix::Fail("drive-attach: cannot attach " + std::string(1, letter) + ":", error);
      std::printf("%c: -> %s (%s%s)\n", letter, target.c_str(), TypeName(type),
                  S_ISDIR(st.st_mode) ? ", folder" : ", image");
      TellDevicesChanged();
      return 0;
    });

cvxprefix::PrefixCommand drive_detach("drive-detach", "X:", "detach a drive letter",
                                      [](const std::vector<std::string>& args) {
                                        char letter = 0;
                                        if (args.size() != 1 || !ParseLetter(args[0], &letter))
                                          return cvxprefix::Fail("drive-detach: expected a drive letter like D:",
                                                                 ERROR_INVALID_DRIVE);
                                        if (DWORD error = win::fs::DetachDrive(letter))
                                          return cvxprefix::Fail("drive-detach: there is no drive " + args[0], error);
                                        TellDevicesChanged();
                                        return 0;
                                      });

// For scripts that write a file's name into the machine's registry (a
// driver's ImagePath): the name the machine knows the host file by.
cvxprefix::PrefixCommand machine_path(
    "machine-path", "PATH", "print the machine's name of a host file (its drive, else the root drive)",
    [](const std::vector<std::string>& args) {
      if (args.size() != 1) return cvxprefix::Fail("machine-path: expected one host path", ERROR_INVALID_PARAMETER);
      std::error_code ec;
      const std::u16string name = win::fs::MachinePathOf(std::filesystem::absolute(args[0], ec));
      if (name.empty()) return cvxprefix::Fail("machine-path: no drive letter is free", ERROR_INVALID_DRIVE);
      std::printf("%s\n", win::ToUtf8(name).c_str());
      return 0;
    });

cvxprefix::PrefixCommand drives("drives", "", "list drive letters: type, file system, label, free and total space",
                                [](const std::vector<std::string>&) {
                                  std::printf("%-6s %-10s %-6s %-8s %-16s %12s %12s  %s\n", "drive", "type", "kind",
                                              "fs", "label", "free", "total", "target");
                                  for (const auto& drive : win::fs::ListDrives()) {
                                    win::fs::VolumeFacts facts;
                                    bool known = win::fs::QueryVolume(drive.letter, &facts) == ERROR_SUCCESS;
                                    std::printf("%c:     %-10s %-6s %-8s %-16s %12s %12s  %s\n", drive.letter,
                                                TypeName(drive.type), drive.is_folder ? "folder" : "image",
                                                known ? win::ToUtf8(facts.file_system).c_str() : "-",
                                                win::ToUtf8(drive.label).c_str(),
                                                known ? Size(facts.free_bytes_to_caller).c_str() : "-",
                                                known ? Size(facts.total_bytes).c_str() : "-", drive.target.c_str());
                                  }
                                  return 0;
                                });

cvxprefix::PrefixCommand boot("boot", "", "simulate a restart: pending file operations, then services and drivers",
                              [](const std::vector<std::string>&) {
                                int status = 0;
                                for (const auto& result : win::fs::Restart()) {
                                  if (result.error) {
                                    std::fprintf(stderr, "cvxprefix: boot: %s failed (error %u)\n", result.step.c_str(),
                                                 result.error);
                                    status = 1;
                                  } else {
                                    std::printf("%s: done\n", result.step.c_str());
                                  }
                                }
                                return status;
                              });

}  // namespace
