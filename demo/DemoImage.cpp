// The demo machine's volume: "make IMAGE [FILES]" builds an NTFS image of
// many files, dated in three age groups, with a few hundred files written
// in turns so that they lie in pieces; "survey IMAGE" prints what the image
// holds, read through libntfs-3g independently of the engine: files,
// fragmented files, fragments and the longest free run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "bench/io/BenchImage.h"

namespace {

int Make(const char* image, int files) {
  const benchio::BenchImage made = benchio::MakeBenchImage(image, benchio::DemoMachineShape(files));
  std::printf("made %s: %zu files in %d folders, %zu of them written in pieces\n", image, made.files.size(),
              made.folders, made.fragmented.size());
  return 0;
}

int Survey(const char* image) {
  const benchio::ImageSurvey s = benchio::SurveyNtfsImage(image);
  std::printf(
      "files %llu, fragmented files %llu, fragments %llu, free clusters %llu, largest free run %llu clusters "
      "(%.1f MiB)\n",
      static_cast<unsigned long long>(s.files), static_cast<unsigned long long>(s.fragmented),
      static_cast<unsigned long long>(s.fragments), static_cast<unsigned long long>(s.free_clusters),
      static_cast<unsigned long long>(s.largest_free_run),
      static_cast<double>(s.largest_free_run * s.cluster_bytes) / (1024.0 * 1024.0));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 3 && std::strcmp(argv[1], "make") == 0) return Make(argv[2], argc >= 4 ? std::atoi(argv[3]) : 6000);
    if (argc == 3 && std::strcmp(argv[1], "survey") == 0) return Survey(argv[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "usage: %s make IMAGE [FILES] | survey IMAGE\n", argv[0]);
  return 2;
}
