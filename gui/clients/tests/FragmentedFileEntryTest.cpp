// The engine's most-fragmented-files list as the client unpacks it: the
// packed entry form, and lists whose counts overstate the bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "gui/clients/FragmentedFileEntry.h"

namespace {

// Packs one entry with no padding and no terminator after the name: a 4-byte unit count, the
// UTF-16 units, the double, then the two 4-byte integers. That makes 20 bytes plus two per unit,
// so a name of 4 units gives 28.
std::vector<BYTE> Entry(const std::u16string& name, double clusters, std::int32_t fragments, std::int32_t extents) {
  std::vector<BYTE> bytes;
  auto put = [&](const void* data, std::size_t size) {
    const auto* at = static_cast<const BYTE*>(data);
    bytes.insert(bytes.end(), at, at + size);
  };
  const std::uint32_t units = static_cast<std::uint32_t>(name.size());
  put(&units, 4);
  put(name.data(), 2 * name.size());
  put(&clusters, 8);
  put(&fragments, 4);
  put(&extents, 4);
  return bytes;
}

// The count is passed apart from the entries, so that a test can announce more entries than it
// packs.
std::vector<BYTE> List(std::uint32_t count, std::initializer_list<std::vector<BYTE>> entries) {
  std::vector<BYTE> bytes(4);
  std::memcpy(bytes.data(), &count, 4);
  for (const auto& entry : entries) bytes.insert(bytes.end(), entry.begin(), entry.end());
  return bytes;
}

}  // namespace

TEST(FragmentedFileEntry, AnEntryTakesTwentyBytesAndTwicePerUnit) {
  // Names of 0 and 4 units: the double after the name lies unaligned.
  const std::vector<BYTE> bytes = List(2, {Entry(u"", 3.0, 7, -1), Entry(u"C:\\a", 12345678901.0, 2, 5)});
  // Steps over the list's 4-byte count, since the entry reader starts at an entry.
  const BYTE* position = bytes.data() + 4;
  const BYTE* end = bytes.data() + bytes.size();
  CFragmentedFileEntry entry;
  entry.FileName = u"an older, longer name";
  ASSERT_EQ(ReadFragmentedFileEntryAt(entry, position, end), S_OK);
  EXPECT_EQ(position, bytes.data() + 4 + 20);
  EXPECT_EQ(entry, (CFragmentedFileEntry{u"", 3.0, 7, -1})) << "the name is replaced";
  ASSERT_EQ(ReadFragmentedFileEntryAt(entry, position, end), S_OK);
  EXPECT_EQ(position, end);
  EXPECT_EQ(entry, (CFragmentedFileEntry{u"C:\\a", 12345678901.0, 2, 5}));

  position = bytes.data();
  std::vector<CFragmentedFileEntry> list;
  ASSERT_EQ(ReadFragmentedFileListAt(list, position, end), S_OK);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].FileName, u"C:\\a");
  EXPECT_EQ(position, end);

  const std::vector<BYTE> none = List(0, {});
  position = none.data();
  // Three stale elements, which a list of count 0 has to clear while only its 4 count bytes are
  // consumed.
  list.resize(3);
  ASSERT_EQ(ReadFragmentedFileListAt(list, position, none.data() + none.size()), S_OK);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(position, none.data() + 4);
}

TEST(FragmentedFileEntry, CountsBeyondTheBytesAreRefused) {
  // 52 bytes: the count, an entry of 20 and one of 28. Cutting 20 leaves the last entry 8 bytes,
  // its unit count and two of its four units.
  const std::vector<BYTE> two = List(2, {Entry(u"", 3.0, 7, 0), Entry(u"abcd", 1.0, 2, 0)});
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
    std::size_t cut;  // bytes dropped from the end
  };
  const Case cases[] = {
      {"the last entry cut short", two, 1},
      {"the last entry's name cut", two, 20},
      {"a count above the entries", List(3, {Entry(u"", 3.0, 7, 0), Entry(u"abcd", 1.0, 2, 0)}), 0},
      {"a name count beyond the bytes", List(1, {Entry(std::u16string(2, u'x'), 1.0, 2, 0)}), 0},
      {"a huge count", List(0xFFFFFFFFu, {Entry(u"", 3.0, 7, 0)}), 0},
      {"no count at all", std::vector<BYTE>{1, 0}, 0},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> bytes = c.bytes;
    // Byte 4, just after the list's count, is the low byte of the first name's unit count. 255
    // units would need 510 bytes where 20 remain.
    if (std::string(c.what) == "a name count beyond the bytes") bytes[4] = 0xFF;  // 255 units announced
    const BYTE* position = bytes.data();
    const BYTE* end = bytes.data() + bytes.size() - c.cut;
    // One element beforehand shows that a refusal leaves the caller's list as it was, and the
    // position too.
    std::vector<CFragmentedFileEntry> list(1);
    EXPECT_EQ(ReadFragmentedFileListAt(list, position, end), E_FAIL) << c.what;
    EXPECT_EQ(list.size(), 1u) << c.what;
    EXPECT_EQ(position, bytes.data()) << c.what;
  }
  // One entry alone, its name announcing more than is left.
  std::vector<BYTE> entry = Entry(u"ab", 1.0, 2, 0);
  // Nine units take 18 bytes, which the 20 after the unit count could still hold. The refusal
  // therefore depends on counting the 16 bytes of numbers behind the name as well.
  entry[0] = 9;
  const BYTE* position = entry.data();
  CFragmentedFileEntry read;
  EXPECT_EQ(ReadFragmentedFileEntryAt(read, position, entry.data() + entry.size()), E_FAIL);
  EXPECT_EQ(position, entry.data());
  EXPECT_EQ(ReadFragmentedFileEntryAt(read, position, nullptr), E_FAIL);
}
