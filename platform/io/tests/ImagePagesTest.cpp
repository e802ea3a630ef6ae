// Kept pages of an image must answer every read exactly as the file does
// (reads and writes mixed in any order, across page edges, past the end,
// with room for fewer pages than are used), and must spare the file the
// reads they answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "platform/io/ImagePages.h"
#include "platform/io/tests/VolumeImage.h"

using iotest::TempFolder;
using win::io::CImagePages;

namespace {

constexpr std::size_t kPage = CImagePages::kPage;

class CImageFile {
 public:
  CImageFile(const std::filesystem::path& path, std::size_t bytes, int flags) {
    iotest::WriteHostFile(path, iotest::Pattern(7, bytes));
    fd_ = ::open(path.c_str(), flags);
    truth_ = ::open(path.c_str(), O_RDONLY);
  }
  ~CImageFile() {
    ::close(fd_);
    ::close(truth_);
  }
  int Fd() const { return fd_; }
  // The file's bytes, read past anything kept.
  std::vector<std::uint8_t> Truth(std::uint64_t offset, std::size_t length) const {
    std::vector<std::uint8_t> bytes(length);
    const ssize_t n = ::pread(truth_, bytes.data(), length, static_cast<off_t>(offset));
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
  }

 private:
  int fd_ = -1, truth_ = -1;
};

// Random reads (some keeping nothing), writes and bulk stretches over a file of 40 pages and a
// little (its last page is short), each read compared with the file.
TEST(ImagePages, EveryReadAnswersAsTheFileWhateverIsKept) {
  for (const std::size_t keep : {std::size_t{0}, std::size_t{4}, std::size_t{16}, CImagePages::kDefaultPages}) {
    SCOPED_TRACE("pages kept: " + std::to_string(keep));
    TempFolder temp;
    const std::size_t size = 40 * kPage + 1000;
    CImageFile file(temp / "image", size, O_RDWR);
    CImagePages pages(file.Fd(), keep);
    std::mt19937 random(static_cast<std::uint32_t>(keep + 1));
    // Mostly small places near each other, as metadata is read.
    const auto offset = [&] {
      return random() % 3 == 0 ? random() % (size + 100) : 20 * kPage + random() % (4 * kPage);
    };
    const auto length = [&] { return random() % 4 == 0 ? 1 + random() % (5 * kPage) : 1 + random() % 64; };
    for (int step = 0; step < 4000; ++step) {
      const std::uint64_t at = offset();
      const std::size_t n = length();
      const unsigned what = random() % 10;
      if (what < 3) {
        std::vector<std::uint8_t> bytes(n);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
        ASSERT_EQ(pages.Write(at, bytes.data(), n), n) << "step " << step;
      } else {
        if (what == 3) pages.SetBulk(true);
        if (what == 4) pages.SetKeepReads(false);
        std::vector<std::uint8_t> read(n, 0xEE);
        const std::size_t got = pages.Read(at, read.data(), n);
        pages.SetBulk(false);
        pages.SetKeepReads(true);
        read.resize(got);
        ASSERT_EQ(read, file.Truth(at, n)) << "step " << step << " at " << at << " length " << n;
      }
    }
  }
}

TEST(ImagePages, KeptPagesSpareTheFileTheirReadsAndAFailedWriteForgetsThem) {
  TempFolder temp;
  CImageFile file(temp / "image", 16 * kPage, O_RDONLY);  // every write fails
  CImagePages pages(file.Fd(), 8);
  std::uint8_t record[1024];
  ASSERT_EQ(pages.Read(3 * kPage + 512, record, sizeof record), sizeof record);
  EXPECT_EQ(pages.FileReads(), 1u);
  // The same record, and another in the same page: from memory.
  ASSERT_EQ(pages.Read(3 * kPage + 512, record, sizeof record), sizeof record);
  ASSERT_EQ(pages.Read(3 * kPage, record, 8), 8u);
  EXPECT_EQ(pages.FileReads(), 1u);
  // Bulk reads go to the file every time and keep nothing.
  std::vector<std::uint8_t> data(2 * kPage);
  pages.SetBulk(true);
  ASSERT_EQ(pages.Read(10 * kPage, data.data(), data.size()), data.size());
  pages.SetBulk(false);
  ASSERT_EQ(pages.Read(10 * kPage, data.data(), 16), 16u);
  EXPECT_EQ(pages.FileReads(), 3u);
  // Reads that keep nothing take what is kept and read the rest, and only
  // the caller's bytes of it, each time.
  pages.SetKeepReads(false);
  std::vector<std::uint8_t> across(kPage + 24);
  ASSERT_EQ(pages.Read(4 * kPage - 24, across.data(), across.size()), across.size());
  EXPECT_EQ(across, file.Truth(4 * kPage - 24, across.size()));
  EXPECT_EQ(pages.FileReads(), 4u);
  ASSERT_EQ(pages.Read(4 * kPage, record, 8), 8u);
  EXPECT_EQ(pages.FileReads(), 5u);
  pages.SetKeepReads(true);
  ASSERT_EQ(pages.Read(4 * kPage, record, 8), 8u);
  EXPECT_EQ(pages.FileReads(), 6u);
  ASSERT_EQ(pages.Read(4 * kPage + 8, record, 8), 8u);
  EXPECT_EQ(pages.FileReads(), 6u);
  // A write that fails leaves the file unknown there: read it again.
  EXPECT_LT(pages.Write(3 * kPage + 100, record, 10), 10u);
  ASSERT_EQ(pages.Read(3 * kPage + 512, record, sizeof record), sizeof record);
  EXPECT_EQ(pages.FileReads(), 7u);
  EXPECT_EQ(std::vector<std::uint8_t>(record, record + sizeof record), file.Truth(3 * kPage + 512, sizeof record));
}

}  // namespace
