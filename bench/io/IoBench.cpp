// Benchmark of the platform's volumes on an NTFS image of many files, each
// figure beside a baseline measured in the same run over the same image:
//   - what an analysis reads through the platform (the allocation bitmap,
//     then every file opened by id and its retrieval pointers), beside
//     `fls -r -p` listing the same image;
//   - the engine's record decoder path (FSCTL_GET_NTFS_FILE_RECORD for every
//     record and the decoder's non-resident attribute lists), beside fls;
//   - FSCTL_MOVE_FILE of the fragmented files, beside dd copying the same
//     number of bytes within the image and syncing once.
// A plain timed program: it prints its figures and never fails on them.
// Usage: bench_io [--files N] [--fragmented N] [--rounds N]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/io/BenchImage.h"
#include "engine/volume/defragapi/include/DefragApi.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/ioctl.h"

using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The best of `rounds` timed runs of `step`.
double Best(int rounds, const std::function<void()>& step) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    step();
    best = std::min(best, Seconds(start));
  }
  return best;
}

double LoadAverage() {
  double load = 0;
  if (FILE* in = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(in, "%lf", &load) != 1) load = 0;
    std::fclose(in);
  }
  return load;
}

void Report(const char* what, double seconds, const char* baseline_name, double baseline, std::size_t items) {
  std::printf("%-34s %9.3f s  %7.2f us/file | %-22s %9.3f s | ratio %.2f\n", what, seconds,
              seconds * 1e6 / static_cast<double>(items), baseline_name, baseline, seconds / baseline);
}

HANDLE OpenById(HANDLE volume, std::uint64_t id, ACCESS_MASK access) {
  UNICODE_STRING name{8, 8, reinterpret_cast<PWSTR>(&id)};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, 0, volume, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE file = nullptr;
  const NTSTATUS status = NtCreateFile(&file, access | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                       FILE_OPEN_BY_FILE_ID | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  return NT_SUCCESS(status) ? file : nullptr;
}

struct Run {
  std::int64_t vcn, lcn, clusters;
};

std::vector<Run> RetrievalPointers(HANDLE file) {
  std::vector<Run> runs;
  alignas(8) std::uint8_t out[4096];
  STARTING_VCN_INPUT_BUFFER start{};
  for (;;) {
    DWORD returned = 0;
    const BOOL ok =
        DeviceIoControl(file, FSCTL_GET_RETRIEVAL_POINTERS, &start, sizeof start, out, sizeof out, &returned, nullptr);
    if (!ok && GetLastError() != ERROR_MORE_DATA) break;
    const auto* rp = reinterpret_cast<const RETRIEVAL_POINTERS_BUFFER*>(out);
    std::int64_t vcn = rp->StartingVcn.QuadPart;
    for (DWORD i = 0; i < rp->ExtentCount; ++i) {
      runs.push_back({vcn, rp->Extents[i].Lcn.QuadPart, rp->Extents[i].NextVcn.QuadPart - vcn});
      vcn = rp->Extents[i].NextVcn.QuadPart;
    }
    if (ok || rp->ExtentCount == 0) break;
    start.StartingVcn.QuadPart = vcn;
  }
  return runs;
}

std::vector<std::uint8_t> Bitmap(HANDLE volume, std::uint64_t clusters) {
  std::vector<std::uint8_t> out(sizeof(VOLUME_BITMAP_BUFFER) + clusters / 8 + 8);
  STARTING_LCN_INPUT_BUFFER start{};
  DWORD returned = 0;
  if (!DeviceIoControl(volume, FSCTL_GET_VOLUME_BITMAP, &start, sizeof start, out.data(),
                       static_cast<DWORD>(out.size()), &returned, nullptr))
    std::fprintf(stderr, "bitmap: error %u\n", GetLastError());
  return out;
}

bool ClusterUsed(const std::vector<std::uint8_t>& bitmap, std::uint64_t lcn) {
  const auto* b = reinterpret_cast<const VOLUME_BITMAP_BUFFER*>(bitmap.data());
  return (b->Buffer[lcn / 8] >> (lcn % 8)) & 1;
}

// The first free run of `length` clusters at or after `from`; -1 when none.
std::int64_t FreeRun(const std::vector<std::uint8_t>& bitmap, std::uint64_t total, std::uint64_t length,
                     std::uint64_t from = 0) {
  std::uint64_t run = 0;
  for (std::uint64_t lcn = from; lcn < total; ++lcn) {
    run = ClusterUsed(bitmap, lcn) ? 0 : run + 1;
    if (run == length) return static_cast<std::int64_t>(lcn + 1 - length);
  }
  return -1;
}

struct Analysis {
  std::size_t files = 0, extents = 0;
};

// Bitmap, then every file opened by id with its retrieval pointers.
Analysis PlatformAnalysis(HANDLE volume, std::uint64_t clusters, const std::vector<std::uint64_t>& ids) {
  Analysis seen;
  auto bitmap = Bitmap(volume, clusters);
  for (std::uint64_t id : ids) {
    HANDLE file = OpenById(volume, id, FILE_READ_DATA | FILE_READ_ATTRIBUTES);
    if (!file) continue;
    seen.extents += RetrievalPointers(file).size();
    ++seen.files;
    NtClose(file);
  }
  return seen;
}

// The same by path: every plain file opened by its name.
Analysis PlatformAnalysisByPath(HANDLE volume, std::uint64_t clusters, int files) {
  Analysis seen;
  auto bitmap = Bitmap(volume, clusters);
  for (int i = 0; i < files; ++i) {
    const std::string name = "D:\\d" + std::to_string(i / 1000) + "\\f" + std::to_string(i) + ".dat";
    const std::u16string wide(name.begin(), name.end());
    HANDLE file =
        CreateFileW(wide.c_str(), FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;
    seen.extents += RetrievalPointers(file).size();
    ++seen.files;
    CloseHandle(file);
  }
  return seen;
}

// Bitmap, then the non-resident attributes of every record through the
// engine's own decoder.
Analysis DecoderAnalysis(HANDLE volume, const VolumeInfoRecord& info, std::uint64_t clusters) {
  Analysis seen;
  auto bitmap = Bitmap(volume, clusters);
  const std::uint64_t records =
      static_cast<std::uint64_t>(info.Volume.MftValidDataLength.QuadPart) / info.Volume.BytesPerFileRecordSegment;
  std::vector<std::uint8_t> list(64 * 1024);
  for (std::uint64_t record = 0; record < records; ++record) {
    if (DefragQueryNonResidentAttributes(volume, &info, record, static_cast<DWORD>(list.size()), list.data()) ==
        ERROR_SUCCESS) {
      ++seen.files;
      std::uint32_t count = 0;
      std::memcpy(&count, list.data(), 4);
      seen.extents += count;
    }
  }
  return seen;
}

bool Fls(const std::filesystem::path& image) {
  const std::string command = "fls -r -p " + benchio::Quote(image);
  return benchio::RunQuiet(command) == 0;
}

// Moves every fragmented file to a free run of its size; the bytes moved.
std::uint64_t MoveFragmented(HANDLE volume, std::uint64_t clusters, std::uint32_t cluster_size,
                             const std::vector<std::uint64_t>& ids) {
  std::uint64_t moved = 0;
  auto bitmap = Bitmap(volume, clusters);
  std::uint64_t from = 0;
  for (std::uint64_t id : ids) {
    HANDLE file = OpenById(volume, id, FILE_READ_DATA | FILE_READ_ATTRIBUTES);
    if (!file) continue;
    const auto runs = RetrievalPointers(file);
    if (runs.size() < 2) {
      NtClose(file);
      continue;
    }
    const std::uint64_t length = static_cast<std::uint64_t>(runs.back().vcn + runs.back().clusters);
    const std::int64_t target = FreeRun(bitmap, clusters, length, from);
    if (target < 0) {
      NtClose(file);
      continue;
    }
    for (const Run& run : runs) {
      MOVE_FILE_DATA move{file, {}, {}, static_cast<DWORD>(run.clusters)};
      move.StartingVcn.QuadPart = run.vcn;
      move.StartingLcn.QuadPart = target + run.vcn;
      DWORD returned = 0;
      if (DeviceIoControl(volume, FSCTL_MOVE_FILE, &move, sizeof move, nullptr, 0, &returned, nullptr))
        moved += static_cast<std::uint64_t>(run.clusters) * cluster_size;
      else
        std::fprintf(stderr, "move of record %llu: error %u\n", static_cast<unsigned long long>(id), GetLastError());
    }
    from = static_cast<std::uint64_t>(target) + length;
    NtClose(file);
  }
  return moved;
}

}  // namespace

int main(int argc, char** argv) {
  benchio::BenchImageShape shape;
  int rounds = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (option == "--files") shape.files = value;
    if (option == "--fragmented") shape.fragmented = value;
    if (option == "--rounds") rounds = std::max(1, value);
  }

  char pattern[] = "/tmp/cvx-bench-io-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::filesystem::path temp = pattern;
  const auto prefix = temp / "prefix";
  const auto image = temp / "ntfs.img";
  std::filesystem::create_directories(prefix / "dosdevices");
  std::filesystem::create_directories(prefix / "drive_c");
  std::filesystem::create_directory_symlink(prefix / "drive_c", prefix / "dosdevices" / "c:");
  std::filesystem::create_symlink(image, prefix / "dosdevices" / "d:");
  ::setenv("CALVORIX_PREFIX", prefix.c_str(), 1);

  std::printf("load average %.2f on %ld processors\n", LoadAverage(), ::sysconf(_SC_NPROCESSORS_ONLN));
  auto start = Clock::now();
  benchio::BenchImage made;
  try {
    made = benchio::MakeBenchImage(image, shape);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::filesystem::remove_all(temp);
    return 1;
  }
  std::printf("NTFS image: %zu files (%d fragmented) in %d folders, made in %.1f s through libntfs-3g\n",
              made.files.size(), shape.fragmented, made.folders + 1, Seconds(start));

  int exit_code = 0;
  {
    HANDLE volume = CreateFileW(u"\\\\.\\D:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    VolumeInfoRecord info{};
    info.AccessMode = kAccessPlatformNtfs;
    if (volume == INVALID_HANDLE_VALUE || DefragQueryNtfsInfo(volume, &info.Volume) != ERROR_SUCCESS) {
      std::fprintf(stderr, "cannot open the image's volume: error %u\n", GetLastError());
      std::filesystem::remove_all(temp);
      return 1;
    }
    const std::uint64_t clusters = static_cast<std::uint64_t>(info.Volume.TotalClusters.QuadPart);
    const std::uint32_t cluster_size = info.Volume.BytesPerCluster;

    // Warm every side once: the image in the page cache, the volume mounted.
    Fls(image);
    Analysis platform = PlatformAnalysis(volume, clusters, made.files);
    Analysis decoder = DecoderAnalysis(volume, info, clusters);

    const double fls = Best(rounds, [&] {
      if (!Fls(image)) exit_code = 1;
    });
    const double through_platform = Best(rounds, [&] { platform = PlatformAnalysis(volume, clusters, made.files); });
    const double through_decoder = Best(rounds, [&] { decoder = DecoderAnalysis(volume, info, clusters); });
    Analysis by_path;
    const double through_paths = Best(rounds, [&] { by_path = PlatformAnalysisByPath(volume, clusters, shape.files); });
    std::printf("analysis of %zu files (%zu extents through the platform, %zu records with %zu extents decoded):\n",
                platform.files, platform.extents, decoder.files, decoder.extents);
    Report("platform: bitmap, open by id, runs", through_platform, "fls -r -p", fls, made.files.size());
    Report("decoder: file records + decoding", through_decoder, "fls -r -p", fls, made.files.size());
    Report("platform: bitmap, open by path, runs", through_paths, "fls -r -p", fls, by_path.files);

    // The baseline copies as many bytes as the moves will, from where the
    // fragmented files lie to free space (where the moves may go after
    // it), in as few pieces as the free space allows: one dd per piece, the
    // last one syncing the image once.
    auto bitmap = Bitmap(volume, clusters);
    const std::uint64_t copy_clusters = made.fragmented_bytes / cluster_size;
    std::int64_t copy_from = -1;
    if (!made.fragmented.empty()) {
      HANDLE first = OpenById(volume, made.fragmented.front(), FILE_READ_ATTRIBUTES);
      if (first) {
        auto runs = RetrievalPointers(first);
        if (!runs.empty()) copy_from = runs.front().lcn;
        NtClose(first);
      }
    }
    std::vector<Run> pieces;  // lcn: where from, vcn: where to
    for (std::uint64_t lcn = 0, run = 0, left = copy_clusters; lcn <= clusters && left > 0; ++lcn) {
      if (lcn < clusters && !ClusterUsed(bitmap, lcn) && run < left) {
        ++run;
        continue;
      }
      if (run >= 256 || run == left) {
        pieces.push_back({static_cast<std::int64_t>(lcn - run),
                          copy_from + static_cast<std::int64_t>(copy_clusters - left), static_cast<std::int64_t>(run)});
        left -= run;
      }
      run = 0;
    }
    double copy = -1;
    std::string dd;
    for (std::size_t i = 0; i < pieces.size() && copy_from >= 0; ++i) {
      dd += (i ? " && " : "") + std::string("dd if=") + benchio::Quote(image) + " of=" + benchio::Quote(image) +
            " bs=" + std::to_string(cluster_size) + " skip=" + std::to_string(pieces[i].lcn) +
            " seek=" + std::to_string(pieces[i].vcn) + " count=" + std::to_string(pieces[i].clusters) +
            (i + 1 == pieces.size() ? " conv=notrunc,fdatasync" : " conv=notrunc") + " status=none";
    }
    if (!dd.empty()) {
      start = Clock::now();
      if (benchio::RunQuiet(dd) == 0)
        copy = Seconds(start);
      else
        std::fprintf(stderr, "failed: %s\n", dd.c_str());
    } else {
      std::fprintf(stderr, "no room for the baseline copy\n");
    }
    start = Clock::now();
    const std::uint64_t moved = MoveFragmented(volume, clusters, cluster_size, made.fragmented);
    // Moves hold their last commits until the next flush; the baseline
    // synced too.
    FlushFileBuffers(volume);
    const double move = Seconds(start);
    const double mib = static_cast<double>(moved) / 1048576.0;
    std::printf("%-34s %9.3f s  %7.1f MiB/s | %-22s %9.3f s | ratio %.2f\n", "FSCTL_MOVE_FILE of fragmented files",
                move, mib / move, "dd copy + one sync", copy, copy > 0 ? move / copy : 0.0);
    std::printf("  moved %.1f MiB of %zu files; dd copied %.1f MiB in %zu pieces\n", mib, made.fragmented.size(),
                static_cast<double>(copy_clusters) * cluster_size / 1048576.0, pieces.size());
    CloseHandle(volume);
  }
  std::printf("load average %.2f at the end\n", LoadAverage());
  std::filesystem::remove_all(temp);
  return exit_code;
}
