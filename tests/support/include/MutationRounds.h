// Bounded random mutation of real inputs, for the fuzz targets' runs in
// the test suite: each round applies up to eight edits of one kind or
// another (bit flips, bytes, insertions, deletions, boundary values of
// lengths and counts, cuts) to one of the seeds, from a fixed seed of the
// random generator so that a failing round repeats.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace mutation {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Mutate(const Bytes& seed, std::mt19937& random) {
  Bytes bytes = seed;
  int edits = 1 + static_cast<int>(random() % 8);
  for (int i = 0; i < edits; ++i) {
    size_t at = bytes.empty() ? 0 : random() % bytes.size();
    switch (random() % 6) {
      case 0:
        if (!bytes.empty()) bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        break;
      case 1:
        if (!bytes.empty()) bytes[at] = static_cast<std::uint8_t>(random());
        break;
      case 2:
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random()));
        break;
      case 3:
        if (!bytes.empty()) bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      case 4:  // a boundary value over four bytes (lengths, counts)
        if (bytes.size() >= at + 4) {
          static const std::uint32_t kValues[] = {0, 1, 0x7F, 0xFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0x10000};
          std::uint32_t v = kValues[random() % 8];
          std::memcpy(bytes.data() + at, &v, 4);
        }
        break;
      default:
        bytes.resize(at);
        break;
    }
  }
  return bytes;
}

// With CALVORIX_FUZZ_SEEDS set (scripts/fuzz), writes the seeds to files in
// its folder named after `fuzzer`, the libFuzzer program of the same
// target, to start its corpus from; nothing otherwise.
inline void WriteFuzzSeeds(const char* fuzzer, const std::vector<Bytes>& seeds) {
  const char* folder = std::getenv("CALVORIX_FUZZ_SEEDS");
  if (!folder || !fuzzer) return;
  const std::filesystem::path corpus = std::filesystem::path(folder) / fuzzer;
  std::filesystem::create_directories(corpus);
  std::size_t index = 0;
  for (const Bytes& seed : seeds) {
    std::ofstream out(corpus / ("seed-" + std::to_string(index++)), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
  }
}

// Every seed as it is, then `rounds` mutations of the seeds in turn; the
// seeds also go to the libFuzzer program's corpus (WriteFuzzSeeds).
inline void RunMutations(const std::vector<Bytes>& seeds, int rounds, const std::function<int(const Bytes&)>& target,
                         const char* fuzzer = nullptr) {
  WriteFuzzSeeds(fuzzer, seeds);
  std::mt19937 random(20261213);
  for (const Bytes& seed : seeds) target(seed);
  for (int round = 0; round < rounds; ++round) target(Mutate(seeds[round % seeds.size()], random));
}

}  // namespace mutation
