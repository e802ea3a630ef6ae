// The process's icons, bitmaps and device contexts, and the calls that read
// them: GetIconInfo, DestroyIcon, GetObjectW, GetDIBits, DeleteObject,
// GetDC/ReleaseDC, CreateCompatibleDC/DeleteDC, the stock dialog font with
// SelectObject and GetTextFaceW.
//
// Each object lives in one table under a handle value of its own (never 0,
// never reused while the process runs), so that a handle of one kind given
// where another is expected, or one already destroyed, fails cleanly
// instead of reaching freed memory.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/resources/ResourcesInternal.h"
#include "win/errors.h"
#include "win/gdi.h"
#include "win/handles.h"

namespace win::resources {
namespace {

constexpr DWORD kWhite = 0x00FFFFFF;

struct GdiObject {
  virtual ~GdiObject() = default;
};

// A bitmap: 32 bits per pixel (BGRA as a little-endian DWORD) or 1 bit per
// pixel (kept as black 0 or white kWhite), top row first.
struct BitmapObject : GdiObject {
  int width = 0;
  int height = 0;
  WORD bits = 32;
  std::vector<DWORD> pixels;
};

struct IconObject : GdiObject {
  IconImage image;
};

struct FontObject : GdiObject {
  std::u16string face;
};

// A device context: the font selected into it (the stock font while none).
struct DcObject : GdiObject {
  std::mutex lock;
  HGDIOBJ font = nullptr;
};

class ObjectTable {
 public:
  ULONG_PTR Insert(std::shared_ptr<GdiObject> object) {
    std::lock_guard<std::mutex> guard(lock_);
    const ULONG_PTR handle = next_;
    next_ += 4;
    objects_.emplace(handle, std::move(object));
    return handle;
  }
  template <typename T>
  std::shared_ptr<T> Find(const void* handle) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = objects_.find(reinterpret_cast<ULONG_PTR>(handle));
    return it == objects_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }
  template <typename T>
  bool Remove(const void* handle) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = objects_.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == objects_.end() || !std::dynamic_pointer_cast<T>(it->second)) return false;
    objects_.erase(it);
    return true;
  }

 private:
  std::mutex lock_;
  std::unordered_map<ULONG_PTR, std::shared_ptr<GdiObject>> objects_;
  ULONG_PTR next_ = 0x10000;  // clear of small integers and of kernel handles
};

ObjectTable& Objects() {
  static ObjectTable* table = new ObjectTable;  // outlives every static owner of a handle
  return *table;
}

HBITMAP NewBitmap(int width, int height, WORD bits, std::vector<DWORD> pixels) {
  auto bitmap = std::make_shared<BitmapObject>();
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bits = bits;
  bitmap->pixels = std::move(pixels);
  return reinterpret_cast<HBITMAP>(Objects().Insert(std::move(bitmap)));
}

size_t DibRowBytes(int width, int bits) { return ((static_cast<size_t>(width) * bits + 31) / 32) * 4; }

// One pixel of a bitmap written into a DIB row of `bits` per pixel.
void PutDibPixel(BYTE* row, int x, WORD bits, DWORD pixel) {
  switch (bits) {
    case 32:
      for (int i = 0; i < 4; ++i) row[x * 4 + i] = static_cast<BYTE>(pixel >> (8 * i));
      break;
    case 24:
      for (int i = 0; i < 3; ++i) row[x * 3 + i] = static_cast<BYTE>(pixel >> (8 * i));
      break;
    case 1: {
      // White (the mask's transparent) is colour 1; nearer white than black
      // for a colour bitmap.
      const int sum = (pixel & 0xFF) + ((pixel >> 8) & 0xFF) + ((pixel >> 16) & 0xFF);
      const BYTE bit = static_cast<BYTE>(0x80 >> (x % 8));
      if (sum >= 3 * 128)
        row[x / 8] |= bit;
      else
        row[x / 8] &= static_cast<BYTE>(~bit);
      break;
    }
  }
}

}  // namespace

HICON CreateIconFromImage(IconImage image) {
  auto icon = std::make_shared<IconObject>();
  icon->image = std::move(image);
  return reinterpret_cast<HICON>(Objects().Insert(std::move(icon)));
}

int IconSide(bool large) { return GetSystemMetrics(large ? SM_CXICON : SM_CXSMICON); }

}  // namespace win::resources

using namespace win::resources;

extern "C" {

BOOL GetIconInfo(HICON icon, PICONINFO info) {
  auto object = Objects().Find<IconObject>(icon);
  if (!object || info == nullptr) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const IconImage& image = object->image;
  std::vector<DWORD> colour(image.transparent.size()), mask(image.transparent.size());
  for (size_t i = 0; i < colour.size(); ++i) {
    colour[i] = static_cast<DWORD>(image.bgra[i * 4]) | (static_cast<DWORD>(image.bgra[i * 4 + 1]) << 8) |
                (static_cast<DWORD>(image.bgra[i * 4 + 2]) << 16) | (static_cast<DWORD>(image.bgra[i * 4 + 3]) << 24);
    mask[i] = image.transparent[i] ? kWhite : 0;
  }
  info->fIcon = TRUE;
  info->xHotspot = static_cast<DWORD>(image.width / 2);
  info->yHotspot = static_cast<DWORD>(image.height / 2);
  info->hbmColor = NewBitmap(image.width, image.height, 32, std::move(colour));
  info->hbmMask = NewBitmap(image.width, image.height, 1, std::move(mask));
  return TRUE;
}

BOOL DestroyIcon(HICON icon) {
  if (Objects().Remove<IconObject>(icon)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

int GetObjectW(HGDIOBJ object, int size, LPVOID buffer) {
  auto bitmap = Objects().Find<BitmapObject>(object);
  if (!bitmap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (buffer == nullptr) return sizeof(BITMAP);
  if (size < static_cast<int>(sizeof(BITMAP))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAP answer{};
  answer.bmWidth = bitmap->width;
  answer.bmHeight = bitmap->height;
  answer.bmPlanes = 1;
  answer.bmBitsPixel = bitmap->bits;
  // A device-dependent bitmap's rows are padded to two bytes.
  answer.bmWidthBytes = static_cast<LONG>(((static_cast<size_t>(bitmap->width) * bitmap->bits + 15) / 16) * 2);
  std::memcpy(buffer, &answer, sizeof answer);
  return sizeof(BITMAP);
}

BOOL DeleteObject(HGDIOBJ object) {
  if (Objects().Remove<BitmapObject>(object)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

int GetDIBits(HDC dc, HBITMAP handle, UINT start, UINT lines, LPVOID bits, BITMAPINFO* info, UINT usage) {
  auto bitmap = Objects().Find<BitmapObject>(handle);
  if (!Objects().Find<DcObject>(dc) || !bitmap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (info == nullptr || usage != DIB_RGB_COLORS || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAPINFOHEADER& header = info->bmiHeader;
  if (bits == nullptr && header.biBitCount == 0) {
    // The caller asks what the bitmap is.
    header.biWidth = bitmap->width;
    header.biHeight = bitmap->height;
    header.biPlanes = 1;
    header.biBitCount = bitmap->bits;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(DibRowBytes(bitmap->width, bitmap->bits) * bitmap->height);
    return bitmap->height;
  }
  const WORD out_bits = header.biBitCount;
  const bool top_down = header.biHeight < 0;
  const LONG out_height = top_down ? -header.biHeight : header.biHeight;
  if ((out_bits != 1 && out_bits != 24 && out_bits != 32) || header.biCompression != BI_RGB ||
      header.biWidth != bitmap->width || out_height != bitmap->height) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t row_bytes = DibRowBytes(bitmap->width, out_bits);
  header.biSizeImage = static_cast<DWORD>(row_bytes * bitmap->height);
  if (out_bits == 1) {
    info->bmiColors[0] = RGBQUAD{0, 0, 0, 0};
    (&info->bmiColors[0])[1] = RGBQUAD{0xFF, 0xFF, 0xFF, 0};  // the caller's table has room for both
  }
  if (bits == nullptr) return bitmap->height;
  if (start >= static_cast<UINT>(bitmap->height)) return 0;
  const UINT copied = std::min<UINT>(lines, static_cast<UINT>(bitmap->height) - start);
  BYTE* out = static_cast<BYTE*>(bits);
  for (UINT r = 0; r < copied; ++r) {
    // Scan line `start + r`, counted from the bottom in a bottom-up DIB.
    const UINT scan = start + r;
    const int y = top_down ? static_cast<int>(scan) : bitmap->height - 1 - static_cast<int>(scan);
    BYTE* row = out + r * row_bytes;
    std::fill_n(row, row_bytes, 0);
    for (int x = 0; x < bitmap->width; ++x)
      PutDibPixel(row, x, out_bits, bitmap->pixels[static_cast<size_t>(y) * bitmap->width + x]);
  }
  return static_cast<int>(copied);
}

HGDIOBJ GetStockObject(int object) {
  if (object != DEFAULT_GUI_FONT) return nullptr;
  static const ULONG_PTR font = [] {
    auto stock = std::make_shared<FontObject>();
    stock->face = kDefaultGuiFontFace;
    return Objects().Insert(stock);
  }();
  return reinterpret_cast<HGDIOBJ>(font);
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  auto context = Objects().Find<DcObject>(dc);
  if (!context || !Objects().Find<FontObject>(object)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(context->lock);
  HGDIOBJ before = context->font ? context->font : GetStockObject(DEFAULT_GUI_FONT);
  context->font = object;
  return before;
}

int GetTextFaceW(HDC dc, int size, LPWSTR face) {
  auto context = Objects().Find<DcObject>(dc);
  if (!context || size <= 0 || !face) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  HGDIOBJ selected = nullptr;
  {
    std::lock_guard<std::mutex> guard(context->lock);
    selected = context->font ? context->font : GetStockObject(DEFAULT_GUI_FONT);
  }
  auto font = Objects().Find<FontObject>(selected);
  const std::u16string name = font ? font->face : std::u16string(kDefaultGuiFontFace);
  const std::size_t count = std::min<std::size_t>(name.size(), static_cast<std::size_t>(size - 1));
  name.copy(face, count);
  face[count] = 0;
  return static_cast<int>(count + 1);
}

HDC GetDC(HWND /*window*/) { return reinterpret_cast<HDC>(Objects().Insert(std::make_shared<DcObject>())); }

int ReleaseDC(HWND /*window*/, HDC dc) { return Objects().Remove<DcObject>(dc) ? 1 : 0; }

HDC CreateCompatibleDC(HDC /*dc*/) { return reinterpret_cast<HDC>(Objects().Insert(std::make_shared<DcObject>())); }

BOOL DeleteDC(HDC dc) {
  if (Objects().Remove<DcObject>(dc)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

}  // extern "C"
