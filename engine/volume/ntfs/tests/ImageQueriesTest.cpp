// The metadata queries against real mkntfs images, compared with
// sleuthkit's view of the same records (istat, fls, icat).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

#include "driver/contract/NtfsLayout.h"
#include "engine/volume/ntfs/NtfsQueries.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"

using namespace ntfsrec;
using namespace ntfstest;

namespace {

// Keeps only the low byte of each UTF-16 unit, so the comparison with the tools' output holds for
// ASCII names alone: 0x0141 would come out as 'A' (0x41).
std::string Narrow(const char16_t* text, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out.push_back(static_cast<char>(text[i]));
  return out;
}

// One decoded extent reply. A pair stores where its run ends (exclusive), not where it begins: a
// run begins at the previous pair's next VCN, or at `start` for the first one, so the pairs have
// meaning only in order and together with `start`.
struct Extents {
  NTSTATUS status = 0;
  std::uint32_t returned = 0;
  std::uint64_t start = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;  // next VCN, LCN
  trevfs::AttributeInformation info{};
  // One cluster address per virtual cluster, 0 for a run without clusters.
  std::vector<std::uint64_t> Clusters() const {
    std::vector<std::uint64_t> out;
    // Carried across the runs: `first` is fixed at a run's beginning while `vcn` moves on to its
    // end. With start 0, the pairs {3, 100} and {5, kNoLcn} give 100, 101, 102, 0, 0.
    std::uint64_t vcn = start;
    for (auto [next, lcn] : pairs) {
      for (std::uint64_t first = vcn; vcn < next; ++vcn) out.push_back(lcn == trevfs::kNoLcn ? 0 : lcn + (vcn - first));
    }
    return out;
  }
};

// Runs each query on an image built for the test parameter and checks the reply against
// command-line tools that read the same image file. The images are shared by the tests, so a test
// must not change them; only the record source is made anew for each test.
class ImageQueries : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // operator[] makes an empty slot on first use, and an empty path marks an image not built yet,
    // so each parameter's image is built by the first test that needs it. References into a
    // std::map stay valid when other slots are added, which lets m_image point at the slot.
    auto& slot = m_images[GetParam()];
    if (slot.path.empty())
      slot = BuildRichImage(m_dir.Path() / ("rich" + std::to_string(GetParam()) + ".img"), GetParam());
    m_image = &slot;
    m_source = std::make_unique<CImageRecordSource>(m_image->path);
  }
  // at() throws for a name the image does not have, so a misspelt name fails the test instead of
  // querying record 0.
  std::uint32_t Record(const std::string& name) { return m_image->records.at(name); }
  const std::filesystem::path& Image() { return m_image->path; }
  const NTFS_VOLUME_DATA_BUFFER& Volume() { return m_source->Volume(); }

  // Runs the extent query and decodes its reply. A null selector asks for the default attribute.
  // On a status other than success or overflow the pairs stay empty and `start` stays 0, so
  // callers check the status first.
  Extents Query(std::uint32_t record, const trevfs::AttributeSelector* selector = nullptr, std::uint64_t first_vcn = 0,
                std::uint32_t size = 1 << 16) {
    Extents e;
    // The query is told of `size` bytes only; the 16 bytes of 0xCC behind them show a write past
    // the end.
    std::vector<std::uint8_t> list(size + 16, 0xCC);
    e.status =
        QueryExtents(m_source.get(), Volume(), record, selector, first_vcn, size, list.data(), &e.returned, &e.info);
    if (e.status == STATUS_SUCCESS || e.status == STATUS_BUFFER_OVERFLOW) {
      // Reply layout: the pair count at 0, the first VCN at 8, then from 16 on 16 bytes for each
      // pair, next VCN before LCN. An overflowed reply is decoded the same way, its count covering
      // only the pairs that fit.
      e.start = Get64(list.data() + 8);
      for (std::uint32_t i = 0; i < Get32(list.data()); ++i) {
        e.pairs.emplace_back(Get64(list.data() + 16 + 16 * i), Get64(list.data() + 24 + 16 * i));
      }
      EXPECT_EQ(list[size], 0xCC) << "wrote past the buffer";
    }
    return e;
  }

  std::string AttributeName(std::uint32_t record, std::uint32_t type, std::uint16_t ordinal) {
    char16_t name[255];
    // Goes in as the room in `name`, in UTF-16 units, and comes back as the length of the name
    // found.
    std::uint8_t length = 255;
    NTSTATUS status = QueryAttributeName(m_source.get(), Volume(), record, {type, ordinal, 0}, name, &length);
    EXPECT_EQ(status, STATUS_SUCCESS) << "record " << record << " type " << type << " ordinal " << ordinal;
    // The placeholder lets the caller's comparison fail with a readable difference after the
    // status has been reported.
    return status == STATUS_SUCCESS ? Narrow(name, length) : "?";
  }

  // Static because gtest makes a new fixture object for every test, while the directory and the
  // images in it must outlast them all.
  static TempDir m_dir;
  static std::map<int, RichImage> m_images;
  RichImage* m_image = nullptr;
  std::unique_ptr<CImageRecordSource> m_source;
};

TempDir ImageQueries::m_dir;
std::map<int, RichImage> ImageQueries::m_images;

TEST_P(ImageQueries, ImageIsCleanForTheFileSystemChecker) {
  // With -n ntfsfix only reports and writes nothing, so the shared image stays as it was built.
  CommandResult r = RunCommand("ntfsfix -n " + Quote(Image()));
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The default attribute of every file (its unnamed data, or a folder's index
// allocation) lies where istat says, and the information record agrees.
TEST_P(ImageQueries, DefaultExtentsAndInformationAgreeWithIstat) {
  const auto names = FlsNames(Image());
  for (const auto& [name, record] : m_image->records) {
    SCOPED_TRACE(name);
    const auto attributes = Istat(Image(), record);
    // Only the two folders themselves match; "zdir\packed" is a file inside one and is checked as
    // a file.
    const bool folder = name == "sub" || name == "zdir";
    const IstatAttribute* expected = nullptr;
    for (const auto& a : attributes) {
      // 0xA0 is the index allocation and 0x80 the data attribute. The unnamed stream has to be
      // picked by its empty name, since named streams have type 0x80 too.
      if (a.type == (folder ? 0xA0u : 0x80u) && (folder ? a.name == "$I30" : a.name.empty())) expected = &a;
    }
    Extents e = Query(record);
    // Only a folder may lack the attribute; for a file the assertion below stops the test. A small
    // folder keeps its whole index resident in the index root, so the query succeeds without any
    // pairs.
    if (expected == nullptr) {  // a folder without an index allocation: its index root
      ASSERT_TRUE(folder);
      EXPECT_EQ(e.status, STATUS_SUCCESS);
      EXPECT_TRUE(e.pairs.empty());
      EXPECT_NE(e.info.FileAttributes & 0x10, 0u);
      continue;
    }
    ASSERT_EQ(e.status, STATUS_SUCCESS);
    // A 16-byte header and 16 bytes for each pair: three pairs give 64.
    EXPECT_EQ(e.returned, (e.pairs.size() + 1) * 16);
    if (!expected->resident) {
      // istat lists the clusters that hold data (a compressed file's
      // zeroed tail of a unit shows as 0 like a run without clusters).
      std::vector<std::uint64_t> got = e.Clusters();
      std::vector<std::uint64_t> want = expected->clusters;
      // The reply covers the allocated clusters, which can go on past those istat lists, so the
      // surplus is cut off. The minimum keeps a reply that is too short from being padded with
      // zeros, so it still fails the comparison.
      got.resize(std::min(got.size(), want.size()));
      EXPECT_EQ(got, want);
    } else {
      EXPECT_TRUE(e.pairs.empty());
    }
    // The size comes in two 32-bit halves: SizeHigh 1 with SizeLow 0 is 4 GiB.
    EXPECT_EQ((std::uint64_t{e.info.SizeHigh} << 32) | e.info.SizeLow, expected->size);
    EXPECT_EQ(e.info.RecordNumber, record);
    // The volume's serial number has 64 bits; the information record carries the low 32.
    EXPECT_EQ(e.info.VolumeSerialNumber, static_cast<std::uint32_t>(Volume().VolumeSerialNumber.QuadPart));
    EXPECT_EQ((e.info.FileAttributes & 0x10) != 0, folder);
    // Links: every name that is not a short name; mkntfs images made by
    // the library carry no short names, so fls shows them all.
    EXPECT_EQ(e.info.NumberOfLinks, names.count(record)) << "links";
  }
}

TEST_P(ImageQueries, NamedStreamsAndOrdinalsAgreeWithIstat) {
  for (const std::string file : {"streams", "manystreams"}) {
    SCOPED_TRACE(file);
    const std::uint32_t record = Record(file);
    const auto attributes = Istat(Image(), record);
    // The set drops repeated names and sorts by byte value, and the loop below takes that order as
    // the ordinal order. Stream names whose order depends on letter case could break the match.
    std::set<std::string> named;
    for (const auto& a : attributes) {
      if (a.type == 0x80 && !a.name.empty()) named.insert(a.name);
    }
    ASSERT_FALSE(named.empty());
    // Named attributes take ordinals 1, 2 ... in name order.
    std::uint16_t ordinal = 1;
    for (const std::string& stream : named) {
      SCOPED_TRACE(stream);
      const IstatAttribute* expected = nullptr;
      // Always finds an entry, because `stream` was taken from this same list; that is why
      // `expected` is used without a null check.
      for (const auto& a : attributes) {
        if (a.type == 0x80 && a.name == stream) expected = &a;
      }
      EXPECT_EQ(AttributeName(record, 0x80, ordinal), stream);
      trevfs::AttributeSelector selector{0x80, ordinal, 0};
      Extents e = Query(record, &selector);
      ASSERT_EQ(e.status, STATUS_SUCCESS);
      if (expected->resident) {
        EXPECT_TRUE(e.pairs.empty());
      } else {
        EXPECT_EQ(e.Clusters(), expected->clusters);
      }
      EXPECT_EQ(e.info.SizeLow, expected->size);
      ++ordinal;
    }
    // The loop leaves `ordinal` one past the last stream: with three streams, 1 to 3 were found
    // and 4 must be refused.
    trevfs::AttributeSelector beyond{0x80, ordinal, 0};
    EXPECT_EQ(Query(record, &beyond).status, STATUS_NO_SUCH_FILE);
  }
}

TEST_P(ImageQueries, NamesAgreeWithFls) {
  const auto names = FlsNames(Image());
  for (const std::string file : {"hard", "links", "frag0", "sub", "manystreams"}) {
    SCOPED_TRACE(file);
    const std::uint32_t record = Record(file);
    // A multiset, because links in different folders may share the same last name and each must be
    // counted.
    std::multiset<std::string> want;
    for (auto [it, end] = names.equal_range(record); it != end; ++it) {
      // fls gives whole paths and the query only the last part: "sub/a" becomes "a". Without a
      // slash, rfind returns npos, and npos + 1 wraps to 0, which keeps the whole string.
      want.insert(it->second.substr(it->second.rfind('/') + 1));
    }
    std::vector<std::uint8_t> list(8192);
    ASSERT_EQ(QueryNames(m_source.get(), Volume(), record, static_cast<std::uint32_t>(list.size()), list.data()),
              STATUS_SUCCESS);
    std::multiset<std::string> got;
    // Entries start after the 8-byte header (count, bytes used). In an entry the offset to the
    // next one is at 0, the parent at 8, the name's length in bytes at 16 and the name at 18.
    std::uint32_t at = 8;
    for (std::uint32_t i = 0; i < Get32(list.data()); ++i) {
      const std::uint8_t* entry = list.data() + at;
      const std::uint16_t bytes = Get16(entry + 16);
      std::u16string name(bytes / 2, u'\0');
      std::memcpy(name.data(), entry + 18, bytes);
      // The name is followed by a zero unit that its stored length does not count.
      EXPECT_EQ(Get16(entry + 18 + bytes), 0);
      got.insert(Narrow(name.data(), name.size()));
      // Compared as a full 64-bit number, so a parent that still had a sequence number in its
      // upper 16 bits would fail. Record 5 is the volume's root directory.
      const std::uint64_t parent = Get64(entry + 8);
      EXPECT_TRUE(parent == 5 || parent == Record("sub")) << parent;
      const std::uint32_t next = Get32(entry);
      if (i + 1 == Get32(list.data())) {
        EXPECT_EQ(next, 0u);
      }
      // The offset is relative to the current entry. The last entry adds 0, so `at` still points
      // to it after the loop, and the check of the bytes used depends on that.
      at += next;
    }
    EXPECT_EQ(got, want);
    // Bytes used end with the last entry.
    EXPECT_EQ(Get32(list.data() + 4), at + trevfs::NameListEntrySize(Get16(list.data() + at + 16)));
  }
}

// A name list that does not fit still counts every name and the bytes the
// whole list needs, and holds the entries that fit.
TEST_P(ImageQueries, NameListOverflowCountsTheWholeList) {
  const std::uint32_t record = Record("links");
  std::vector<std::uint8_t> full(8192), small(600);
  ASSERT_EQ(QueryNames(m_source.get(), Volume(), record, 8192, full.data()), STATUS_SUCCESS);
  EXPECT_EQ(QueryNames(m_source.get(), Volume(), record, 600, small.data()), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(Get32(small.data()), Get32(full.data()));
  EXPECT_EQ(Get32(small.data() + 4), Get32(full.data() + 4));
  // The entries that fit are those of the full list; the last of them ends the chain.
  std::uint32_t at = 8, written = 0;
  for (;;) {
    const std::uint32_t size = trevfs::NameListEntrySize(Get16(small.data() + at + 16));
    // In this 600-byte buffer the entries must end by offset 592.
    ASSERT_LE(at + size, 600u - 8);
    // The first four bytes, the offset to the next entry, are left out: the last entry that fits
    // holds 0 there, while in the full list it leads on to another.
    EXPECT_EQ(std::memcmp(small.data() + at + 4, full.data() + at + 4, size - 4), 0);
    ++written;
    // Must come before the step below, which would otherwise add 0 and stay on the same entry
    // forever.
    if (Get32(small.data() + at) == 0) break;
    at += Get32(small.data() + at);
  }
  // Makes sure the small buffer really cut the list, or the comparisons above would prove little.
  EXPECT_LT(written, Get32(full.data()));
}

TEST_P(ImageQueries, NonResidentAttributesAgreeWithIstat) {
  for (const std::string file : {"frag0", "streams", "manystreams", "sub", "links", "bigfrag"}) {
    SCOPED_TRACE(file);
    std::uint32_t record = Record(file);
    std::multiset<std::pair<std::uint32_t, std::string>> want;
    for (const auto& a : Istat(Image(), record)) {
      if (!a.resident) want.emplace(a.type, a.name);
    }
    std::vector<std::uint8_t> list(4096);
    // `false` asks for exactly this record. The number is passed by pointer because the searching
    // form writes back the record it found.
    ASSERT_EQ(QueryNonResidentAttributes(m_source.get(), Volume(), &record, false, 4096, list.data()), STATUS_SUCCESS);
    const std::uint32_t count = Get32(list.data());
    // Eight bytes for the header and eight for each entry: three entries use 32.
    EXPECT_EQ(Get32(list.data() + 4), count * 8 + 8);
    std::multiset<std::pair<std::uint32_t, std::string>> got;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t type = Get32(list.data() + 8 + 8 * i);
      const std::uint16_t ordinal = Get16(list.data() + 12 + 8 * i);
      // Ordinal 0 is the unnamed attribute, so there is no name to ask for.
      got.emplace(type, ordinal == 0 ? std::string() : AttributeName(record, type, ordinal));
    }
    EXPECT_EQ(got, want);
    // A list that holds one entry less stops growing and says so.
    if (count > 1) {
      // Room for the header and count - 1 entries: with three attributes, 24 bytes hold two.
      // Unlike a name list, whose header counts everything on overflow, this header describes only
      // the entries that were stored.
      std::vector<std::uint8_t> short_list(8 * count);
      EXPECT_EQ(QueryNonResidentAttributes(m_source.get(), Volume(), &record, false, 8 * count, short_list.data()),
                STATUS_BUFFER_OVERFLOW);
      EXPECT_EQ(Get32(short_list.data()), count - 1);
      EXPECT_EQ(Get32(short_list.data() + 4), (count - 1) * 8 + 8);
    }
  }
}

// ntfsinfo's dump of the same records: which attributes are not resident,
// with their names, and the size of the attribute definition table.
TEST_P(ImageQueries, NonResidentAttributesAndDefinitionsAgreeWithNtfsinfo) {
  for (const std::string file : {"streams", "manystreams", "holes", "links", "sub"}) {
    SCOPED_TRACE(file);
    std::uint32_t record = Record(file);
    CommandResult r = RunCommand("ntfsinfo -i " + std::to_string(record) + " " + Quote(Image()));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // ntfsinfo dumps each attribute record; an attribute in several of
    // them (its extents) is listed once here.
    std::set<std::pair<std::uint32_t, std::string>> want;
    std::istringstream in(r.output);
    std::string line;
    std::uint32_t type = 0;
    std::string name;
    bool nonresident = false, open = false;
    // Stores the attribute collected so far. An attribute's details follow its heading line, so it
    // is complete only when the next heading or the end of the output comes; `open` keeps the
    // first heading from storing an attribute that never began.
    auto close = [&] {
      if (open && nonresident) want.emplace(type, name);
      open = false;
    };
    while (std::getline(in, line)) {
      if (line.rfind("Dumping attribute ", 0) == 0) {
        close();
        const std::size_t hex = line.find("(0x");
        // Starts behind the parenthesis. Base 16 accepts the 0x prefix and the conversion stops at
        // the first character that is no hex digit, so "(0x80)" gives 0x80.
        type = static_cast<std::uint32_t>(std::stoul(line.substr(hex + 1), nullptr, 16));
        // Reset for each heading, or an attribute without a name line would inherit the name of
        // the one before.
        name.clear();
        nonresident = false;
        open = true;
      } else if (line.find("Resident:") != std::string::npos) {
        nonresident = line.find("No") != std::string::npos;
      } else if (line.find("Attribute name:") != std::string::npos) {
        // Taking the first and the last quote keeps an apostrophe inside the name.
        const std::size_t first = line.find('\''), last = line.rfind('\'');
        name = line.substr(first + 1, last - first - 1);
      }
    }
    // The last attribute has no heading after it to store it.
    close();
    std::vector<std::uint8_t> list(4096);
    ASSERT_EQ(QueryNonResidentAttributes(m_source.get(), Volume(), &record, false, 4096, list.data()), STATUS_SUCCESS);
    std::multiset<std::pair<std::uint32_t, std::string>> got_all;
    for (std::uint32_t i = 0; i < Get32(list.data()); ++i) {
      const std::uint32_t t = Get32(list.data() + 8 + 8 * i);
      const std::uint16_t ordinal = Get16(list.data() + 12 + 8 * i);
      got_all.emplace(t, ordinal == 0 ? std::string() : AttributeName(record, t, ordinal));
    }
    // Compared as a set because `want` is one; the size check shows an attribute that was reported
    // once for each of its records.
    const std::set<std::pair<std::uint32_t, std::string>> got(got_all.begin(), got_all.end());
    EXPECT_EQ(got.size(), got_all.size()) << "an attribute listed twice";
    EXPECT_EQ(got, want);
  }
  CommandResult m = RunCommand("ntfsinfo -m " + Quote(Image()));
  const std::size_t at = m.output.find("Size of Attribute Definition Table:");
  ASSERT_NE(at, std::string::npos) << m.output;
  // 35 is the length of the label searched for above; stoul skips the blanks before the number.
  const std::size_t size = std::stoul(m.output.substr(at + 35));
  std::vector<std::uint8_t> table(trevfs::kAttributeDefinitionTableBytes);
  ASSERT_EQ(QueryAttributeDefinitionTable(m_source.get(), Volume(), table.data()), STATUS_SUCCESS);
  // Entries are 160 bytes long and begin with their name, so a zero first unit marks the end of
  // the table.
  std::size_t entries = 0;
  while (Get16(table.data() + entries * 160) != 0) ++entries;
  EXPECT_LE(entries * 160, size);
  // Together with the line above, this allows less than two entries of slack: for a size of 2560,
  // 15 or 16 entries pass and 14 do not.
  EXPECT_GT((entries + 1) * 160, size - 160);
  EXPECT_TRUE(std::all_of(table.begin() + static_cast<std::ptrdiff_t>(size), table.end(),
                          [](std::uint8_t b) { return b == 0; }));
}

TEST_P(ImageQueries, MftBitmapAgreesWithIcat) {
  // Attribute 176 (0xB0) of record 0 is the bitmap of the MFT. Without -v, od would shorten
  // repeated lines to "*" and the parsing below would stop there.
  CommandResult r = RunCommand("icat -f ntfs " + Quote(Image()) + " 0-176 | od -An -v -tx1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::vector<std::uint8_t> want;
  {
    std::istringstream in(r.output);
    // Read as a number into an unsigned; extracting into a uint8_t would take single characters
    // instead.
    unsigned value;
    while (in >> std::hex >> value) want.push_back(static_cast<std::uint8_t>(value));
  }
  // The exit code of the pipeline is that of od, so a failed icat shows up here as empty output.
  ASSERT_FALSE(want.empty());
  std::vector<std::uint8_t> reply(8 + 65536);
  std::uint32_t returned = 0;
  ASSERT_EQ(
      QueryMftBitmap(m_source.get(), Volume(), 0, static_cast<std::uint32_t>(reply.size()), reply.data(), &returned),
      STATUS_SUCCESS);
  EXPECT_EQ(Get64(reply.data()), 0u);
  // An assertion rather than an expectation, since the range built below relies on `returned`
  // lying inside the reply.
  ASSERT_EQ(returned, 8 + want.size());
  EXPECT_EQ(std::vector<std::uint8_t>(reply.begin() + 8, reply.begin() + returned), want);
  // Every record the tests know is marked in use.
  for (const auto& [name, record] : m_image->records) EXPECT_TRUE(want[record / 8] & (1 << (record % 8))) << name;
}

TEST_P(ImageQueries, AttributeDefinitionTableIsTheFilesData) {
  // Record 4 is $AttrDef, the file that holds the attribute definitions.
  CommandResult r = RunCommand("icat -f ntfs " + Quote(Image()) + " 4 | od -An -v -tx1");
  ASSERT_EQ(r.exit_code, 0);
  std::vector<std::uint8_t> want;
  std::istringstream in(r.output);
  unsigned value;
  while (in >> std::hex >> value) want.push_back(static_cast<std::uint8_t>(value));
  // Filled with 0xAA so that the zeros expected behind the file's data can only have been written
  // by the query.
  std::vector<std::uint8_t> table(trevfs::kAttributeDefinitionTableBytes, 0xAA);
  ASSERT_EQ(QueryAttributeDefinitionTable(m_source.get(), Volume(), table.data()), STATUS_SUCCESS);
  ASSERT_GE(want.size(), 2048u);
  EXPECT_EQ(std::vector<std::uint8_t>(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
  EXPECT_TRUE(std::all_of(table.begin() + static_cast<std::ptrdiff_t>(want.size()), table.end(),
                          [](std::uint8_t b) { return b == 0; }));
}

// A free record number lands on the nearest in-use base record below it
// for the searching queries, and is "no such file" for the exact ones.
TEST_P(ImageQueries, FreeRecordNumbers) {
  auto in_use = [&](std::uint32_t n) {
    const auto raw = m_source->RawRecord(n);
    return !raw.empty() && (Get16(raw.data() + kRecFlags) & kRecFlagInUse) != 0;
  };
  // The base reference is 0 in a base record and names the base in an extension record. in_use()
  // is tested first because it also rejects an empty raw record, which must not be read.
  auto is_base = [&](std::uint32_t n) {
    return in_use(n) && Get64(m_source->RawRecord(n).data() + kRecBaseRecord) == 0;
  };
  // Needs no lower bound: record 0, the MFT itself, is a base record in use, so the search ends
  // there at the latest.
  auto nearest_base = [&](std::uint32_t n) {
    while (!is_base(n)) --n;
    return n;
  };
  // An extension record of "manystreams" leads down to "manystreams".
  std::uint32_t extension = 0;
  // Ends at the first extension record above "manystreams"; 0 stands for none found, as the search
  // never begins at record 0.
  for (std::uint32_t n = Record("manystreams") + 1; n < m_source->RecordCount() && extension == 0; ++n) {
    if (in_use(n) && !is_base(n)) extension = n;
  }
  ASSERT_NE(extension, 0u);
  // Guards the premise of the test: if another base record lay between the two, the search
  // downwards would rightly end there.
  ASSERT_EQ(nearest_base(extension), Record("manystreams"));
  Extents e = Query(extension);
  ASSERT_EQ(e.status, STATUS_SUCCESS);
  EXPECT_EQ(e.info.RecordNumber, Record("manystreams"));
  std::vector<std::uint8_t> names(512);
  // The name query wants an exact base record, so the extension that the extent query accepted is
  // refused here.
  EXPECT_EQ(QueryNames(m_source.get(), Volume(), extension, 512, names.data()), STATUS_NO_SUCH_FILE);

  // A free record below the first user file.
  std::uint32_t free_record = Record("frag0") - 1;
  ASSERT_FALSE(in_use(free_record));
  std::uint32_t number = free_record;
  std::vector<std::uint8_t> list(256);
  EXPECT_EQ(QueryNonResidentAttributes(m_source.get(), Volume(), &number, true, 256, list.data()), STATUS_SUCCESS);
  // The searching form replaces the number with that of the record it used; the exact form below
  // must leave it alone when it fails.
  EXPECT_EQ(number, nearest_base(free_record));
  number = free_record;
  EXPECT_EQ(QueryNonResidentAttributes(m_source.get(), Volume(), &number, false, 256, list.data()),
            STATUS_NO_SUCH_FILE);
  EXPECT_EQ(number, free_record);
  EXPECT_EQ(QueryNames(m_source.get(), Volume(), free_record, 512, names.data()), STATUS_NO_SUCH_FILE);
}

// A buffer that holds only part of the extents gives a valid prefix; the
// window from a first virtual cluster cuts the run that crosses it.
TEST_P(ImageQueries, PartialAndWindowedExtents) {
  // The file in the most pieces (which one depends on the cluster size).
  std::uint32_t record = 0;
  std::size_t most = 0;
  for (const std::string file : {"frag0", "bigfrag", "zdir\\packed"}) {
    Extents e = Query(Record(file));
    // Only a strictly larger count replaces the choice, so on a tie the earlier file stays.
    if (e.pairs.size() > most) most = e.pairs.size(), record = Record(file);
  }
  Extents all = Query(record);
  ASSERT_EQ(all.status, STATUS_SUCCESS);
  ASSERT_GE(all.pairs.size(), 2u);
  // 48 bytes hold the header and two pairs, so a file in three or more pieces overflows.
  Extents part = Query(record, nullptr, 0, 48);
  EXPECT_EQ(part.status, STATUS_BUFFER_OVERFLOW);
  ASSERT_EQ(part.pairs.size(), 2u);
  EXPECT_EQ(part.returned, 48u);
  EXPECT_EQ(part.pairs[0], all.pairs[0]);
  EXPECT_EQ(part.pairs[1], all.pairs[1]);

  const std::vector<std::uint64_t> clusters = all.Clusters();
  for (std::uint64_t first :
       {std::uint64_t{1}, std::uint64_t{clusters.size() / 2}, std::uint64_t{clusters.size() - 1}}) {
    Extents window = Query(record, nullptr, first);
    ASSERT_EQ(window.status, STATUS_SUCCESS);
    // The window starts at the cluster asked for, not at the start of its run, so the first pair's
    // LCN has to move too: for a run at LCN 100 from VCN 0, a window from 1 must begin with 101.
    EXPECT_EQ(window.start, first);
    EXPECT_EQ(window.Clusters(),
              std::vector<std::uint64_t>(clusters.begin() + static_cast<std::ptrdiff_t>(first), clusters.end()));
  }
  // A start beyond the end of the attribute is no error; it gives an empty list.
  Extents past = Query(record, nullptr, clusters.size() + 5);
  EXPECT_EQ(past.status, STATUS_SUCCESS);
  EXPECT_TRUE(past.pairs.empty());
  // One byte less than the header and a single pair need (32).
  std::vector<std::uint8_t> tiny(31);
  trevfs::AttributeInformation info{};
  std::uint32_t returned = 0;
  EXPECT_EQ(QueryExtents(m_source.get(), Volume(), record, nullptr, 7, 31, tiny.data(), &returned, &info),
            STATUS_BUFFER_TOO_SMALL);
  // Even with the refusal, the header holds the first VCN that was asked for.
  EXPECT_EQ(Get64(tiny.data() + 8), 7u);
}

// A file whose data continues in extension records: windows that start
// on a run (with or without clusters) anywhere in it give the rest of it.
TEST_P(ImageQueries, WindowsAcrossExtensionRecords) {
  const std::uint32_t record = Record("holes");
  Extents all = Query(record);
  ASSERT_EQ(all.status, STATUS_SUCCESS);
  const std::vector<std::uint64_t> clusters = all.Clusters();
  // The last window below starts at 798, so at least 799 clusters are needed for it to hold one.
  ASSERT_GE(clusters.size(), 799u);
  // A new start must not lie inside a run without clusters, because the query refuses such a
  // window.
  for (std::uint64_t first : {2ull, 301ull, 500ull, 798ull}) {
    SCOPED_TRACE(first);
    Extents window = Query(record, nullptr, first);
    ASSERT_EQ(window.status, STATUS_SUCCESS);
    EXPECT_EQ(window.Clusters(),
              std::vector<std::uint64_t>(clusters.begin() + static_cast<std::ptrdiff_t>(first), clusters.end()));
    EXPECT_EQ(window.info.RecordNumber, record);
  }
  // Only part fits: a valid prefix across the records, and 234's status.
  Extents part = Query(record, nullptr, 100, 16 + 16 * 50);
  EXPECT_EQ(part.status, STATUS_BUFFER_OVERFLOW);
  ASSERT_EQ(part.pairs.size(), 50u);
  EXPECT_EQ(part.Clusters(), std::vector<std::uint64_t>(clusters.begin() + 100, clusters.begin() + 150));
}

// A compressed file has runs without clusters: a window that starts inside
// one is refused, one that starts on its first cluster is not.
TEST_P(ImageQueries, WindowInsideARunWithoutClusters) {
  const std::uint32_t record = Record("zdir\\packed");
  Extents all = Query(record);
  ASSERT_EQ(all.status, STATUS_SUCCESS);
  // Follows the first cluster of the current run, as a pair holds only its end.
  std::uint64_t vcn = all.start;
  bool found = false;
  for (auto [next, lcn] : all.pairs) {
    // At least two clusters long, so that vcn + 1 still lies inside the run: for a run from 4 up
    // to 16, a window from 4 is accepted and one from 5 refused.
    if (lcn == trevfs::kNoLcn && next - vcn >= 2) {
      EXPECT_EQ(Query(record, nullptr, vcn).status, STATUS_SUCCESS);
      EXPECT_EQ(Query(record, nullptr, vcn + 1).status, STATUS_INVALID_PARAMETER);
      found = true;
      break;
    }
    vcn = next;
  }
  // Without this the test would pass without having checked anything if no such run existed.
  EXPECT_TRUE(found) << "the compressed file has no run without clusters";
}

// Every test runs once for each value, and each value gets an image of its own, so another value
// here costs one more image build.
INSTANTIATE_TEST_SUITE_P(Clusters, ImageQueries, ::testing::Values(1024, 4096));

}  // namespace
