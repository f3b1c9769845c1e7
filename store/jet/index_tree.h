// One physical index as a B-tree of index pages.
//
// Shape kept on every change (the shape Access and Jackcess write):
// - the root page number never changes; a small index has a leaf as root;
// - every node entry repeats the last entry of the child it points to;
// - a node with more than one child keeps its last child only in the tail
//   field, a node with one child keeps it as an entry and the tail at 0;
// - all pages of one level are linked through prev/next;
// - a page that becomes empty is unlinked and released (the root is only
//   cleared).
//
// Pages are decoded once and kept in a cache owned by the tree; changes stay
// there until flush(). Not thread-safe; one tree per index per writer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "store/jet/index_page.h"
#include "store/jet/status.h"

namespace tivora::jet {

// Where the tree gets and puts its pages. The owner decides how pages are
// allocated and registered in usage maps.
class IndexPageStore {
 public:
  virtual ~IndexPageStore() = default;
  // Reads kIndexPageSize bytes of page `page` into `buf`.
  virtual Status readIndexPage(uint32_t page, uint8_t* buf) = 0;
  // Writes kIndexPageSize bytes to page `page`.
  virtual Status writeIndexPage(uint32_t page, const uint8_t* buf) = 0;
  // A fresh page for this index, already counted as the index's page.
  virtual Status allocateIndexPage(uint32_t& page) = 0;
  // The index no longer uses `page` (it is not written again by the tree).
  virtual Status releaseIndexPage(uint32_t page) = 0;
};

class IndexTree {
 public:
  // `store` must outlive the tree.
  IndexTree(IndexPageStore& store, uint32_t rootPage, uint32_t tdefPage);

  uint32_t rootPage() const { return root_; }

  // Adds an entry (child is ignored). InvalidArgument when the same entry
  // (key and row) is present already.
  Status insert(const IndexEntry& entry);

  // Removes the entry with this key, page and row. NotFound when absent.
  Status remove(const IndexEntry& entry);

  // The first entry whose key equals `key`. NotFound when there is none.
  Status find(std::string_view key, IndexEntry& out);

  // Calls `visit` for every leaf entry in order, from the first leaf along
  // the leaf chain; stops early when `visit` returns false. Corruption when
  // the chain loops, pages are not index pages of this table, or entries are
  // out of order.
  Status walk(const std::function<bool(const IndexEntry&)>& visit);

  // Checks the shape described at the top of this file on every page
  // reachable from the root: node entries equal their child's last entry,
  // leaves all at one depth, tails used as described. Corruption naming the
  // first page that breaks it. `pages` (optional) receives every page of the
  // tree.
  Status verify(std::vector<uint32_t>* pages = nullptr);

  // Pages changed since the last flush, in the order they must reach the
  // file so that a write cut short leaves every lookup working: new pages
  // first (nothing on disk leads to them yet), then changed pages from the
  // root down.
  std::vector<uint32_t> dirtyPages() const;

  // Encodes and writes every changed page.
  Status flush();

  // Forgets every cached page (after a failed operation, so that the next
  // one starts from what is on disk).
  void discard();

 private:
  struct Change {
    bool maxChanged = false;
    IndexEntry newMax;
    bool split = false;
    uint32_t leftPage = 0;
    IndexEntry leftMax;
    bool emptied = false;
  };

  Status load(uint32_t page, IndexPage*& out);
  // load() of a page reached `depth` levels below the root (Corruption when
  // deeper than any real tree).
  Status loadAtDepth(uint32_t page, int depth, IndexPage*& out);
  // The first entry of a leaf not less than `e`.
  static std::vector<IndexEntry>::const_iterator lowerBound(const std::vector<IndexEntry>& entries,
                                                            const IndexEntry& e);
  Status newPage(uint8_t type, uint32_t& number, IndexPage*& out);
  Status childFor(const IndexPage& node, uint32_t pageNo, const IndexEntry& target, std::size_t& pos,
                  uint32_t& child) const;
  Status insertAt(uint32_t pageNo, const IndexEntry& entry, int depth, Change& ch);
  Status removeAt(uint32_t pageNo, const IndexEntry& entry, int depth, Change& ch);
  Status splitPage(uint32_t pageNo, Change& ch);
  Status splitRoot();
  Status unlink(uint32_t pageNo);
  Status verifyAt(uint32_t pageNo, int depth, int& leafDepth, IndexEntry& max, bool& hasMax,
                  std::set<uint32_t>& seen);
  static void normalize(IndexPage& node);
  static IndexEntry asKey(const IndexEntry& e);

  IndexPageStore& store_;
  uint32_t root_;
  uint32_t tdef_;
  std::map<uint32_t, IndexPage> cache_;
  std::set<uint32_t> dirty_;
  std::set<uint32_t> created_;  // allocated since the last flush
  uint32_t lastLeaf_ = 0;       // leaf of the last removal (a hint; checked before use)
};

}  // namespace tivora::jet
