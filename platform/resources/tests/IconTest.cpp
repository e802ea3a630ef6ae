// Icons read back from a PE library the resource compiler made and from
// .ico files: the count, groups by index and by resource id, the pixels and
// masks of 4- and 8-bit images through GetIconInfo and GetDIBits in both row
// orders, the handles' lifetimes, and the machine's own shell32.dll.
#include <cstring>
#include <vector>

#include "platform/resources/tests/ResourceTestFiles.h"
#include "win/errors.h"
#include "win/gdi.h"
#include "win/handles.h"

namespace {

using IconTest = ResourceFilesTest;

// An icon's pixels as a program converting it for its toolkit reads them.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<DWORD> bgra;        // top row first
  std::vector<bool> transparent;  // from the mask
  bool operator==(const Pixels&) const = default;
  DWORD At(int x, int y) const { return bgra[static_cast<size_t>(y) * width + x]; }
  bool Clear(int x, int y) const { return transparent[static_cast<size_t>(y) * width + x]; }
};

Pixels ReadIcon(HICON icon) {
  Pixels pixels;
  ICONINFO info{};
  EXPECT_TRUE(GetIconInfo(icon, &info));
  BITMAP colour{}, mask{};
  EXPECT_EQ(GetObjectW(info.hbmColor, sizeof colour, &colour), static_cast<int>(sizeof(BITMAP)));
  EXPECT_EQ(GetObjectW(info.hbmMask, sizeof mask, &mask), static_cast<int>(sizeof(BITMAP)));
  EXPECT_EQ(colour.bmBitsPixel, 32);
  EXPECT_EQ(mask.bmBitsPixel, 1);
  EXPECT_EQ(mask.bmWidth, colour.bmWidth);
  EXPECT_EQ(mask.bmHeight, colour.bmHeight);
  pixels.width = colour.bmWidth;
  pixels.height = colour.bmHeight;
  HDC dc = GetDC(nullptr);

  // Colours top-down.
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  format.bmiHeader.biWidth = pixels.width;
  format.bmiHeader.biHeight = -pixels.height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  pixels.bgra.resize(static_cast<size_t>(pixels.width) * pixels.height);
  EXPECT_EQ(GetDIBits(dc, info.hbmColor, 0, pixels.height, pixels.bgra.data(), &format, DIB_RGB_COLORS), pixels.height);

  // The mask bottom-up, one bit a pixel, with its two colours.
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colours[2];
  } mask_format{};
  mask_format.header = format.bmiHeader;
  mask_format.header.biHeight = pixels.height;
  mask_format.header.biBitCount = 1;
  const size_t row = ((pixels.width + 31) / 32) * 4;
  std::vector<BYTE> bits(row * pixels.height);
  EXPECT_EQ(GetDIBits(dc, info.hbmMask, 0, pixels.height, bits.data(), reinterpret_cast<BITMAPINFO*>(&mask_format),
                      DIB_RGB_COLORS),
            pixels.height);
  EXPECT_EQ(mask_format.colours[1].rgbRed, 0xFF);
  for (int y = 0; y < pixels.height; ++y)
    for (int x = 0; x < pixels.width; ++x)
      pixels.transparent.push_back((bits[(pixels.height - 1 - y) * row + x / 8] >> (7 - x % 8)) & 1);

  EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
  EXPECT_TRUE(DeleteObject(info.hbmColor));
  EXPECT_TRUE(DeleteObject(info.hbmMask));
  return pixels;
}

// The large and the small icon of one group, read and destroyed.
struct Pair {
  Pixels large, small;
  bool operator==(const Pair&) const = default;
};
std::optional<Pair> Extract(const std::u16string& file, int index) {
  HICON large = nullptr, small = nullptr;
  if (ExtractIconExW(file.c_str(), index, &large, &small, 1) != 1) return std::nullopt;
  Pair pair{ReadIcon(large), ReadIcon(small)};
  EXPECT_TRUE(DestroyIcon(large));
  EXPECT_TRUE(DestroyIcon(small));
  return pair;
}

TEST_F(IconTest, GroupsAreCountedInProgramsAndIconFiles) {
  const struct {
    std::u16string file;
    UINT groups;
  } cases[] = {
      {Place(Sample()), 3},
      {Place(Art("sample.ico")), 1},
      {u"C:\\Windows\\system32\\shell32.dll", 5},
      {u"C:\\Files\\missing.dll", 0},
      {Write("notes.txt", "neither a program nor an icon"), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExtractIconExW(c.file.c_str(), -1, nullptr, nullptr, 0), c.groups) << win::ToUtf8(c.file);
}

TEST_F(IconTest, GroupsAreFoundByIndexAndByResourceId) {
  const std::u16string library = Place(Sample());
  const auto folder = Extract(Place(Art("folder.ico")), 0);
  const auto sample = Extract(Place(Art("sample.ico")), 0);
  const auto document = Extract(Place(Art("document.ico")), 0);
  ASSERT_TRUE(folder && sample && document);
  const struct {
    int index;
    std::optional<Pair> expected;
  } cases[] = {
      {0, folder},  // the named group comes before the numbered ones
      {1, sample},       {2, document},      {-7, sample},       {-9, document},
      {3, std::nullopt}, {-8, std::nullopt}, {-1, std::nullopt},  // no group with id 1
  };
  for (const auto& c : cases) EXPECT_EQ(Extract(library, c.index), c.expected) << "index " << c.index;

  // Two groups at once, from the given index on.
  HICON large[2] = {}, small[2] = {};
  ASSERT_EQ(ExtractIconExW(library.c_str(), 1, large, small, 2), 2u);
  EXPECT_EQ(ReadIcon(large[1]), document->large);
  for (HICON icon : {large[0], large[1], small[0], small[1]}) EXPECT_TRUE(DestroyIcon(icon));
}

TEST_F(IconTest, PaletteImagesDecodeWithTheirMasks) {
  const auto icon = Extract(Place(Sample()), -7);
  ASSERT_TRUE(icon);
  // The small icon is the 16-pixel, 4-bit image: colour 1 on the left, 2 on
  // the right, the top-left corner clear.
  const Pixels& s = icon->small;
  ASSERT_EQ(s.width, 16);
  ASSERT_EQ(s.height, 16);
  EXPECT_EQ(s.At(6, 10), 0xFFC04020u);
  EXPECT_EQ(s.At(12, 2), 0xFF2040C0u);
  EXPECT_TRUE(s.Clear(1, 1));
  EXPECT_EQ(s.At(1, 1) >> 24, 0u);
  EXPECT_FALSE(s.Clear(5, 1));
  // The large one is the 32-pixel, 8-bit image: colour 5 above, 6 below,
  // the bottom-right corner clear.
  const Pixels& l = icon->large;
  ASSERT_EQ(l.width, 32);
  EXPECT_EQ(l.At(3, 4), 0xFF30A010u);
  EXPECT_EQ(l.At(3, 20), 0xFF909090u);
  EXPECT_TRUE(l.Clear(30, 30));
  EXPECT_FALSE(l.Clear(30, 20));
}

TEST_F(IconTest, HandlesEndOnceAndOnlyAsTheirKind) {
  HICON icon = nullptr;
  ASSERT_EQ(ExtractIconExW(Place(Art("document.ico")).c_str(), 0, &icon, nullptr, 1), 1u);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  EXPECT_FALSE(DestroyIcon(reinterpret_cast<HICON>(info.hbmColor)));
  EXPECT_FALSE(DeleteObject(icon));
  EXPECT_TRUE(DeleteObject(info.hbmColor));
  EXPECT_FALSE(DeleteObject(info.hbmColor));
  EXPECT_TRUE(DeleteObject(info.hbmMask));
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_FALSE(DestroyIcon(icon));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(GetIconInfo(icon, &info));
  BITMAP bitmap;
  EXPECT_EQ(GetObjectW(info.hbmMask, sizeof bitmap, &bitmap), 0);
}

// The machine's shell32.dll holds our document (0), closed folder (3) and
// open folder (4) icons, as the file-type icons expect them.
TEST_F(IconTest, MachineShellLibraryHoldsDocumentAndFolderIcons) {
  const std::u16string shell = u"C:\\Windows\\system32\\shell32.dll";
  const auto document = Extract(shell, 0), closed = Extract(shell, 3), open = Extract(shell, 4);
  ASSERT_TRUE(document && closed && open);
  EXPECT_EQ(closed, Extract(Place(Art("folder.ico")), 0));
  EXPECT_EQ(open, Extract(Place(Art("folder-open.ico")), 0));
  EXPECT_EQ(document, Extract(Place(Art("document.ico")), 0));
  EXPECT_NE(closed, open);
  EXPECT_EQ(document->large.width, GetSystemMetrics(SM_CXICON));
  EXPECT_EQ(document->small.width, GetSystemMetrics(SM_CXSMICON));
}

}  // namespace
