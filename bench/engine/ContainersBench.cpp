// Cost per operation of the extent tree and the pass skip list holding one
// and ten million elements: lookups of random clusters, and an insert of a
// new element followed by its removal (which keeps the size steady).
//
// Each container is filled once per size in LCN order, as a volume scan
// fills it, with even keys; the timed inserts use odd keys, so they always
// succeed and the removes always find their element.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "ExtentTree.h"
#include "PassSkipList.h"
#include "win/core.h"

namespace {

CExtent Gap(std::uint64_t lcn) { return CExtent(CExtent::kOwnerFree, 0, lcn, 1); }

CExtentTree& TreeOf(std::uint64_t size) {
  static std::map<std::uint64_t, std::unique_ptr<CExtentTree>> trees;
  auto& tree = trees[size];
  if (!tree) {
    tree = std::make_unique<CExtentTree>();
    for (std::uint64_t i = 0; i < size; ++i) tree->Insert(Gap(2 * i));
  }
  return *tree;
}

int CompareKeys(const void* a, const void* b) {
  const auto x = *static_cast<const std::uint64_t*>(a);
  const auto y = *static_cast<const std::uint64_t*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

struct FilledSkipList {
  std::vector<std::uint64_t> keys;  // even keys in the list, then room for odd probe keys
  PassSkipList list;
};

FilledSkipList& SkipListOf(std::uint64_t size) {
  static std::map<std::uint64_t, std::unique_ptr<FilledSkipList>> lists;
  auto& filled = lists[size];
  if (!filled) {
    filled = std::make_unique<FilledSkipList>();
    filled->keys.resize(size);
    filled->list.SetUp(HeapCreate(0, 0, 0), CompareKeys, false);
    for (std::uint64_t i = 0; i < size; ++i) {
      filled->keys[i] = 2 * i;
      filled->list.Insert(&filled->keys[i]);
    }
  }
  return *filled;
}

void ExtentTreeFind(benchmark::State& state) {
  const auto size = static_cast<std::uint64_t>(state.range(0));
  CExtentTree& tree = TreeOf(size);
  std::mt19937_64 random(1);
  for (auto _ : state) benchmark::DoNotOptimize(tree.FindAtOrBefore(random() % (2 * size)));
  state.SetItemsProcessed(state.iterations());
}

void ExtentTreeInsertRemove(benchmark::State& state) {
  const auto size = static_cast<std::uint64_t>(state.range(0));
  CExtentTree& tree = TreeOf(size);
  std::mt19937_64 random(2);
  for (auto _ : state) {
    const std::uint64_t lcn = random() % size * 2 + 1;
    benchmark::DoNotOptimize(tree.Insert(Gap(lcn)));
    benchmark::DoNotOptimize(tree.Remove(lcn));
  }
  state.SetItemsProcessed(2 * state.iterations());
}

void SkipListFind(benchmark::State& state) {
  const auto size = static_cast<std::uint64_t>(state.range(0));
  FilledSkipList& filled = SkipListOf(size);
  std::mt19937_64 random(3);
  std::uint64_t key = 0;
  for (auto _ : state) {
    key = random() % (2 * size);
    benchmark::DoNotOptimize(filled.list.LowerBound(&key));
  }
  state.SetItemsProcessed(state.iterations());
}

void SkipListInsertRemove(benchmark::State& state) {
  const auto size = static_cast<std::uint64_t>(state.range(0));
  FilledSkipList& filled = SkipListOf(size);
  std::mt19937_64 random(4);
  std::uint64_t key = 0;
  for (auto _ : state) {
    key = random() % size * 2 + 1;
    benchmark::DoNotOptimize(filled.list.Insert(&key));
    benchmark::DoNotOptimize(filled.list.Remove(&key));
  }
  state.SetItemsProcessed(2 * state.iterations());
}

}  // namespace

BENCHMARK(ExtentTreeFind)->Arg(1'000'000)->Arg(10'000'000);
BENCHMARK(ExtentTreeInsertRemove)->Arg(1'000'000)->Arg(10'000'000);
BENCHMARK(SkipListFind)->Arg(1'000'000)->Arg(10'000'000);
BENCHMARK(SkipListInsertRemove)->Arg(1'000'000)->Arg(10'000'000);

BENCHMARK_MAIN();
