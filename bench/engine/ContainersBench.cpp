// Cost per operation of the extent tree and the pass skip list holding a
// million elements (or the sizes asked for): lookups of random clusters, and an insert of a
// new element followed by its removal (which keeps the size steady).
//
// Each container is filled once per size in LCN order, as a volume scan
// fills it, with even keys; the timed inserts use odd keys, so they always
// succeed and the removes always find their element. Beside them, as the
// baseline, the same operations on a std::set of the same keys. Only one
// filled container is kept at a time, so the peak size is that of the
// largest one alone. Compare each container's ns per operation with the
// std::set line of the same size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/volume/ExtentTree.h"
#include "engine/volume/PassSkipList.h"
#include "win/core.h"

namespace {

CExtent Gap(std::uint64_t lcn) { return CExtent(CExtent::kOwnerFree, 0, lcn, 1); }

// The one filled container kept: made for a size and kind when asked for,
// replacing whatever was kept before.
template <typename Container>
Container& Filled(std::uint64_t size, void (*fill)(Container&, std::uint64_t)) {
  static std::uint64_t kept_size = 0;
  static std::shared_ptr<void> kept;
  static const void* kept_kind = nullptr;
  static const char kind = 0;
  if (!kept || kept_size != size || kept_kind != &kind) {
    kept.reset();  // the old one goes before the new one is filled
    auto made = std::make_shared<Container>();
    fill(*made, size);
    kept = made;
    kept_size = size;
    kept_kind = &kind;
  }
  return *static_cast<Container*>(kept.get());
}

CExtentTree& TreeOf(std::uint64_t size) {
  return Filled<CExtentTree>(size, [](CExtentTree& tree, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) tree.Insert(Gap(2 * i));
  });
}

std::set<std::uint64_t>& SetOf(std::uint64_t size) {
  return Filled<std::set<std::uint64_t>>(size, [](std::set<std::uint64_t>& set, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) set.insert(set.end(), 2 * i);
  });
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
  return Filled<FilledSkipList>(size, [](FilledSkipList& filled, std::uint64_t n) {
    filled.keys.resize(n);
    filled.list.SetUp(HeapCreate(0, 0, 0), CompareKeys, false);
    for (std::uint64_t i = 0; i < n; ++i) {
      filled.keys[i] = 2 * i;
      filled.list.Insert(&filled.keys[i]);
    }
  });
}

void StdSetFind(benchmark::State& state) {
  const auto size = static_cast<std::uint64_t>(state.range(0));
  auto& set = SetOf(size);
  std::mt19937_64 random(1);
  for (auto _ : state) benchmark::DoNotOptimize(set.lower_bound(random() % (2 * size)));
  state.SetItemsProcessed(state.iterations());
}

void StdSetInsertRemove(benchmark::State& state) {
  const auto size = static_cast<std::uint64_t>(state.range(0));
  auto& set = SetOf(size);
  std::mt19937_64 random(2);
  for (auto _ : state) {
    const std::uint64_t key = random() % size * 2 + 1;
    benchmark::DoNotOptimize(set.insert(key));
    benchmark::DoNotOptimize(set.erase(key));
  }
  state.SetItemsProcessed(2 * state.iterations());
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

// Registered for each size asked for (default one million; e.g.
// `--elements=1000000,10000000` for ten million as well, at about 2.7 GB),
// grouped by size and container so that each is filled once; the baseline
// first in each size.
int main(int argc, char** argv) {
  std::vector<std::int64_t> sizes;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--elements=", 0) == 0) {
      for (std::size_t at = 11; at < arg.size();) {
        const std::size_t comma = std::min(arg.find(',', at), arg.size());
        sizes.push_back(std::stoll(arg.substr(at, comma - at)));
        at = comma + 1;
      }
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (sizes.empty()) sizes.push_back(1'000'000);
  for (std::int64_t size : sizes) {
    benchmark::RegisterBenchmark("StdSetFind", StdSetFind)->Arg(size);
    benchmark::RegisterBenchmark("StdSetInsertRemove", StdSetInsertRemove)->Arg(size);
    benchmark::RegisterBenchmark("ExtentTreeFind", ExtentTreeFind)->Arg(size);
    benchmark::RegisterBenchmark("ExtentTreeInsertRemove", ExtentTreeInsertRemove)->Arg(size);
    benchmark::RegisterBenchmark("SkipListFind", SkipListFind)->Arg(size);
    benchmark::RegisterBenchmark("SkipListInsertRemove", SkipListInsertRemove)->Arg(size);
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
