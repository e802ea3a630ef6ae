// File versions read back: a PE library whose version resource the
// resource compiler made, an ELF library carrying the build's version, the
// files that have none, a buffer too short for the block, and damaged files.
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/resources/tests/ResourceTestFiles.h"
#include "win/errors.h"
#include "win/gdi.h"
#include "win/handles.h"
#include "win/version.h"

namespace {

using VersionTest = ResourceFilesTest;

// Asks for the size first, then fetches the block into a buffer of just that size, the order a
// caller needs. The handle starts at 7 so that reading 0 afterwards proves the call wrote it. A
// size of 0 already fails the test, and the && then keeps the second call from running with an
// empty buffer.
std::vector<BYTE> VersionBlock(const std::u16string& file) {
  DWORD handle = 7;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
  EXPECT_NE(size, 0u) << "error " << GetLastError();
  EXPECT_EQ(handle, 0u);
  std::vector<BYTE> block(size);
  EXPECT_TRUE(size && GetFileVersionInfoW(file.c_str(), 0, size, block.data()));
  return block;
}

std::optional<std::u16string> Text(const std::vector<BYTE>& block, const char16_t* path) {
  LPVOID value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), path, &value, &length)) return std::nullopt;
  const auto* text = static_cast<const char16_t*>(value);
  EXPECT_EQ(length, std::char_traits<char16_t>::length(text) + 1) << "length counts the terminator";
  return std::u16string(text);
}

// The path of a single backslash holds only empty names, which VerQueryValueW skips, so it stays
// at the root block. The root's value is binary and its length therefore counts bytes.
VS_FIXEDFILEINFO Fixed(const std::vector<BYTE>& block) {
  LPVOID value = nullptr;
  UINT length = 0;
  VS_FIXEDFILEINFO info{};
  EXPECT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
  EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  if (value) std::memcpy(&info, value, sizeof info);
  EXPECT_EQ(info.dwSignature, VS_FFI_SIGNATURE);
  return info;
}

TEST_F(VersionTest, CompiledVersionResourceReadsBack) {
  const auto block = VersionBlock(Place(Sample()));
  const VS_FIXEDFILEINFO info = Fixed(block);
  EXPECT_EQ(info.dwFileVersionMS, 0x00030001u);
  EXPECT_EQ(info.dwFileVersionLS, 0x0004000Fu);
  EXPECT_EQ(info.dwProductVersionMS, 0x00030001u);
  EXPECT_EQ(info.dwProductVersionLS, 0u);
  EXPECT_EQ(info.dwFileType, VFT_DLL);

  LPVOID value = nullptr;
  UINT length = 0;
  // A binary value, so 4 is a byte count: two WORDs, language 0x0409 and code page 1200. As 1200
  // is 0x04B0, the pair spells 040904B0, the name of the string table in the paths below.
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(static_cast<WORD*>(value)[0], 0x0409);
  EXPECT_EQ(static_cast<WORD*>(value)[1], 1200);

  // The last two rows miss at different depths: a name absent from an existing table, then a table
  // that is itself absent.
  const struct {
    const char16_t* path;
    std::optional<std::u16string> text;
  } cases[] = {
      {u"\\StringFileInfo\\040904B0\\FileVersion", u"3.1.4.15"},
      {u"\\stringfileinfo\\040904b0\\companyname", u"Ostrel"},  // names without case
      {u"\\StringFileInfo\\040904B0\\FileDescription", u"Resource sample"},
      {u"\\StringFileInfo\\040904B0\\ProductName", std::nullopt},
      {u"\\StringFileInfo\\04070000\\FileVersion", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(block, c.path), c.text) << win::ToUtf8(c.path);
}

TEST_F(VersionTest, SuiteProgramsAnswerTheBuildsVersion) {
  const auto block = VersionBlock(Place(tests_ / "CvxVersionProbe.dll"));
  unsigned parts[4] = {};
  char dot;
  std::istringstream(CALVORIX_BUILD_VERSION) >> parts[0] >> dot >> parts[1] >> dot >> parts[2] >> dot >> parts[3];
  const VS_FIXEDFILEINFO info = Fixed(block);
  EXPECT_EQ(info.dwFileVersionMS, parts[0] << 16 | parts[1]);
  EXPECT_EQ(info.dwFileVersionLS, parts[2] << 16 | parts[3]);
  EXPECT_EQ(info.dwFileType, VFT_DLL);
  EXPECT_EQ(Text(block, u"\\StringFileInfo\\040904B0\\FileVersion"), win::FromUtf8(CALVORIX_BUILD_VERSION));
  EXPECT_EQ(Text(block, u"\\StringFileInfo\\040904B0\\OriginalFilename"), u"CvxVersionProbe.dll");
  EXPECT_EQ(Text(block, u"\\StringFileInfo\\040904B0\\ProductName"), u"Calvorix");
  EXPECT_EQ(Text(block, u"\\StringFileInfo\\040904B0\\FileDescription"), u"Version probe");
}

TEST_F(VersionTest, FilesWithoutVersionGiveTheReason) {
  const std::filesystem::path shell = std::filesystem::path(std::getenv("CALVORIX_BIN_DIR")) / "shell32.dll";
  const struct {
    std::u16string file;
    DWORD error;
  } cases[] = {
      {u"C:\\Files\\missing.dll", ERROR_FILE_NOT_FOUND},
      {Write("notes.txt", "MZ is not enough to be a program"), ERROR_BAD_EXE_FORMAT},
      {Write("empty.dll", ""), ERROR_BAD_EXE_FORMAT},
      {Place("/proc/self/exe"), ERROR_RESOURCE_DATA_NOT_FOUND},  // an ELF program without resources
      {Place(shell), ERROR_RESOURCE_TYPE_NOT_FOUND},             // resources, but icons only
  };
  for (const auto& c : cases) {
    // Cleared for each row, so an error left by the row before cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeW(c.file.c_str(), nullptr), 0u) << win::ToUtf8(c.file);
    EXPECT_EQ(GetLastError(), c.error) << win::ToUtf8(c.file);
    // 64 bytes is more than the six-byte block header, so the call gets past its parameter check
    // and the refusal comes from the file.
    BYTE block[64];
    EXPECT_FALSE(GetFileVersionInfoW(c.file.c_str(), 0, sizeof block, block));
  }
}

TEST_F(VersionTest, ShortBufferIsReadOnlyAsFarAsItGoes) {
  const std::u16string file = Place(Sample());
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), nullptr);
  // The resource must be longer than the 100 bytes asked for below, or nothing would be cut.
  ASSERT_GT(size, 120u);
  // The fixed information (ending at byte 92) fits; the texts after it do not.
  std::vector<BYTE> block(size, 0xCC);
  // The copy's leading length is cut to 100 as well. The first child starts at 92 and claims more
  // than the 8 bytes left, so the text lookup fails there.
  ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, 100, block.data()));
  Fixed(block);
  EXPECT_EQ(Text(block, u"\\StringFileInfo\\040904B0\\FileVersion"), std::nullopt);
  // The first byte past the stated size keeps its fill, so the copy stopped at 100.
  EXPECT_EQ(block[100], 0xCC);
}

TEST_F(VersionTest, BlockClaimingMoreThanTheFileHoldsIsCut) {
  // The root block's length says 0xFFFF bytes; the resource holds fewer.
  std::string bytes = Read(Sample());
  const std::u16string key = u"VS_VERSION_INFO";
  const size_t at = bytes.find(std::string(reinterpret_cast<const char*>(key.data()), key.size() * 2));
  ASSERT_NE(at, std::string::npos);
  // Three WORDs stand before the key: length, value length and type. The length is thus the two
  // bytes starting six before it.
  bytes[at - 6] = bytes[at - 5] = '\xFF';
  const std::u16string file = Write("claims.dll", bytes);
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  ASSERT_LT(size, 0xFFFFu);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, block.data()));
  // The length word, low byte first, now equals what was copied, not the claimed 0xFFFF.
  EXPECT_EQ(block[0] | block[1] << 8, static_cast<int>(size));
  EXPECT_EQ(Text(block, u"\\StringFileInfo\\040904B0\\FileVersion"), u"3.1.4.15");
  // Shorter than a block header, so refused before the file is opened.
  BYTE tiny[4];
  EXPECT_FALSE(GetFileVersionInfoW(file.c_str(), 0, sizeof tiny, tiny));
}

// The raw offset of the PE file's section named ".rsrc" (0 when absent).
size_t ResourceSectionOffset(const std::string& pe) {
  // Fields are little-endian and may be two bytes wide; the zeroed DWORD keeps the upper bytes
  // clear.
  auto get = [&](size_t at, size_t bytes) {
    DWORD value = 0;
    std::memcpy(&value, pe.data() + at, bytes);
    return static_cast<size_t>(value);
  };
  // The DWORD at 0x3C locates the PE signature. Four signature bytes and a 20-byte file header
  // make the 24, and the optional header, whose size is read at +20, lies before the section
  // table.
  const size_t header = get(0x3C, 4), sections = get(header + 6, 2);
  const size_t table = header + 24 + get(header + 20, 2);
  // Entries are 40 bytes. Comparing six characters takes in the zero after the name, so a longer
  // name starting with .rsrc does not match.
  for (size_t i = 0; i < sections; ++i)
    if (pe.compare(table + i * 40, 6, std::string(".rsrc\0", 6)) == 0) return get(table + i * 40 + 20, 4);
  return 0;
}

// Every byte of the headers and of the resource directories damaged in
// turn, and the file cut short along its length: each answer is the whole
// resource or a refusal, and nothing is read outside what the file holds.
TEST_F(VersionTest, DamagedFilesAreRefusedWithoutReadingOutside) {
  const std::string good = Read(Sample());
  const std::u16string name = Write("damaged.dll", good);
  const DWORD whole = GetFileVersionInfoSizeW(name.c_str(), nullptr);
  ASSERT_NE(whole, 0u);
  const size_t resources = ResourceSectionOffset(good);
  ASSERT_NE(resources, 0u);
  const std::filesystem::path host = files_ / "damaged.dll";
  auto probe = [&](const std::string& bytes, const std::string& what) {
    std::ofstream(host, std::ios::binary | std::ios::trunc) << bytes;
    const DWORD size = GetFileVersionInfoSizeW(name.c_str(), nullptr);
    // Damage may hit the size field itself, so a different size is accepted while it stays below
    // the file's length.
    EXPECT_TRUE(size == 0 || size == whole || size < bytes.size()) << what;
    if (size != 0) {
      std::vector<BYTE> block(size);
      if (GetFileVersionInfoW(name.c_str(), 0, size, block.data())) {
        LPVOID value;
        UINT length;
        // The result is ignored, since the damage may or may not reach this text; the walk through
        // the blocks is what is exercised.
        VerQueryValueW(block.data(), u"\\StringFileInfo\\040904B0\\FileVersion", &value, &length);
      }
    }
    HICON icon = nullptr;
    if (ExtractIconExW(name.c_str(), 1, &icon, nullptr, 1) == 1) {
      EXPECT_TRUE(DestroyIcon(icon)) << what;
    }
  };
  // The headers and section table, then the directory tree with its names
  // and data entries at the start of the resource section.
  for (size_t at = 0; at < good.size() && at < 0x200; ++at) {
    std::string bad = good;
    // Flipping all eight bits changes the byte whatever it was, and the fresh copy keeps the
    // damage to one byte at a time.
    bad[at] = static_cast<char>(bad[at] ^ 0xFF);
    probe(bad, "byte " + std::to_string(at));
  }
  for (size_t at = resources; at < good.size() && at < resources + 0x180; ++at) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0xFF);
    probe(bad, "byte " + std::to_string(at));
  }
  // Starts with an empty file. The odd step makes the cuts fall at varying alignments: 997, 1994,
  // 2991.
  for (size_t length = 0; length < good.size(); length += 997)
    probe(good.substr(0, length), "cut at " + std::to_string(length));
}

}  // namespace
