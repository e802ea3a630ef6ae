// The metadata queries against real mkntfs images, compared with
// sleuthkit's view of the same records.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

#include "NtfsLayout.h"
#include "NtfsQueries.h"
#include "NtfsTestImage.h"

using namespace ntfsrec;
using namespace ntfstest;

namespace {

class ImageQueries : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {}
  void SetUp() override {
    const int cluster = GetParam();
    auto& slot = images_[cluster];
    if (!slot) {
      slot = std::make_unique<Built>();
      slot->image = BuildRichImage(dir_.Path() / ("rich" + std::to_string(cluster) + ".img"), cluster);
    }
    built_ = slot.get();
    source_ = std::make_unique<CImageRecordSource>(built_->image.path);
  }
  std::uint32_t Record(const std::string& name) { return built_->image.records.at(name); }
  const std::filesystem::path& Image() { return built_->image.path; }
  const NTFS_VOLUME_DATA_BUFFER& Volume() { return source_->Volume(); }

  // Extents expanded to one cluster address per virtual cluster (0 for a run
  // without clusters), the way istat lists them.
  std::vector<std::uint64_t> Clusters(std::uint32_t record, const trevfs::AttributeSelector* selector,
                                      trevfs::AttributeInformation* info, NTSTATUS* status) {
    std::vector<std::uint8_t> list(1 << 16);
    std::uint32_t returned = 0;
    *status = QueryExtents(source_.get(), Volume(), record, selector, 0, static_cast<std::uint32_t>(list.size()),
                           list.data(), &returned, info);
    std::vector<std::uint64_t> clusters;
    std::uint64_t vcn = Rd64(list.data() + 8);
    for (std::uint32_t i = 0; i < Rd32(list.data()); ++i) {
      const std::uint64_t next = Rd64(list.data() + 16 + 16 * i);
      const std::uint64_t lcn = Rd64(list.data() + 24 + 16 * i);
      for (; vcn < next; ++vcn) clusters.push_back(lcn == trevfs::kNoLcn ? 0 : lcn + (vcn - (next - (next - vcn))));
    }
    return clusters;
  }

  struct Built {
    RichImage image;
  };
  static TempDir dir_;
  static std::map<int, std::unique_ptr<Built>> images_;
  Built* built_ = nullptr;
  std::unique_ptr<CImageRecordSource> source_;
};

TempDir ImageQueries::dir_;
std::map<int, std::unique_ptr<ImageQueries::Built>> ImageQueries::images_;

TEST_P(ImageQueries, ImageIsCleanForTheFileSystemChecker) {
  CommandResult r = RunCommand("ntfsfix -n " + Quote(Image()));
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST_P(ImageQueries, DebugIstat) {
  for (auto& [name, record] : built_->image.records) {
    auto attrs = Istat(Image(), record);
    std::printf("%s %u:", name.c_str(), record);
    for (auto& a : attrs) {
      int runs = 0;
      for (size_t i = 0; i < a.clusters.size(); ++i) runs += (i == 0 || a.clusters[i] != a.clusters[i - 1] + 1);
      std::printf(" [%x '%s' %s %zu/%d]", a.type, a.name.c_str(), a.resident ? "R" : "NR", a.clusters.size(), runs);
    }
    std::printf("\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Clusters, ImageQueries, ::testing::Values(512, 4096));

}  // namespace
