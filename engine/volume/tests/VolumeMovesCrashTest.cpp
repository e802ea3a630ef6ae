// Crash safety of the model's moves: a child process moves every
// fragmented file of an image and is killed (SIGKILL) at a random moment;
// after the next mount the file system's own checker must find nothing,
// no cluster lost, and every file must read back as it was before. A few rounds run here;
// scripts/move-crash-rounds runs any number (CALVORIX_MOVE_CRASH_ROUNDS).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>

#include "engine/volume/ntfs/tests/NtfsTestImage.h"
#include "engine/volume/tests/VolumeTestSupport.h"

using namespace volumetest;

namespace {

int Rounds() {
  const char* text = std::getenv("CALVORIX_MOVE_CRASH_ROUNDS");
  return text != nullptr ? std::max(1, std::atoi(text)) : 3;
}

class VolumeMovesCrashTest : public VolumeImageTest {
 protected:
  // The child's job: every fragmented file of an age class moved whole to
  // the highest free run that holds it.
  int MoveEverything(char letter) {
    CVolume volume(m_map, m_statistics);
    if (OpenModel(volume, letter) != 0 || volume.StartRegionLoading(true, nullptr, nullptr) != 1) return 2;
    volume.LoadRemainingRegions();
    int moved = 0;
    for (std::uint32_t i = 0; i < volume.GetFiles().GetCount(); ++i) {
      CFileOb& file = *volume.GetFiles().GetAt(i);
      if (!file.IsFragmented() || file.GetKind() > kKindRecentlyModified || !volume.IsFileMovable(file)) continue;
      std::uint64_t start = 0, length = 0, target = CVolume::kNone;
      while (start < volume.GetTotalClusters() && volume.GetBitmaps().NextFreeRun(start, length)) {
        if (length >= file.GetAllocatedClusters()) target = start;
        start += length;
      }
      if (target != CVolume::kNone) moved += volume.MoveFile(u"moving", file, target, 0, CVolume::kNone);
    }
    volume.Close();
    return moved > 0 ? 0 : 3;
  }

  // Runs the job in a child; kills it after `delay` unless negative. The
  // child's exit status (or -signal).
  int RunChild(char letter, std::chrono::microseconds delay) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(MoveEverything(letter));
    if (delay.count() >= 0) {
      std::this_thread::sleep_for(delay);
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
  }

  void RunRounds(const char* label, const std::filesystem::path& base, bool ntfs, const std::vector<std::string>& names,
                 char letter) {
    const std::vector<std::string> hashes = FileHashes(base, ntfs, names);
    const std::filesystem::path image = Dir() / (std::string(label) + "-round.img");
    std::filesystem::copy_file(base, image);
    Attach(letter, image);
    // A full run tells how long the job takes; it must move files.
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(RunChild(letter, std::chrono::microseconds(-1)), 0);
    const auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    std::string report;
    ASSERT_TRUE(CheckerClean(image, ntfs, report)) << report;

    std::mt19937 random(std::random_device{}());
    const int rounds = Rounds();
    int changes = 0, checkerErrors = 0;
    std::uint64_t lostClusters = 0;
    for (int round = 0; round < rounds; ++round) {
      std::filesystem::remove(image);
      std::filesystem::copy_file(base, image);
      const auto delay = std::chrono::microseconds(random() % std::max<long long>(full.count(), 1));
      RunChild(letter, delay);
      EXPECT_TRUE(MountAgain(letter, image)) << label << " killed after " << delay.count() << " us";
      const std::uint64_t lost = LostClusters(image, ntfs, report);
      if (lost != 0) ADD_FAILURE() << label << " killed after " << delay.count() << " us:\n" << report;
      lostClusters += lost;
      if (!CheckerClean(image, ntfs, report)) {
        ++checkerErrors;
        ADD_FAILURE() << label << " killed after " << delay.count() << " us:\n" << report;
      }
      const std::vector<std::string> after = FileHashes(image, ntfs, names);
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (after[i] != hashes[i]) {
          ++changes;
          ADD_FAILURE() << label << " killed after " << delay.count() << " us: " << names[i] << " changed";
        }
      }
    }
    std::printf("move crash rounds %s: rounds %d, content changes %d, checker errors %d, lost clusters %llu\n", label,
                rounds, changes, checkerErrors, static_cast<unsigned long long>(lostClusters));
  }
};

TEST_F(VolumeMovesCrashTest, KillingTheMoverLeavesEveryFileWhole) {
  {
    const auto rich = ntfstest::BuildRichImage(Dir() / "ntfs-base.img", 4096);
    RunRounds("NTFS", rich.path, true, {"frag0", "frag1", "frag2", "frag3", "bigfrag", "holes", "hard", "zdir/packed"},
              'D');
  }
  {
    const std::filesystem::path base = Dir() / "fat32-base.img";
    std::vector<FatFile> first, after;
    std::vector<std::string> removed, names;
    for (int i = 0; i < 24; ++i) first.push_back({"::/s" + std::to_string(i), 512u * (1 + i % 3)});
    for (int i = 0; i < 24; i += 2) removed.push_back("::/s" + std::to_string(i));
    for (int i = 0; i < 4; ++i) after.push_back({"::/frag" + std::to_string(i), 512u * 7});
    MakeFatImage(base, 32, 40, 1, first, removed, {});
    ForgetNextFreeHint(base, 32);
    for (const FatFile& file : after) MakeFragmentedFile(base, file.name, file.bytes);
    for (int i = 1; i < 24; i += 2) names.push_back("::/s" + std::to_string(i));
    for (int i = 0; i < 4; ++i) names.push_back("::/frag" + std::to_string(i));
    RunRounds("FAT32", base, false, names, 'F');
  }
}

}  // namespace
