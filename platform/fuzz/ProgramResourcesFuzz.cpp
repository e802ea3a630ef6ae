// Fuzz target: a program file (or .ico file) on the fuzz machine's drive C:
// its version block read and queried, its icon groups counted and
// extracted, and each icon's pixels read back as a caller converting it
// would.
#include <string_view>
#include <vector>

#include "platform/fuzz/FuzzPrefix.h"
#include "platform/fuzz/FuzzTargets.h"
#include "win/fs.h"
#include "win/gdi.h"
#include "win/registry.h"
#include "win/sharedfolder.h"
#include "win/version.h"

namespace {

// Each run overwrites one fixed file with the input, then drives the version and icon calls over
// it by path. No result is checked against an expected value; a call that fails just ends its own
// branch. Icon handles from a successful extraction go to ReadPixels, which destroys them.
constexpr char16_t kFile[] = u"C:\\fuzz-program.dll";

void ReadPixels(HICON icon) {
  ICONINFO info{};
  if (GetIconInfo(icon, &info)) {
    BITMAP bitmap{};
    // A monochrome icon has no colour bitmap, so GetObjectW returns 0 here and the pixels are
    // skipped.
    if (GetObjectW(info.hbmColor, sizeof bitmap, &bitmap) == sizeof bitmap) {
      BITMAPINFO format{};
      // The negative height asks for top-down rows. At 32 bits a pixel rows need no padding, so a
      // 16 by 16 icon fills exactly 256 DWORDs.
      format.bmiHeader = {sizeof(BITMAPINFOHEADER), bitmap.bmWidth, -bitmap.bmHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
      std::vector<DWORD> pixels(static_cast<size_t>(bitmap.bmWidth) * bitmap.bmHeight);
      HDC dc = GetDC(nullptr);
      GetDIBits(dc, info.hbmColor, 0, bitmap.bmHeight, pixels.data(), &format, DIB_RGB_COLORS);
      ReleaseDC(nullptr, dc);
    }
    // GetIconInfo made both bitmaps for the caller, so they are deleted apart from the icon.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
  }
  DestroyIcon(icon);
}

}  // namespace

int FuzzProgramResources(const std::uint8_t* data, std::size_t size) {
  if (!FuzzMachine()) return 0;
  if (!win::ReplaceSharedFile(FuzzPrefix() / "drive_c" / "fuzz-program.dll",
                              std::string_view(reinterpret_cast<const char*>(data), size), 0644))
    return 0;
  if (const DWORD bytes = GetFileVersionInfoSizeW(kFile, nullptr)) {
    std::vector<BYTE> block(bytes);
    if (GetFileVersionInfoW(kFile, 0, bytes, block.data())) {
      for (const char16_t* path : {u"\\", u"\\VarFileInfo\\Translation", u"\\StringFileInfo\\040904B0\\FileVersion"}) {
        LPVOID value = nullptr;
        UINT length = 0;
        VerQueryValueW(block.data(), path, &value, &length);
      }
    }
  }
  const UINT groups = ExtractIconExW(kFile, -1, nullptr, nullptr, 0);
  // -7 names resource ID 7, not a position, so the group count cannot rule it out. With one group,
  // only 0 and -7 are tried.
  for (int index : {0, 1, 2, -7}) {
    if (index >= 0 && static_cast<UINT>(index) >= groups) continue;
    HICON large = nullptr, small = nullptr;
    if (ExtractIconExW(kFile, index, &large, &small, 1) == 1) {
      ReadPixels(large);
      ReadPixels(small);
    }
  }
  return 0;
}
