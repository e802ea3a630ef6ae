// The NTFS image the I/O benchmark measures: made by one mkntfs run and
// filled directly through libntfs-3g (no tool run per file), so that a
// volume of 100,000 files takes seconds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace benchio {

struct BenchImageShape {
  int files = 100000;          // plain files, a thousand to a folder
  int fragmented = 64;         // files written in turns, so that each lies in pieces
  int fragmented_kib = 1024;   // size of each fragmented file
  int piece_kib = 64;          // what each turn writes
  int cluster = 4096;
};

struct BenchImage {
  std::vector<std::uint64_t> files;       // record numbers of every file made
  std::vector<std::uint64_t> fragmented;  // record numbers of the fragmented ones
  std::uint64_t fragmented_bytes = 0;
  int folders = 0;
};

// Makes `image` (replacing it) as `shape` says. Throws std::runtime_error
// with the reason when a step fails.
BenchImage MakeBenchImage(const std::filesystem::path& image, const BenchImageShape& shape);

// Runs a shell command; its exit code (-1 when it could not run).
int RunQuiet(const std::string& command);
std::string Quote(const std::filesystem::path& path);

}  // namespace benchio
