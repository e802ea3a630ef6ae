// Icon images: the device-independent bitmaps stored in RT_ICON resources
// and .ico files, decoded to BGRA pixels with their mask, and the choice of
// a group's image for a size.
//
// An image is a BITMAPINFOHEADER whose height counts the colour rows and the
// mask rows together, a colour table for 1, 4 and 8 bits per pixel, the
// colour rows and then the 1-bit AND mask rows, both bottom-up, each row
// padded to four bytes. A 32-bit image carries its own alpha; when every
// alpha is zero (an image made before alpha was used), the mask decides.
#include <algorithm>
#include <cstdlib>

#include "platform/resources/ResourcesInternal.h"
#include "win/gdi.h"
#include "win/littleendian.h"

namespace win::resources {
namespace {

constexpr int kMaxIconSide = 256;
constexpr BYTE kPngMagic[] = {0x89, 'P', 'N', 'G'};

size_t RowBytes(int width, int bits) { return ((static_cast<size_t>(width) * bits + 31) / 32) * 4; }

}  // namespace

std::optional<IconImage> DecodeIconImage(std::span<const BYTE> data) {
  if (data.size() < sizeof(BITMAPINFOHEADER)) return std::nullopt;
  if (std::equal(std::begin(kPngMagic), std::end(kPngMagic), data.begin())) return std::nullopt;
  const DWORD header_bytes = Get32(&data[0]);
  const LONG width = static_cast<LONG>(Get32(&data[4]));
  const LONG double_height = static_cast<LONG>(Get32(&data[8]));
  const WORD bits = Get16(&data[14]);
  const DWORD compression = Get32(&data[16]);
  DWORD colours_used = Get32(&data[32]);
  if (header_bytes < sizeof(BITMAPINFOHEADER) || header_bytes > data.size() || compression != BI_RGB)
    return std::nullopt;
  if (width <= 0 || width > kMaxIconSide || double_height <= 0 || double_height % 2 != 0 ||
      double_height / 2 > kMaxIconSide)
    return std::nullopt;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::nullopt;
  const int height = double_height / 2;

  size_t at = header_bytes;
  std::vector<RGBQUAD> palette;
  if (bits <= 8) {
    const DWORD full = 1u << bits;
    if (colours_used == 0 || colours_used > full) colours_used = full;
    if (data.size() - at < colours_used * 4ull) return std::nullopt;
    for (DWORD i = 0; i < colours_used; ++i, at += 4) palette.push_back({data[at], data[at + 1], data[at + 2], 0});
  }
  const size_t colour_row = RowBytes(width, bits), mask_row = RowBytes(width, 1);
  const size_t colour_bytes = colour_row * height, mask_bytes = mask_row * height;
  if (data.size() - at < colour_bytes) return std::nullopt;
  const BYTE* colours = &data[at];
  // Some writers leave out the mask of a 32-bit image; it is then opaque.
  const bool has_mask = data.size() - at - colour_bytes >= mask_bytes;
  const BYTE* mask = has_mask ? colours + colour_bytes : nullptr;

  IconImage image;
  image.width = width;
  image.height = height;
  image.bgra.assign(static_cast<size_t>(width) * height * 4, 0);
  image.transparent.assign(static_cast<size_t>(width) * height, false);
  bool any_alpha = false;
  for (int y = 0; y < height; ++y) {
    const BYTE* row = colours + colour_row * (height - 1 - y);  // stored bottom-up
    const BYTE* mask_bits = mask ? mask + mask_row * (height - 1 - y) : nullptr;
    for (int x = 0; x < width; ++x) {
      BYTE* pixel = &image.bgra[(static_cast<size_t>(y) * width + x) * 4];
      if (bits == 32) {
        std::copy_n(row + x * 4, 4, pixel);
        any_alpha = any_alpha || pixel[3] != 0;
      } else if (bits == 24) {
        std::copy_n(row + x * 3, 3, pixel);
      } else {
        const int per_byte = 8 / bits;
        const int shift = (per_byte - 1 - x % per_byte) * bits;
        const DWORD index = (row[x / per_byte] >> shift) & ((1u << bits) - 1);
        if (index < palette.size()) {
          pixel[0] = palette[index].rgbBlue;
          pixel[1] = palette[index].rgbGreen;
          pixel[2] = palette[index].rgbRed;
        }
      }
      if (mask_bits) image.transparent[static_cast<size_t>(y) * width + x] = (mask_bits[x / 8] >> (7 - x % 8)) & 1;
    }
  }
  if (!any_alpha) {
    for (size_t i = 0; i < image.transparent.size(); ++i) image.bgra[i * 4 + 3] = image.transparent[i] ? 0 : 0xFF;
  } else if (!has_mask) {
    for (size_t i = 0; i < image.transparent.size(); ++i) image.transparent[i] = image.bgra[i * 4 + 3] == 0;
  }
  return image;
}

const IconCandidate* ChooseIconImage(const std::vector<IconCandidate>& candidates, int size) {
  const IconCandidate* best = nullptr;
  auto better = [size](const IconCandidate& a, const IconCandidate& b) {
    // Nearer in size first; between equals, a larger image scales down
    // better than a smaller one scales up; then more colours.
    const int da = std::abs(a.width - size), db = std::abs(b.width - size);
    if (da != db) return da < db;
    if (a.width != b.width) return a.width > b.width;
    return a.bit_count > b.bit_count;
  };
  for (const IconCandidate& candidate : candidates) {
    if (candidate.data.size() >= 4 && std::equal(std::begin(kPngMagic), std::end(kPngMagic), candidate.data.begin()))
      continue;
    if (best == nullptr || better(candidate, *best)) best = &candidate;
  }
  return best;
}

IconImage ScaleIconImage(const IconImage& image, int size) {
  if (image.width == size && image.height == size) return image;
  IconImage scaled;
  scaled.width = scaled.height = size;
  scaled.bgra.resize(static_cast<size_t>(size) * size * 4);
  scaled.transparent.resize(static_cast<size_t>(size) * size);
  for (int y = 0; y < size; ++y) {
    const int from_y = y * image.height / size;
    for (int x = 0; x < size; ++x) {
      const size_t from = static_cast<size_t>(from_y) * image.width + x * image.width / size;
      const size_t to = static_cast<size_t>(y) * size + x;
      std::copy_n(&image.bgra[from * 4], 4, &scaled.bgra[to * 4]);
      scaled.transparent[to] = image.transparent[from];
    }
  }
  return scaled;
}

}  // namespace win::resources
