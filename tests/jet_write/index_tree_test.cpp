/*
 * Drives the index tree against a page store held in memory and compares the result with a plain
 * set of ids. The tree changes pages through the store's read, write, allocate and release calls,
 * and the store refuses calls that break page ownership. After a flush, a second tree opened on
 * the same root reads the stored pages back, verifies them and walks them in order. Further tests
 * empty the tree, look up missing or duplicate entries, and damage stored bytes to see that
 * verification reports corruption.
 */
#include "store/jet/index_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>

namespace tivora::jet {
namespace {

// Index pages in memory; counts what the tree allocates and releases.
class MemoryIndexStore : public IndexPageStore {
 public:
  // Starts with an empty leaf as the root. The root is not put in `live`, because the tree did not
  // allocate it; releasing it is therefore refused.
  explicit MemoryIndexStore(uint32_t tdef) {
    IndexPage root;
    root.tdefPage = tdef;
    std::array<uint8_t, kIndexPageSize> buf{};
    EXPECT_TRUE(encodeIndexPage(root, buf.data()).isOk());
    pages[kRoot] = buf;
  }
  // A released page has been erased and an allocated one has no bytes until its first write, so
  // reading either fails as corruption naming the page.
  Status readIndexPage(uint32_t page, uint8_t* buf) override {
    auto it = pages.find(page);
    if (it == pages.end()) return Status::corruption(page, "no such page");
    std::copy(it->second.begin(), it->second.end(), buf);
    return Status::ok();
  }
  Status writeIndexPage(uint32_t page, const uint8_t* buf) override {
    // Catches a tree that still holds a changed copy of a page it gave back and flushes it later.
    if (released.count(page)) return Status::invalidArgument("write to a released page");
    std::copy(buf, buf + kIndexPageSize, pages[page].begin());
    return Status::ok();
  }
  Status allocateIndexPage(uint32_t& page) override {
    // Numbers are handed out once and not reused after a release, so a number in `released` stays
    // invalid and a stale reference can't pass for a new page.
    page = next++;
    live.insert(page);
    return Status::ok();
  }
  Status releaseIndexPage(uint32_t page) override {
    // erase returns 0 for the root, for an unknown page and for a second release of the same page,
    // so all three are refused.
    if (!live.erase(page)) return Status::invalidArgument("released a page never allocated");
    released.insert(page);
    pages.erase(page);
    return Status::ok();
  }

  static constexpr uint32_t kRoot = 10;
  std::map<uint32_t, std::array<uint8_t, kIndexPageSize>> pages;
  std::set<uint32_t> live, released;
  uint32_t next = 100;
};

constexpr uint32_t kTdef = 9;

// The entry depends on the id alone, so a remove can rebuild exactly what the insert stored. Id
// 1234 gives page 1012, row 34.
IndexEntry entryFor(int32_t id) {
  IndexEntry e;
  e.key = longIndexKey(id);
  e.page = 1000 + uint32_t(id) / 100;
  e.row = uint8_t(id % 100);
  return e;
}

std::vector<int32_t> walkIds(IndexTree& tree) {
  std::vector<int32_t> ids;
  EXPECT_TRUE(tree.walk([&](const IndexEntry& e) {
                int32_t v = 0;
                EXPECT_TRUE(decodeLongIndexKey(e.key, v));
                ids.push_back(v);
                return true;
              }).isOk());
  return ids;
}

// Reopens the tree from the flushed pages, so every check reads what a
// reader of the file would read.
void expectTreeHolds(MemoryIndexStore& store, IndexTree& tree, const std::set<int32_t>& model) {
  // Changes may still be held in the tree, so they must be flushed before a second tree can see
  // them. A failed ASSERT leaves this helper only; the calling test goes on.
  ASSERT_TRUE(tree.flush().isOk());
  IndexTree reread(store, MemoryIndexStore::kRoot, kTdef);
  Status s = reread.verify();
  ASSERT_TRUE(s.isOk()) << s.toString();
  EXPECT_EQ(walkIds(reread), std::vector<int32_t>(model.begin(), model.end()));
}

TEST(IndexTree, AscendingAppendsGrowLevelsAndStayOrdered) {
  MemoryIndexStore store(kTdef);
  IndexTree tree(store, MemoryIndexStore::kRoot, kTdef);
  std::set<int32_t> model;
  // Enough for a root node over leaves, and enough node entries to split
  // the first node level too.
  for (int32_t id = 1; id <= 250000; ++id) {
    ASSERT_TRUE(tree.insert(entryFor(id)).isOk()) << id;
    model.insert(id);
  }
  expectTreeHolds(store, tree, model);
  // verify lists the pages it reaches. A count below live + 1 would mean that the tree had dropped
  // a page without releasing it.
  std::vector<uint32_t> pages;
  ASSERT_TRUE(tree.verify(&pages).isOk());
  EXPECT_EQ(pages.size(), store.live.size() + 1);  // every allocated page in the tree, plus the root
}

TEST(IndexTree, RandomInsertsAndRemovesMatchAModel) {
  for (unsigned seed : {1u, 2u, 3u}) {
    MemoryIndexStore store(kTdef);
    IndexTree tree(store, MemoryIndexStore::kRoot, kTdef);
    std::set<int32_t> model;
    std::mt19937 rng(seed);
    // With 40001 possible ids and 30000 steps, many ids are drawn more than once: the first draw
    // inserts, the next removes, the one after inserts again. The range crosses zero, so keys of
    // both signs are mixed.
    std::uniform_int_distribution<int32_t> pick(-20000, 20000);
    for (int step = 0; step < 30000; ++step) {
      const int32_t id = pick(rng);
      // The model picks the operation, so each insert is of an absent id and each remove of a
      // present one, and both have to succeed.
      if (model.count(id)) {
        ASSERT_TRUE(tree.remove(entryFor(id)).isOk());
        model.erase(id);
      } else {
        ASSERT_TRUE(tree.insert(entryFor(id)).isOk());
        model.insert(id);
      }
      if (step % 10000 == 9999) expectTreeHolds(store, tree, model);
    }
    expectTreeHolds(store, tree, model);
  }
}

TEST(IndexTree, RemovingEveryEntryReleasesEveryPageAndLeavesAnEmptyRoot) {
  MemoryIndexStore store(kTdef);
  IndexTree tree(store, MemoryIndexStore::kRoot, kTdef);
  for (int32_t id = 1; id <= 5000; ++id) ASSERT_TRUE(tree.insert(entryFor(id)).isOk());
  ASSERT_TRUE(tree.flush().isOk());
  // Shows that the tree has outgrown its root. Without this, finding `live` empty at the end would
  // prove nothing about releasing pages.
  ASSERT_FALSE(store.live.empty());
  // Every third first, then the rest from the top down.
  std::set<int32_t> model;
  for (int32_t id = 1; id <= 5000; ++id) model.insert(id);
  for (int32_t id = 3; id <= 5000; id += 3) {
    ASSERT_TRUE(tree.remove(entryFor(id)).isOk());
    model.erase(id);
  }
  expectTreeHolds(store, tree, model);
  // The model is only read here, since changing it would invalidate the iterator; the expected
  // result is passed as an empty set instead.
  for (auto it = model.rbegin(); it != model.rend(); ++it) ASSERT_TRUE(tree.remove(entryFor(*it)).isOk());
  expectTreeHolds(store, tree, {});
  EXPECT_TRUE(store.live.empty());
  IndexPage root;
  // The flush inside expectTreeHolds has brought the stored root up to date, so its bytes can be
  // decoded directly. The root keeps its page number and goes back to being a leaf.
  ASSERT_TRUE(decodeIndexPage(store.pages[MemoryIndexStore::kRoot].data(), MemoryIndexStore::kRoot, root).isOk());
  EXPECT_TRUE(root.isLeaf());
  EXPECT_TRUE(root.entries.empty());
  // The tree grows again from the emptied root.
  for (int32_t id = 6000; id < 7000; ++id) ASSERT_TRUE(tree.insert(entryFor(id)).isOk());
  std::set<int32_t> again;
  for (int32_t id = 6000; id < 7000; ++id) again.insert(id);
  expectTreeHolds(store, tree, again);
}

// Deletes come in key order; most are taken from the leaf of the one
// before without a descent. Leaves emptied on the way must still go.
TEST(IndexTree, AscendingRemovalsTakeEntriesFromTheLastLeaf) {
  MemoryIndexStore store(kTdef);
  IndexTree tree(store, MemoryIndexStore::kRoot, kTdef);
  std::set<int32_t> model;
  for (int32_t id = 1; id <= 5000; ++id) {
    ASSERT_TRUE(tree.insert(entryFor(id)).isOk());
    model.insert(id);
  }
  // Removing the even ids thins out every leaf but leaves the odd ids in place; the loop after the
  // check then empties the leaves one by one.
  for (int32_t id = 2; id <= 5000; id += 2) {
    ASSERT_TRUE(tree.remove(entryFor(id)).isOk());
    model.erase(id);
    // An entry already gone, inside the same leaf, is still NotFound.
    if (id % 200 == 0) {
      EXPECT_EQ(tree.remove(entryFor(id)).code(), StatusCode::NotFound);
    }
  }
  expectTreeHolds(store, tree, model);
  for (int32_t id : std::set<int32_t>(model)) ASSERT_TRUE(tree.remove(entryFor(id)).isOk());
  expectTreeHolds(store, tree, {});
  EXPECT_TRUE(store.live.empty());
}

TEST(IndexTree, FindsByKeyAndRefusesDuplicatesAndMissingEntries) {
  MemoryIndexStore store(kTdef);
  IndexTree tree(store, MemoryIndexStore::kRoot, kTdef);
  for (int32_t id = 2; id <= 4000; id += 2) ASSERT_TRUE(tree.insert(entryFor(id)).isOk());
  // The lookups below run on a second tree, which sees only what has been flushed to the store.
  ASSERT_TRUE(tree.flush().isOk());
  IndexTree reread(store, MemoryIndexStore::kRoot, kTdef);

  for (int32_t id : {2, 1000, 2468, 4000}) {
    IndexEntry found;
    ASSERT_TRUE(reread.find(longIndexKey(id), found).isOk()) << id;
    EXPECT_EQ(found.page, entryFor(id).page);
    EXPECT_EQ(found.row, entryFor(id).row);
  }
  // One id lies below zero, one just before the first entry, one in a gap between entries and one
  // past the last.
  for (int32_t id : {-5, 1, 2469, 4001}) {
    IndexEntry found;
    EXPECT_EQ(reread.find(longIndexKey(id), found).code(), StatusCode::NotFound) << id;
  }
  EXPECT_EQ(reread.insert(entryFor(1000)).code(), StatusCode::InvalidArgument);
  EXPECT_EQ(reread.remove(entryFor(1001)).code(), StatusCode::NotFound);
  IndexEntry otherRow = entryFor(1000);
  // Same key, but row 1 instead of row 0 on page 1010. A remove must match the row pointer as well
  // as the key, or it would drop the entry of another row.
  otherRow.row ^= 1;
  EXPECT_EQ(reread.remove(otherRow).code(), StatusCode::NotFound);
}

TEST(IndexTree, LoopingOrForeignPagesAreCorruption) {
  MemoryIndexStore store(kTdef);
  IndexTree tree(store, MemoryIndexStore::kRoot, kTdef);
  for (int32_t id = 1; id <= 3000; ++id) ASSERT_TRUE(tree.insert(entryFor(id)).isOk());
  ASSERT_TRUE(tree.flush().isOk());
  IndexPage root;
  ASSERT_TRUE(decodeIndexPage(store.pages[MemoryIndexStore::kRoot].data(), 0, root).isOk());
  // The damage below needs a child page, which a root that is still a leaf would not have.
  ASSERT_FALSE(root.isLeaf());
  const uint32_t firstLeaf = root.entries.front().child;

  struct Case {
    const char* what;
    void (*spoil)(MemoryIndexStore&, uint32_t leaf);
  } cases[] = {
      {"leaf chain points back to itself",
       [](MemoryIndexStore& s, uint32_t leaf) {
         auto& p = s.pages[leaf];
         // Puts the leaf's own number into the link, low byte first. Following it would go round
         // forever unless verify notices the repeat.
         p[16] = uint8_t(leaf);
         p[17] = uint8_t(leaf >> 8);
         p[18] = p[19] = 0;
       }},
      {"leaf of another table", [](MemoryIndexStore& s, uint32_t leaf) { s.pages[leaf][4] = kTdef + 1; }},
      {"node child points at the root",
       [](MemoryIndexStore& s, uint32_t) {
         auto& p = s.pages[MemoryIndexStore::kRoot];
         // Points the node back at page 10, the root, so a descent would return to where it began.
         p[20] = uint8_t(MemoryIndexStore::kRoot);
         p[21] = p[22] = p[23] = 0;
       }},
  };
  for (const Case& c : cases) {
    // Each case damages its own copy of the store and opens a new tree on it, so neither earlier
    // damage nor pages already held by `tree` affect the result.
    MemoryIndexStore copy = store;
    c.spoil(copy, firstLeaf);
    IndexTree broken(copy, MemoryIndexStore::kRoot, kTdef);
    Status s = broken.verify();
    EXPECT_EQ(s.code(), StatusCode::Corruption) << c.what;
    EXPECT_TRUE(s.page().has_value()) << c.what;
  }
}

}  // namespace
}  // namespace tivora::jet
