// Icons and the bitmaps they are made of: ExtractIconExW, GetIconInfo,
// DestroyIcon, and what reading an icon's pixels takes (GetObjectW on its
// bitmaps, GetDIBits, DeleteObject, a device context from GetDC or
// CreateCompatibleDC). Implemented by the `resources` module.
//
// Nothing is drawn here: a bitmap is memory in the process (32 bits per
// pixel, or 1 bit for a mask), a device context only what GetDIBits asks
// for. A program that shows an icon reads its pixels with GetIconInfo and
// GetDIBits, as a Windows program converting it for its toolkit would.
//
// Icons come from icon groups (RT_GROUP_ICON with their RT_ICON images) in
// the resources of PE files and of the suite's ELF programs
// (win/versionstamp.h), and from .ico files. Images are device-independent
// bitmaps of 1, 4, 8, 24 or 32 bits per pixel with their AND mask; images
// stored as PNG are passed over in favour of the group's other images.
#pragma once

#include "win/types.h"
#include "win/winuser.h"

using HGDIOBJ = void*;
using HBITMAP = struct HBITMAP__*;
using HDC = struct HDC__*;
using HFONT = struct HFONT__*;

// The stock font that stands for the system's dialog font.
inline constexpr int DEFAULT_GUI_FONT = 17;

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

struct ICONINFO {
  BOOL fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;
  HBITMAP hbmColor;
};
using PICONINFO = ICONINFO*;

inline constexpr DWORD BI_RGB = 0;
inline constexpr UINT DIB_RGB_COLORS = 0;

// Resource types of icons.
inline constexpr WORD RT_ICON = 3;
inline constexpr WORD RT_GROUP_ICON = 14;

extern "C" {
// Icons of `file` (a program, a library or a .ico file): with `index` -1
// and no places given, the number of icon groups the file holds (a .ico
// file: 1). Else up to `count` icons from the group at `index` in the
// file's order (named groups before numbered ones, each kind ascending),
// or, for a negative `index`, from the group whose resource id is -index;
// each in the large (SM_CXICON) and small (SM_CXSMICON) size that is asked
// for, the closest image of the group scaled when none has that size. The
// number of groups extracted; 0 when none, with the error.
CALVORIX_EXPORT UINT ExtractIconExW(LPCWSTR file, int index, HICON* large, HICON* small, UINT count);
// A new colour bitmap (32 bits per pixel, the alpha kept) and mask bitmap
// (1 bit, set where the icon is transparent) of the icon; the caller
// deletes both with DeleteObject.
CALVORIX_EXPORT BOOL GetIconInfo(HICON icon, PICONINFO info);
CALVORIX_EXPORT BOOL DestroyIcon(HICON icon);

// BITMAP of a bitmap (`size` at least sizeof(BITMAP)); bmBits is NULL, as
// for a bitmap that is not a DIB section. The bytes written, 0 on failure.
CALVORIX_EXPORT int GetObjectW(HGDIOBJ object, int size, LPVOID buffer);
CALVORIX_EXPORT BOOL DeleteObject(HGDIOBJ object);
// Rows [start, start + lines) of the bitmap as a DIB of info's format:
// 32 bits per pixel (BGRA) or 1 bit (with its two colours, black and white,
// written to bmiColors), bottom-up for a positive biHeight, top-down for a
// negative one. With `bits` NULL and biBitCount 0 the header is filled with
// the bitmap's own size and format. The rows copied, 0 on failure.
CALVORIX_EXPORT int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, BITMAPINFO* info,
                              UINT usage);
// The screen's device context (window NULL) and memory contexts.
CALVORIX_EXPORT HDC GetDC(HWND window);
CALVORIX_EXPORT int ReleaseDC(HWND window, HDC dc);
CALVORIX_EXPORT HDC CreateCompatibleDC(HDC dc);
CALVORIX_EXPORT BOOL DeleteDC(HDC dc);

// DEFAULT_GUI_FONT only (face kDefaultGuiFontFace); null for any other.
CALVORIX_EXPORT HGDIOBJ GetStockObject(int object);
// A device context holds the font selected into it (the stock font at
// first); the object selected before, null on failure.
CALVORIX_EXPORT HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// The face of the context's font, cut to `size` - 1 characters; the
// characters copied with the zero, 0 on failure.
CALVORIX_EXPORT int GetTextFaceW(HDC dc, int size, LPWSTR face);
}

inline constexpr char16_t kDefaultGuiFontFace[] = u"MS Shell Dlg";
