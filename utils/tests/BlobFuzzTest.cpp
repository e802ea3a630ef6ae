// Bounded mutation of valid abstract-data blobs, built with the address
// and undefined-behaviour sanitizers: whatever the bytes, the reader must
// neither crash nor read past the buffer it is given (each input lives in
// a heap block of exactly its size), and what it accepts must write back
// to a blob it accepts again.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "tests/support/include/MutationRounds.h"
#include "utils/AbstractDataTree.h"

namespace {

using nq2utils::AbstractDataValue;
using nq2utils::CAbstractDataTree;

std::vector<uint8_t> SampleBlob() {
  CAbstractDataTree tree;
  tree.Root().Values[u"A"] = AbstractDataValue::OfInteger(nq2utils::kAdInt32, 5);
  tree.FindOrCreateNode(u"/stats/volume/C")->Values[u"name"] = AbstractDataValue::OfText(u"C:");
  tree.FindOrCreateNode(u"/stats/volume/C")->Values[u"free"] = AbstractDataValue::OfReal(nq2utils::kAdDouble, 0.25);
  tree.FindOrCreateNode(u"/stats/when")->Values[u""] = AbstractDataValue::OfReal(nq2utils::kAdDate, 34000.5);
  tree.FindOrCreateNode(u"/x")->Values[u"big"] = AbstractDataValue::OfInteger(nq2utils::kAdUInt64, -1);
  return tree.Serialize();
}

HRESULT ReadExactly(const std::vector<uint8_t>& bytes, CAbstractDataTree* tree) {
  std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.size() ? bytes.size() : 1]);
  if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
  return tree->Deserialize(block.get(), bytes.size());
}

void Mutate(std::vector<uint8_t>& bytes, std::mt19937& random) {
  const int steps = 1 + static_cast<int>(random() % 4);
  for (int step = 0; step < steps; ++step) {
    const std::size_t at = bytes.empty() ? 0 : random() % bytes.size();
    switch (random() % 6) {
      case 0:
        if (!bytes.empty()) bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
        break;
      case 1:
        if (!bytes.empty()) bytes[at] = static_cast<uint8_t>(std::array<int, 5>{0, 0xFF, 0x7F, 0x80, 1}[random() % 5]);
        break;
      case 2:
        bytes.resize(at);
        break;
      case 3:
        bytes.insert(bytes.begin() + static_cast<long>(at), static_cast<uint8_t>(random()));
        break;
      case 4:
        // A length or count field set to a large or negative value.
        if (bytes.size() >= at + 4) {
          const uint32_t value = std::array<uint32_t, 4>{0xFFFFFFFFu, 0x7FFFFFFFu, 0x40000000u, 0x10000u}[random() % 4];
          std::memcpy(&bytes[at], &value, 4);
        }
        break;
      default:
        if (!bytes.empty()) bytes.erase(bytes.begin() + static_cast<long>(at));
        break;
    }
  }
}

TEST(BlobFuzz, MutatedBlobsNeverCrashOrOverRead) {
  const std::vector<uint8_t> sample = SampleBlob();
  mutation::WriteFuzzSeeds("utils_blob_fuzzer", {sample});
  std::mt19937 random(20261213);
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> bytes = sample;
    Mutate(bytes, random);
    CAbstractDataTree tree;
    if (FAILED(ReadExactly(bytes, &tree))) {
      EXPECT_TRUE(tree.IsEmpty());
      continue;
    }
    ++accepted;
    CAbstractDataTree again;
    ASSERT_EQ(ReadExactly(tree.Serialize(), &again), S_OK) << "round " << round;
    EXPECT_EQ(again.Serialize(), tree.Serialize());
  }
  EXPECT_GT(accepted, 0) << "the mutations should leave some blobs readable";
}

}  // namespace
