// Held writes: what the owner reads at once, what the image holds after
// each flush. Moved clusters held as whole pages must mix with the small
// held and direct writes that later share their pages exactly as held
// pages do, and a flush with nothing written must be told apart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/io/ImagePages.h"
#include "platform/io/WriteHold.h"
#include "platform/io/tests/VolumeImage.h"

using win::io::CImagePages;
using win::io::CWriteHold;

namespace writehold {

constexpr std::size_t kPage = CImagePages::kPage;
constexpr std::size_t kImage = 16 * kPage;

struct Image {
  explicit Image(const iotest::TempFolder& temp) : path(temp / "image") {
    iotest::WriteHostFile(path, iotest::Pattern(3, kImage));
    fd = ::open(path.c_str(), O_RDWR);
  }
  ~Image() { ::close(fd); }
  std::vector<std::uint8_t> OnDisk() const {
    std::vector<std::uint8_t> bytes(kImage);
    EXPECT_EQ(::pread(fd, bytes.data(), kImage, 0), static_cast<ssize_t>(kImage));
    return bytes;
  }
  std::filesystem::path path;
  int fd = -1;
};

std::vector<std::uint8_t> Read(CWriteHold& hold) {
  std::vector<std::uint8_t> bytes(kImage);
  EXPECT_TRUE(hold.Read(0, bytes.data(), kImage));
  return bytes;
}

void Put(std::vector<std::uint8_t>& bytes, std::size_t at, const std::vector<std::uint8_t>& what) {
  std::copy(what.begin(), what.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// Moved clusters: three pages held for two flushes; then, as a file
// system does, writes of its own bytes in those pages: one held for one
// flush (a record), one straight to disk, one read in between. Each
// changes bytes no other write changes, as the hold requires.
TEST(WriteHold, HeldPagesOfClustersMixWithLaterWritesInTheirPages) {
  enum Later { kNone, kHeldLess, kHeldMore, kDirect };
  for (const Later later : {kNone, kHeldLess, kHeldMore, kDirect}) {
    SCOPED_TRACE("later write " + std::to_string(later));
    iotest::TempFolder temp;
    Image image(temp);
    CImagePages pages(image.fd, CImagePages::kDefaultPages);
    CWriteHold hold(pages);
    const std::vector<std::uint8_t> before = image.OnDisk();

    // The clusters' new bytes, the same as before in the second page's
    // first 64 bytes, where the later write goes.
    std::vector<std::uint8_t> clusters = iotest::Pattern(9, 3 * kPage);
    std::copy_n(before.begin() + 5 * kPage, 64, clusters.begin() + kPage);
    hold.HoldFor(2);
    ASSERT_TRUE(hold.Write(4 * kPage, clusters.data(), clusters.size()));
    EXPECT_EQ(hold.HeldPages(), 3u);

    std::vector<std::uint8_t> seen = before;
    Put(seen, 4 * kPage, clusters);
    std::vector<std::uint8_t> after_one = before, after_two = seen;
    const std::vector<std::uint8_t> record(40, 0xA5);
    if (later != kNone) {
      hold.HoldFor(later == kHeldLess ? 1 : later == kHeldMore ? 3 : 0);
      ASSERT_TRUE(hold.Write(5 * kPage + 10, record.data(), record.size()));
      Put(seen, 5 * kPage + 10, record);
      if (later != kHeldMore) Put(after_two, 5 * kPage + 10, record);
      if (later == kHeldLess || later == kDirect) Put(after_one, 5 * kPage + 10, record);
    }
    hold.HoldFor(0);

    EXPECT_EQ(Read(hold), seen);
    EXPECT_EQ(image.OnDisk(), later == kDirect ? after_one : before);
    ASSERT_TRUE(hold.Flushed());
    EXPECT_EQ(image.OnDisk(), after_one);
    EXPECT_EQ(Read(hold), seen);
    ASSERT_TRUE(hold.Flushed());
    EXPECT_EQ(image.OnDisk(), after_two);
    ASSERT_TRUE(hold.Flushed());
    EXPECT_EQ(image.OnDisk(), seen);
    EXPECT_FALSE(hold.Holding());
    EXPECT_EQ(Read(hold), seen);
  }
}

// Small held changes in neighbouring pages and apart, some for a later
// flush: each flush leaves exactly its own changes on the image.
TEST(WriteHold, EachFlushWritesExactlyItsChangesAcrossNeighbouringPages) {
  iotest::TempFolder temp;
  Image image(temp);
  CImagePages pages(image.fd, CImagePages::kDefaultPages);
  CWriteHold hold(pages);
  std::vector<std::uint8_t> after_one = image.OnDisk(), after_two = after_one;
  struct Change {
    std::size_t at, length;
    int flushes;
  };
  const Change changes[] = {{2 * kPage + 4000, 8, 1}, {3 * kPage + 10, 8, 1},   {3 * kPage + 3000, 6, 1},
                            {4 * kPage + 50, 4, 2},   {5 * kPage + 4090, 6, 1}, {6 * kPage + 100, 5, 1},
                            {8 * kPage + 0, 3, 2},    {9 * kPage + 4093, 3, 1}};
  std::uint8_t value = 1;
  for (const Change& c : changes) {
    const std::vector<std::uint8_t> bytes(c.length, value++);
    hold.HoldFor(c.flushes);
    ASSERT_TRUE(hold.Write(c.at, bytes.data(), bytes.size()));
    if (c.flushes == 1) Put(after_one, c.at, bytes);
    Put(after_two, c.at, bytes);
  }
  hold.HoldFor(0);
  EXPECT_EQ(Read(hold), after_two);
  ASSERT_TRUE(hold.Flushed());
  EXPECT_EQ(image.OnDisk(), after_one);
  ASSERT_TRUE(hold.Flushed());
  EXPECT_EQ(image.OnDisk(), after_two);
  EXPECT_FALSE(hold.Holding());
}

// A flush after which nothing reached the image needs no sync before the
// next one; one that wrote held bytes out, or a direct write, does.
TEST(WriteHold, TellsWhetherAWriteReachedTheImageSinceTheLastFlush) {
  iotest::TempFolder temp;
  Image image(temp);
  CImagePages pages(image.fd, CImagePages::kDefaultPages);
  CWriteHold hold(pages);
  const std::vector<std::uint8_t> bytes(kPage, 7);
  EXPECT_FALSE(hold.Unsynced());
  hold.HoldFor(3);
  ASSERT_TRUE(hold.Write(0, bytes.data(), kPage));
  ASSERT_TRUE(hold.Write(kPage + 1, bytes.data(), 10));
  EXPECT_FALSE(hold.Unsynced());  // held only
  ASSERT_TRUE(hold.Flushed());
  EXPECT_FALSE(hold.Unsynced());
  ASSERT_TRUE(hold.Flushed());
  EXPECT_FALSE(hold.Unsynced());
  ASSERT_TRUE(hold.Flushed());  // the third: both go out
  EXPECT_TRUE(hold.Unsynced());
  ASSERT_TRUE(hold.Flushed());
  EXPECT_FALSE(hold.Unsynced());
  hold.HoldFor(0);
  ASSERT_TRUE(hold.Write(3 * kPage, bytes.data(), 5));
  EXPECT_TRUE(hold.Unsynced());
}

// Held pages and runs are what the owner sees: a read of them alone needs
// nothing from the file, and a read across them reads each stretch between
// them from the file once, with the same bytes as a read of the file and
// the held bytes laid over it.
TEST(WriteHold, ReadsTakeHeldBytesFromMemoryAndTheRestInOneReadPerStretch) {
  iotest::TempFolder temp;
  Image image(temp);
  CImagePages pages(image.fd, 0);  // every read reaches the file
  CWriteHold hold(pages);
  std::vector<std::uint8_t> seen = image.OnDisk();
  const std::vector<std::uint8_t> record(100, 0x5A), clusters = iotest::Pattern(4, 2 * kPage);
  hold.HoldFor(1);
  ASSERT_TRUE(hold.Write(2 * kPage + 300, record.data(), record.size()));  // a held page
  hold.HoldFor(2);
  ASSERT_TRUE(hold.Write(6 * kPage, clusters.data(), clusters.size()));  // a held run
  Put(seen, 2 * kPage + 300, record);
  Put(seen, 6 * kPage, clusters);
  hold.HoldFor(0);

  struct Case {
    std::size_t at, length;
    std::uint64_t file_reads;
  };
  const Case cases[] = {
      {2 * kPage + 10, 1000, 0},         // inside the held page
      {6 * kPage + 5, kPage, 0},         // inside the run
      {2 * kPage, kPage + 50, 1},        // the held page and the start of the next
      {kPage, 7 * kPage, 2},             // before, page, stretch, run
      {2 * kPage + 4000, 5 * kPage, 1},  // the page's end, the stretch, the run's start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.at) + "+" + std::to_string(c.length));
    const std::uint64_t before = pages.FileReads();
    std::vector<std::uint8_t> bytes(c.length);
    ASSERT_TRUE(hold.Read(c.at, bytes.data(), bytes.size()));
    EXPECT_EQ(pages.FileReads() - before, c.file_reads);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), seen.begin() + static_cast<std::ptrdiff_t>(c.at)));
  }
  ASSERT_TRUE(hold.Flushed());
  ASSERT_TRUE(hold.Flushed());
  EXPECT_EQ(image.OnDisk(), seen);
}

// Many record-like pages held at two levels, flushed, then the same again:
// the second round takes every page and mask the first let go of (and
// they hold nothing of it: the image gets exactly the second round's
// bytes); once the spares are given back, the next round makes its own.
TEST(WriteHold, FlushedPagesAndMasksServeTheNextMovesUntilGivenBack) {
  iotest::TempFolder temp;
  constexpr std::size_t kPages = 1500;  // more masks than once were kept
  const std::filesystem::path path = temp / "large";
  iotest::WriteHostFile(path, iotest::Pattern(5, kPages * kPage));
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  CImagePages pages(fd, CImagePages::kDefaultPages);
  CWriteHold hold(pages);
  std::vector<std::uint8_t> expected(kPages * kPage);
  ASSERT_EQ(::pread(fd, expected.data(), expected.size(), 0), static_cast<ssize_t>(expected.size()));
  const auto round = [&](std::uint8_t value) {
    for (std::size_t page = 0; page < kPages; ++page) {
      const std::vector<std::uint8_t> commit(8, value), release(4, static_cast<std::uint8_t>(value + 1));
      hold.HoldFor(1);
      ASSERT_TRUE(hold.Write(page * kPage + 16, commit.data(), commit.size()));
      hold.HoldFor(2);
      ASSERT_TRUE(hold.Write(page * kPage + 200, release.data(), release.size()));
      Put(expected, page * kPage + 16, commit);
      Put(expected, page * kPage + 200, release);
    }
    hold.HoldFor(0);
    ASSERT_TRUE(hold.Flushed());
    ASSERT_TRUE(hold.Flushed());
    EXPECT_FALSE(hold.Holding());
  };
  round(1);
  const std::uint64_t made = hold.Fresh();
  EXPECT_EQ(made, 3 * kPages);  // a page and two masks each
  round(7);
  EXPECT_EQ(hold.Fresh(), made);
  std::vector<std::uint8_t> on_disk(expected.size());
  ASSERT_EQ(::pread(fd, on_disk.data(), on_disk.size(), 0), static_cast<ssize_t>(on_disk.size()));
  EXPECT_TRUE(on_disk == expected);
  hold.ReleaseSpares();
  round(11);
  EXPECT_EQ(hold.Fresh(), 2 * made);
  ::close(fd);
}

}  // namespace writehold
