// Tests of CExtent, the block pools and the extent tree, including a long
// random run checked against std::map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "engine/volume/ExtentTree.h"
#include "engine/volume/FixedSizeBlockMemManager.h"

namespace {

// The LCN is the key under which the tree orders extents. The cluster count only matters to tests
// that check which of two extents with the same LCN was kept, so it defaults to 1.
CExtent FreeRun(std::uint64_t lcn, std::uint64_t clusters = 1) {
  return CExtent(CExtent::kOwnerFree, 0, lcn, clusters);
}

// Walks the global list from the lowest LCN up. Next takes the node by reference, answers its
// extent and steps the node on, so the loop has no increment of its own; adding one would skip
// nodes.
std::vector<std::uint64_t> Lcns(const CExtentTree& tree) {
  std::vector<std::uint64_t> out;
  for (CLinkedListNode* node = tree.First(); node != nullptr;) out.push_back(CExtentTree::Next(node)->Lcn());
  return out;
}

// Checks every level: counts match the children or list items, heads are the
// first list node below, levels are ordered and the global list links agree.
// Answers the number of list nodes reached through the lowest level.
std::uint64_t CheckStructure(const CExtentTree& tree) {
  // The root level is a single node, so it may have no neighbours. From here the outer loop goes
  // down one level at a time.
  const CTopNode* level = tree.Root();
  EXPECT_NE(level, nullptr);
  EXPECT_EQ(level->right, nullptr);
  EXPECT_EQ(level->left, nullptr);
  std::uint64_t items = 0;
  while (level != nullptr) {
    const CTopNode* previous = nullptr;
    for (const CTopNode* node = level; node != nullptr; node = node->right) {
      EXPECT_EQ(node->left, previous);
      if (node->down != nullptr) {
        std::uint32_t children = 0;
        const CTopNode* child = node->down;
        // All nodes of a level form one linked list, across the borders between parents. The
        // children of a node therefore end where those of its right neighbour begin, or at null
        // for the last node.
        const CTopNode* stop = node->right ? node->right->down : nullptr;
        for (; child != stop; child = child->right) ++children;
        EXPECT_EQ(children, node->count);
        // A node's head is the first list node under it, so it must be the same as the head of its
        // leftmost child at every level.
        EXPECT_EQ(node->head, node->down->head);
      } else {
        // At the lowest level the items of a node are a stretch of the global list, which ends at
        // the head of the right neighbour.
        const CLinkedListNode* stop = node->right ? node->right->head : nullptr;
        std::uint32_t n = 0;
        for (const CLinkedListNode* item = node->head; item != stop; item = item->next) ++n;
        EXPECT_EQ(n, node->count);
        // Only nodes without children add to the sum, so an extent is not counted again at the
        // levels above.
        items += n;
      }
      if (previous != nullptr) {
        EXPECT_LT(previous->head->extent.Lcn(), node->head->extent.Lcn());
      }
      // Only the root may have a count of 0, as an empty tree still has one. Any other emptied
      // node must have been unlinked.
      EXPECT_TRUE(node == tree.Root() || node->count > 0);
      previous = node;
    }
    // The down link of the leftmost node leads to the leftmost node of the next level. At the
    // lowest level it is null, which ends the walk.
    level = level->down;
  }
  const CLinkedListNode* before = nullptr;
  for (const CLinkedListNode* item = tree.First(); item != nullptr; item = item->next) {
    EXPECT_EQ(item->previous, before);
    if (before != nullptr) {
      EXPECT_LT(before->extent.Lcn(), item->extent.Lcn());
    }
    before = item;
  }
  // The sum over the lowest level must match the tree's own counter, so an extent that is in the
  // index but not counted, or the reverse, shows up here.
  EXPECT_EQ(items, tree.GetCount());
  return items;
}

}  // namespace

TEST(Extent, FieldsAndOwnerCodes) {
  CExtent empty;
  EXPECT_EQ(empty.Vcn(), CExtent::kNone);
  EXPECT_EQ(empty.Lcn(), CExtent::kNone);
  EXPECT_EQ(empty.Owner(), 0u);
  EXPECT_FALSE(empty.IsOwnerFile());

  CExtent run(CExtent::kOwnerReserved, 100, 5000, 16);
  // The constructor got one count, 16, and uses it for the VCN side too. The last numbers are
  // inclusive: 100 + 16 - 1 = 115 and 5000 + 16 - 1 = 5015.
  EXPECT_EQ(run.VcnCount(), 16u);
  EXPECT_EQ(run.LastVcn(), 115u);
  EXPECT_EQ(run.LastLcn(), 5015u);
  EXPECT_TRUE(run.Contains(5000));
  EXPECT_TRUE(run.Contains(5015));
  EXPECT_FALSE(run.Contains(5016));
  EXPECT_FALSE(run.Contains(4999));
  EXPECT_FALSE(run.IsOwnerFile());
  EXPECT_EQ(run.OwnerFile(), nullptr);

  // Only the LCN is compared; an unset LCN is the greatest.
  EXPECT_EQ(CExtent(1, 0, 7, 1), CExtent(2, 9, 7, 3));
  EXPECT_LT(CExtent(1, 0, 7, 1), empty);
  EXPECT_EQ(FreeRun(3).Compare(FreeRun(4)), -1);
  EXPECT_EQ(FreeRun(4).Compare(FreeRun(3)), 1);
}

TEST(Extent, FileChainKeepsNewestFirst) {
  // The chain runs through links inside the extents themselves, and the caller holds only the
  // pointer to the first. Linking puts an extent in front and moves that pointer.
  CExtent a = FreeRun(1), b = FreeRun(2), c = FreeRun(3);
  CExtent* first = nullptr;
  a.LinkToFile(first);
  b.LinkToFile(first);
  c.LinkToFile(first);
  EXPECT_EQ(first, &c);
  EXPECT_EQ(c.NextOfFile(), &b);
  EXPECT_EQ(b.NextOfFile(), &a);
  EXPECT_EQ(a.PreviousOfFile(), &b);

  // The three removals cover the middle, the front and the last remaining extent. Only the latter
  // two may change the first pointer, and the neighbours must be joined in both directions.
  b.UnlinkFromFile(first);
  EXPECT_EQ(c.NextOfFile(), &a);
  EXPECT_EQ(a.PreviousOfFile(), &c);
  c.UnlinkFromFile(first);
  EXPECT_EQ(first, &a);
  EXPECT_EQ(a.PreviousOfFile(), nullptr);
  a.UnlinkFromFile(first);
  EXPECT_EQ(first, nullptr);
}

TEST(BlockPool, FreedBlocksAreReusedLast) {
  CFixedSizeBlockMemManager<CTopNode> pool;
  CTopNode* a = pool.Allocate();
  CTopNode* b = pool.Allocate();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Leaves a mark in the block, so that the check after its reuse can tell a newly built node from
  // the old contents.
  a->count = 99;
  pool.Free(a);
  pool.Free(b);
  // Every block never used comes first; then a, then b.
  const std::size_t untouched = CFixedSizeBlockMemManager<CTopNode>::BlocksPerChunk() - 2;
  // Uses up the rest of the chunk; a and b already account for two of its blocks. Neither may come
  // back while an unused block is left.
  for (std::size_t i = 0; i < untouched; ++i) {
    CTopNode* node = pool.Allocate();
    ASSERT_NE(node, a);
    ASSERT_NE(node, b);
  }
  CTopNode* again = pool.Allocate();
  EXPECT_EQ(again, a);
  EXPECT_EQ(again->count, 0u) << "a reused block holds a fresh node";
  EXPECT_EQ(pool.Allocate(), b);
  // The first chunk is used up: the next block comes from a new chunk.
  EXPECT_NE(pool.Allocate(), nullptr);
}

TEST(BlockPool, ResetPoolStartsAgainWithFreshBlocks) {
  CFixedSizeBlockMemManager<CTopNode> pool;
  // The second round repeats the same checks on the pool after Reset, which must behave like a new
  // one.
  for (int round = 0; round < 2; ++round) {
    CTopNode* a = pool.Allocate();
    CTopNode* b = pool.Allocate();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Blocks are handed out in address order within a chunk.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(b) - reinterpret_cast<unsigned char*>(a),
              static_cast<std::ptrdiff_t>(CFixedSizeBlockMemManager<CTopNode>::BlockSize()));
    b->count = 7;
    pool.Free(b);
    CTopNode* c = pool.Allocate();
    EXPECT_NE(c, b) << "a block never used comes before a freed one";
    EXPECT_EQ(c->count, 0u);
    // Block a and block c are still handed out at this point: Reset takes them back without a call
    // of Free, and the pointers must not be used afterwards.
    pool.Reset();
  }
}

TEST(ExtentTree, OrdersFindsAndRefusesDuplicates) {
  CExtentTree tree;
  EXPECT_EQ(tree.First(), nullptr);
  EXPECT_EQ(tree.FindAtOrBefore(10), nullptr);
  for (std::uint64_t lcn : {10, 5, 20}) ASSERT_NE(tree.Insert(FreeRun(lcn)), nullptr);
  EXPECT_EQ(Lcns(tree), (std::vector<std::uint64_t>{5, 10, 20}));

  // Same LCN, but 99 clusters: the insert answers null and the stored extent keeps its 1 cluster.
  EXPECT_EQ(tree.Insert(FreeRun(10, 99)), nullptr);
  EXPECT_EQ(Lcns(tree), (std::vector<std::uint64_t>{5, 10, 20}));
  EXPECT_EQ(tree.FindAtOrBefore(10)->extent.Clusters(), 1u) << "the duplicate changed nothing";

  // The search answers the greatest LCN not above the one asked for: 12 finds 10, 1000 finds 20,
  // and 4 finds nothing because the lowest is 5.
  EXPECT_EQ(tree.FindAtOrBefore(4), nullptr);
  EXPECT_EQ(tree.FindAtOrBefore(12)->extent.Lcn(), 10u);
  EXPECT_EQ(tree.FindAtOrBefore(1000)->extent.Lcn(), 20u);
  EXPECT_EQ(tree.FindAtOrBefore(5)->extent.Lcn(), 5u);

  // Removal needs an exact LCN. 11 must fail, although a search at or before it would find 10.
  EXPECT_FALSE(tree.Remove(FreeRun(11)));
  EXPECT_TRUE(tree.Remove(FreeRun(10)));
  EXPECT_EQ(Lcns(tree), (std::vector<std::uint64_t>{5, 20}));
}

TEST(ExtentTree, StoredCopyKeepsFieldsAndFileLinks) {
  CExtentTree tree;
  CExtent other = FreeRun(1);
  CExtent given(CExtent::kOwnerReserved, 3, 77, 4);
  // Makes the VCN count differ from the 4 clusters, so that a copy which derives one from the
  // other is noticed.
  given.SetVcnCount(9);
  CExtent* first = &other;
  given.LinkToFile(first);
  CExtent* stored = tree.Insert(given);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->Vcn(), 3u);
  EXPECT_EQ(stored->Clusters(), 4u);
  EXPECT_EQ(stored->VcnCount(), 9u);
  EXPECT_EQ(stored->Owner(), CExtent::kOwnerReserved);
  EXPECT_EQ(stored->NextOfFile(), &other);
}

TEST(ExtentTree, FiftyFirstInsertSplitsAndGrowsALevel) {
  CExtentTree tree;
  // Fifty extents, LCN 0 to 490, still fit into the root, which is then the lowest level itself.
  for (std::uint64_t i = 0; i < 50; ++i) ASSERT_NE(tree.Insert(FreeRun(i * 10)), nullptr);
  EXPECT_EQ(tree.Root()->down, nullptr);
  EXPECT_EQ(tree.Root()->count, 50u);

  // The 51st extent splits the full node into 25 (LCN 0 to 240) and 26 (LCN 250 to 500). A new
  // root above them counts its two children, not the extents.
  ASSERT_NE(tree.Insert(FreeRun(500)), nullptr);
  const CTopNode* root = tree.Root();
  ASSERT_NE(root->down, nullptr);
  EXPECT_EQ(root->count, 2u);
  EXPECT_EQ(root->down->count, 25u);
  ASSERT_NE(root->down->right, nullptr);
  EXPECT_EQ(root->down->right->count, 26u);
  EXPECT_EQ(root->down->right->head->extent.Lcn(), 250u);
  CheckStructure(tree);
}

TEST(ExtentTree, EmptiedTreeStartsAgain) {
  CExtentTree tree;
  // 7 has no factor in common with 5000, so i * 7 % 5000 yields every key from 0 to 4999 once, out
  // of order. The same holds for 3 in the removal below, which takes a different order.
  for (std::uint64_t i = 0; i < 5000; ++i) ASSERT_NE(tree.Insert(FreeRun(i * 7 % 5000)), nullptr);
  CheckStructure(tree);
  for (std::uint64_t i = 0; i < 5000; ++i) ASSERT_TRUE(tree.Remove(FreeRun(i * 3 % 5000))) << i;
  EXPECT_EQ(tree.GetCount(), 0u);
  EXPECT_EQ(tree.First(), nullptr);
  // The index levels must be gone as well: what is left is a single root without children or head,
  // ready for the next insert.
  EXPECT_EQ(tree.Root()->down, nullptr);
  EXPECT_EQ(tree.Root()->head, nullptr);
  ASSERT_NE(tree.Insert(FreeRun(42)), nullptr);
  EXPECT_EQ(Lcns(tree), (std::vector<std::uint64_t>{42}));

  // Reset is called with 42 still in the tree, so it has to drop the contents itself.
  tree.Reset();
  EXPECT_EQ(tree.First(), nullptr);
  ASSERT_NE(tree.Insert(FreeRun(43)), nullptr);
  EXPECT_EQ(Lcns(tree), (std::vector<std::uint64_t>{43}));
}

TEST(ExtentTree, RandomOperationsAgreeWithMap) {
  // A million operations on keys from a range that keeps some seventy
  // thousand extents in the tree (several index levels), mixing inserts, lookups and removals.
  constexpr std::uint64_t kKeys = 100'000;
  constexpr int kOperations = 1'000'000;
  // The fixed seed makes every run perform the same operations, so a failure can be repeated.
  std::mt19937_64 random(20261213);
  CExtentTree tree;
  std::map<std::uint64_t, std::uint64_t> model;

  for (int op = 0; op < kOperations; ++op) {
    const std::uint64_t lcn = random() % kKeys;
    // Half of the operations insert, a quarter remove and a quarter search. With a share p of the
    // keys present, inserts and removals balance at (1 - p) / 2 = p / 4, so p is 2/3, about 67,000
    // extents.
    switch (random() % 4) {
      case 0:
      case 1: {
        // The cluster count op + 1 is different for each insert, so a later search can tell
        // whether a refused duplicate has overwritten the stored extent.
        CExtent* stored = tree.Insert(FreeRun(lcn, op + 1));
        const bool inserted = model.emplace(lcn, op + 1).second;
        ASSERT_EQ(stored != nullptr, inserted) << "insert " << lcn;
        if (stored != nullptr) {
          ASSERT_EQ(stored->Lcn(), lcn);
        }
        break;
      }
      case 2: {
        ASSERT_EQ(tree.Remove(lcn), model.erase(lcn) == 1) << "remove " << lcn;
        break;
      }
      default: {
        CLinkedListNode* found = tree.FindAtOrBefore(lcn);
        // upper_bound gives the first key above lcn, so the entry before it is the greatest key
        // not above lcn. If there is none before it, the tree must answer null.
        auto it = model.upper_bound(lcn);
        if (it == model.begin()) {
          ASSERT_EQ(found, nullptr) << "find " << lcn;
        } else {
          --it;
          ASSERT_NE(found, nullptr) << "find " << lcn;
          ASSERT_EQ(found->extent.Lcn(), it->first);
          ASSERT_EQ(found->extent.Clusters(), it->second);
        }
      }
    }
  }
  ASSERT_EQ(tree.GetCount(), model.size());
  EXPECT_EQ(CheckStructure(tree), model.size());
  auto it = model.begin();
  // Next already steps the node, so the loop header advances only the map's iterator.
  for (CLinkedListNode* node = tree.First(); node != nullptr; ++it) {
    ASSERT_NE(it, model.end());
    ASSERT_EQ(CExtentTree::Next(node)->Lcn(), it->first);
  }
  EXPECT_EQ(it, model.end());

  // Drain it completely in random order.
  std::vector<std::uint64_t> keys;
  // The keys are copied out because a map cannot be shuffled. Removal in random order empties
  // nodes all over the index rather than from one end.
  for (const auto& [lcn, clusters] : model) keys.push_back(lcn);
  std::shuffle(keys.begin(), keys.end(), random);
  for (std::uint64_t lcn : keys) ASSERT_TRUE(tree.Remove(lcn));
  EXPECT_EQ(tree.First(), nullptr);
  EXPECT_EQ(tree.GetCount(), 0u);
}
