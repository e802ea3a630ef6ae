// The boot-time move as the engine makes it: the driver mounts a real
// volume for the engine's open, the engine verifies it and moves runs of an
// ordinary file, of a file whose data continues in extension records, of a
// directory and of the MFT itself through DefragOfflineMoveFile; after the
// last close ntfs-3g and sleuthkit find every file unchanged and every run
// where it was sent.
#include <algorithm>

#include "driver/VolumeAccess.h"
#include "driver/tests/DriverFixture.h"
#include "driver/tests/VolumeFixture.h"
#include "engine/volume/defragapi/include/DefragApi.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"

using namespace trevfs;

namespace trevfstest {
namespace {

// Adds nothing to the driver fixture and only gives these tests a suite name of their own.
class OfflineMountTest : public DriverTest {};

// Goes through a host file that each call overwrites, so one path serves for all records, but the
// bytes must be taken before the next call.
std::vector<std::uint8_t> Cat(const std::filesystem::path& image, ULONG record, const std::filesystem::path& host) {
  ntfstest::RunCommand("{ ntfscat -i " + std::to_string(record) + " " + ntfstest::Quote(image) + " 2>/dev/null; } > " +
                       ntfstest::Quote(host));
  return ntfstest::ReadFileBytes(host);
}

// The clusters of one non-resident attribute as istat lists them.
std::vector<std::uint64_t> IstatClusters(const std::filesystem::path& image, ULONG record, ULONG type,
                                         const std::string& name) {
  // The list is in virtual cluster order, with 0 standing for a cluster in a hole. A missing or
  // resident attribute gives an empty list, which the caller's size check catches.
  for (const auto& attribute : ntfstest::Istat(image, record))
    if (attribute.type == type && !attribute.resident && attribute.name == name) return attribute.clusters;
  return {};
}

TEST_F(OfflineMountTest, TheEngineVerifiesAndMovesFilesDirectoriesAndTheMft) {
  const auto image = m_root / "offline.img";
  const ntfstest::RichImage rich = ntfstest::BuildRichImage(image, 4096);
  const auto host = m_root / "cat.bin";
  std::map<std::string, std::vector<std::uint8_t>> contents;
  // Read before the driver has the image, as the reference for the comparison after the last
  // close. The directory sub is checked by its clusters instead.
  for (const auto& [name, record] : rich.records)
    if (name != "sub" && name != "zdir" && name != "empty") contents[name] = Cat(image, record, host);
  // One planned move. The first five members after the name and record choose the range, before
  // keeps the original layout, and count and target are worked out later, the target only once the
  // bitmap is known.
  struct Move {
    std::string name;
    ULONG record;
    ULONG type;  // 0: the default attribute (a directory's index allocation)
    std::string stream;
    ULONG first_vcn;
    ULONG trim;  // clusters left at the end
    std::vector<std::uint64_t> before;
    ULONG count = 0;
    ULONG target = 0;
  };
  // The range in bigfrag starts at cluster 7 and leaves 9 at the end, so the move must split the
  // mapping on both sides and leave the rest alone.
  std::vector<Move> moves = {
      {"frag0", rich.records.at("frag0"), kTypeData, "", 0, 0, {}},
      {"bigfrag", rich.records.at("bigfrag"), kTypeData, "", 7, 9, {}},
      {"sub", rich.records.at("sub"), 0, "$I30", 0, 0, {}},
      {"$MFT", 0, kTypeData, "", 0, 0, {}},
  };
  for (Move& move : moves) {
    move.before = IstatClusters(image, move.record, move.type ? move.type : kTypeIndexAllocation, move.stream);
    // Guards the iterator range below, which would be reversed if the skipped clusters exceeded
    // the list: bigfrag needs more than 7 + 9 = 16 clusters.
    ASSERT_GT(move.before.size(), move.first_vcn + move.trim) << move.name;
    // Holes have nothing to move, so only real clusters count: 50, 51, 0, 0, 60 gives 3. For the
    // MFT a single cluster is moved.
    move.count =
        move.record == 0
            ? 1
            : static_cast<ULONG>(std::count_if(move.before.begin() + move.first_vcn, move.before.end() - move.trim,
                                               [](std::uint64_t lcn) { return lcn != 0; }));
  }

  setenv("CALVORIX_PREFIX", (m_root / "prefix").c_str(), 1);
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
  ASSERT_NE(AttachImage(m_root / "prefix", 'm', image), nullptr);
  DWORD major = 0, minor = 0, stamp = 0;
  HANDLE control = INVALID_HANDLE_VALUE;
  // Must come before the open: the stamp returned here is turned into the check value that the
  // open call passes.
  ASSERT_EQ(DefragQueryDriverVersion(&major, &minor, &stamp, &control), ERROR_SUCCESS);
  DWORD options = kOpenForMoves | kOpenDismountWhenDenied;
  HANDLE volume = INVALID_HANDLE_VALUE;
  ASSERT_EQ(DefragOpenVolumeEx(u"\\??\\M:", CheckValueFromLoadStamp(stamp), &options, &volume), ERROR_SUCCESS);
  VolumeInfoRecord info{};
  ASSERT_EQ(DefragQueryNtfsInfo(volume, &info.Volume), ERROR_SUCCESS);
  info.AccessMode = kAccessSupportDriver;
  const auto total = static_cast<ULONG>(info.Volume.TotalClusters.QuadPart);

  // Moves wait for a verified volume.
  EXPECT_EQ(DefragOfflineMoveFile(volume, &info, moves[0].record, nullptr, 0, total / 2, moves[0].count),
            ERROR_NOT_READY);
  VerifyRecord verify{};
  // The verification runs on the driver's worker: the request is pending.
  ASSERT_EQ(DefragVerifyVolume(volume, &verify), ERROR_IO_PENDING);
  ASSERT_EQ(DefragWaitVerifyVolume(&verify, 120000), ERROR_SUCCESS);
  DWORD flags = 0, done = 0, all = 0;
  ASSERT_EQ(DefragQueryVolumeState(control, volume, &flags, &done, &all), ERROR_SUCCESS);
  EXPECT_TRUE(flags & VolumeFlag::Verified);
  EXPECT_EQ(done, all);

  // A 16-byte header, then one bit for each cluster, with some bytes to spare.
  std::vector<std::uint8_t> bitmap(16 + total / 8 + 8);
  DWORD returned = 0;
  ASSERT_EQ(DefragQueryAllocationBitmap(volume, 0, static_cast<DWORD>(bitmap.size()), bitmap.data(), &returned),
            ERROR_SUCCESS);
  auto used = [&](ULONG cluster) { return (bitmap[16 + cluster / 8] >> (cluster % 8)) & 1; };
  ULONG from = total / 3;
  // Looks for enough free clusters in a row and restarts behind each used one. With four wanted
  // from 100 and cluster 102 in use, start becomes 103 and run 0.
  for (Move& move : moves) {
    ULONG start = from;
    for (ULONG run = 0; run < move.count && start + move.count < total;) {
      if (used(start + run)) {
        start += run + 1;
        run = 0;
      } else {
        ++run;
      }
    }
    move.target = start;
    // The bitmap is read once and not updated by the moves, so the next search starts behind this
    // target. Otherwise two moves could choose the same clusters.
    from = start + move.count + 5;
    AttributeSelector selector{move.type, 0, 0};
    EXPECT_EQ(DefragOfflineMoveFile(volume, &info, move.record, move.type ? &selector : nullptr, move.first_vcn,
                                    move.target, move.count),
              ERROR_SUCCESS)
        << move.name;
  }
  // Both handles are closed before the tools read the image, and the empty volume list confirms
  // that the driver has let go of it.
  CloseHandle(volume);
  CloseHandle(control);
  EXPECT_EQ(DriverState.VolumeList, nullptr) << "gone with its last file object";

  for (const auto& [name, data] : contents) EXPECT_TRUE(Cat(image, rich.records.at(name), host) == data) << name;
  for (const Move& move : moves) {
    // Replays the move on the old layout: holes stay and real clusters get consecutive targets.
    // From 50, 51, 0, 60 with first_vcn 1, count 2 and target 200 comes 50, 200, 0, 201.
    std::vector<std::uint64_t> expected = move.before;
    ULONG moved = 0;
    for (std::size_t vcn = move.first_vcn; vcn < expected.size() && moved < move.count; ++vcn)
      if (expected[vcn] != 0) expected[vcn] = move.target + moved++;
    EXPECT_EQ(IstatClusters(image, move.record, move.type ? move.type : kTypeIndexAllocation, move.stream), expected)
        << move.name;
  }
  const ntfstest::CommandResult fix = ntfstest::RunCommand("ntfsfix -n " + ntfstest::Quote(image));
  EXPECT_NE(fix.output.find("processed successfully"), std::string::npos) << fix.output;
  // With --info nothing is resized, but the tool goes through the volume's cluster allocation
  // first, which gives a second opinion on the bitmap and the run lists.
  const ntfstest::CommandResult resize =
      ntfstest::RunCommand("ntfsresize --info --force --no-progress-bar " + ntfstest::Quote(image));
  EXPECT_EQ(resize.exit_code, 0) << resize.output;
}

}  // namespace
}  // namespace trevfstest
