// Bounded mutation of valid notification records, built with the address
// and undefined-behaviour sanitizers: whatever the bytes, the reader must
// neither crash nor read past the record it is given (each input lives in a
// heap block of exactly its size), and an engine record it accepts must
// write back to the same bytes. scripts/fuzz runs the libFuzzer form longer.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common/notify/tests/RecordFuzzTarget.h"

namespace {

std::vector<std::vector<uint8_t>> SampleRecords() {
  const std::u16string volume = u"\\\\?\\Volume{0c5e2f7a-1b2c-4d3e-8f90-a1b2c3d4e5f6}";
  EngineNotification status{kNotifyStatus, volume};
  status.percent = 50;
  EngineNotification progress{kNotifyProgress, volume};
  progress.text = u"Moving";
  EngineNotification map{kNotifyMapBlocks, volume};
  map.count = 3;
  std::vector<std::vector<uint8_t>> records;
  for (const EngineNotification& n : {status, progress, map, EngineNotification{kNotifyFinished, volume}}) {
    std::vector<uint8_t> record = {5, 0, 0, 0};
    const std::vector<BYTE> body = SerializeEngineNotification(n);
    record.insert(record.end(), body.begin(), body.end());
    records.push_back(record);
  }
  // A tool's text record: sequence, type 2006, value, counted text.
  records.push_back({1, 0, 0, 0, 0xD6, 0x07, 0, 0, 50, 0, 0, 0, 2, 0, 0, 0, 'o', 0, 'k', 0});
  return records;
}

void ReadExactly(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.size() ? bytes.size() : 1]);
  if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
  ReadRecordForFuzzing(block.get(), bytes.size());
}

void Mutate(std::vector<uint8_t>& bytes, std::mt19937& random) {
  const int steps = 1 + static_cast<int>(random() % 4);
  for (int step = 0; step < steps; ++step) {
    const std::size_t at = bytes.empty() ? 0 : random() % bytes.size();
    switch (random() % 5) {
      case 0:
        if (!bytes.empty()) bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
        break;
      case 1:
        bytes.resize(at);
        break;
      case 2:
        bytes.insert(bytes.begin() + static_cast<long>(at), static_cast<uint8_t>(random()));
        break;
      case 3:
        // A count or type set to a large, negative or neighbouring value.
        if (bytes.size() >= at + 4) {
          const uint32_t value = std::array<uint32_t, 5>{0xFFFFFFFFu, 0x7FFFFFFFu, 0x40000000u, 8u, 9u}[random() % 5];
          std::memcpy(&bytes[at], &value, 4);
        }
        break;
      default:
        if (!bytes.empty()) bytes.erase(bytes.begin() + static_cast<long>(at));
        break;
    }
  }
}

TEST(RecordFuzzTest, MutatedRecordsAreReadSafely) {
  std::mt19937 random(20261214);
  const auto samples = SampleRecords();
  for (const auto& sample : samples) ReadExactly(sample);
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> bytes = samples[random() % samples.size()];
    Mutate(bytes, random);
    ReadExactly(bytes);
  }
}

}  // namespace
