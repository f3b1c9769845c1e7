/*
 * Keeps a B-tree index in memory as decoded pages and changes it by recursive descent from a fixed
 * root. Each level passes a Change up to its parent, telling it that the child's last entry
 * differs, that the child was split or that it became empty, and the parent adjusts its own
 * entries accordingly. Changed pages are only noted in the dirty set; flush() encodes and writes
 * them in the order dirtyPages() gives. An operation that fails midway can leave the cache half
 * changed, so the caller has to call discard() before using the tree again.
 */
#include "store/jet/index_tree.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace tivora::jet {

namespace {
// Deeper than any index that fits in a 2 GB file; deeper means a loop.
constexpr int kMaxDepth = 32;
}  // namespace

// Reads nothing; the root is loaded by the first operation that needs it.
IndexTree::IndexTree(IndexPageStore& store, uint32_t rootPage, uint32_t tdefPage)
    : store_(store), root_(rootPage), tdef_(tdefPage) {}

// Strips the child pointer, so that a leaf entry or a reported maximum never carries the child
// number of the entry it was copied from.
IndexEntry IndexTree::asKey(const IndexEntry& e) {
  IndexEntry k = e;
  k.child = 0;
  return k;
}

Status IndexTree::load(uint32_t page, IndexPage*& out) {
  auto it = cache_.find(page);
  // A page is decoded and checked only on its first use. The cache is a std::map, so the pointer
  // handed out stays valid while other pages are added, and ends when this page is erased or the
  // cache is cleared.
  if (it == cache_.end()) {
    std::array<uint8_t, kIndexPageSize> buf{};
    Status s = store_.readIndexPage(page, buf.data());
    if (!s.isOk()) return s;
    IndexPage decoded;
    s = decodeIndexPage(buf.data(), page, decoded);
    if (!s.isOk()) return s;
    // Catches a link that leads into another table's index before any of its entries are used.
    if (decoded.tdefPage != tdef_) return Status::corruption(page, "index page belongs to another table");
    it = cache_.emplace(page, std::move(decoded)).first;
  }
  out = &it->second;
  return Status::ok();
}

Status IndexTree::loadAtDepth(uint32_t page, int depth, IndexPage*& out) {
  if (depth > kMaxDepth) return Status::corruption(page, "index tree too deep");
  return load(page, out);
}

std::vector<IndexEntry>::const_iterator IndexTree::lowerBound(const std::vector<IndexEntry>& entries,
                                                              const IndexEntry& e) {
  return std::lower_bound(entries.begin(), entries.end(), e,
                          [](const IndexEntry& a, const IndexEntry& b) { return compareIndexEntries(a, b) < 0; });
}

Status IndexTree::newPage(uint8_t type, uint32_t& number, IndexPage*& out) {
  Status s = store_.allocateIndexPage(number);
  if (!s.isOk()) return s;
  IndexPage p;
  p.type = type;
  p.tdefPage = tdef_;
  // The assignment replaces whatever the cache held under this number. The page goes into both
  // sets: dirty_ gets it written, and created_ puts it ahead of the older pages.
  out = &(cache_[number] = std::move(p));
  dirty_.insert(number);
  created_.insert(number);
  return Status::ok();
}

void IndexTree::normalize(IndexPage& node) {
  if (node.isLeaf()) return;
  // Moves the last child into the tail field once a node has two or more children and no tail.
  // Entries 10, 20, 30 become 10, 20 with the child of 30 as tail; the key 30 is then no longer
  // stored here, so callers that need the maximum must take it first.
  if (node.tailPage == 0 && node.entries.size() > 1) {
    node.tailPage = node.entries.back().child;
    node.entries.pop_back();
  }
}

Status IndexTree::childFor(const IndexPage& node, uint32_t pageNo, const IndexEntry& target, std::size_t& pos,
                           uint32_t& child) const {
  const auto it = std::lower_bound(node.entries.begin(), node.entries.end(), target,
                                   [](const IndexEntry& a, const IndexEntry& b) { return compareIndexEntries(a, b) < 0; });
  // An entry holds the maximum of its child, so the first entry not less than the target names the
  // child whose range covers it. With entries 10 and 20 plus a tail, target 15 gives pos 1, while
  // 25 gives pos 2, equal to the entry count, which callers read as "through the tail".
  pos = std::size_t(it - node.entries.begin());
  if (it != node.entries.end()) {
    child = it->child;
  } else if (node.tailPage != 0) {
    child = node.tailPage;
  } else if (!node.entries.empty()) {
    // Without a tail, a target above every entry still belongs to the last child; an insert there
    // raises that entry's maximum.
    pos = node.entries.size() - 1;
    child = node.entries.back().child;
  } else {
    return Status::corruption(pageNo, "index node without children");
  }
  // Page 0 is the database header and a node cannot be its own child; longer loops are stopped by
  // the depth limit or by the callers' sets of seen pages.
  if (child == 0 || child == pageNo) return Status::corruption(pageNo, "bad child page in index node");
  return Status::ok();
}

Status IndexTree::insert(const IndexEntry& entry) {
  Change ch;
  return insertAt(root_, asKey(entry), 0, ch);
}

Status IndexTree::insertAt(uint32_t pageNo, const IndexEntry& entry, int depth, Change& ch) {
  IndexPage* page = nullptr;
  Status s = loadAtDepth(pageNo, depth, page);
  if (!s.isOk()) return s;

  if (page->isLeaf()) {
    auto& es = page->entries;
    auto it = lowerBound(es, entry);
    // Only an equal key, page and row is refused; the same key for another row is a separate
    // entry, so uniqueness of keys is not enforced here.
    if (it != es.end() && compareIndexEntries(*it, entry) == 0) {
      return Status::invalidArgument("entry already in the index");
    }
    // Taken before the insert, which invalidates `it`.
    const bool atEnd = it == es.end();
    es.insert(it, entry);
    dirty_.insert(pageNo);
    ch.maxChanged = atEnd;
    ch.newMax = entry;
  } else {
    std::size_t pos = 0;
    uint32_t child = 0;
    s = childFor(*page, pageNo, entry, pos, child);
    if (!s.isOk()) return s;
    const bool viaTail = pos == page->entries.size();
    // Only the last child's maximum is also this page's maximum, so only then does a change have
    // to travel further up.
    const bool lastChild = viaTail || (page->tailPage == 0 && pos + 1 == page->entries.size());
    Change sub;
    s = insertAt(child, entry, depth + 1, sub);
    if (!s.isOk()) return s;
    page = &cache_.at(pageNo);  // the cache may have grown
    // The tail has no entry to correct. In a consistent tree a non-tail child gets a new maximum
    // only when it is the node's single child, since otherwise the target is not above the chosen
    // entry. The update has to come before the split below, which shifts the entry at `pos`.
    if (sub.maxChanged && !viaTail) {
      IndexEntry& e = page->entries[pos];
      e.key = sub.newMax.key;
      e.page = sub.newMax.page;
      e.row = sub.newMax.row;
      dirty_.insert(pageNo);
    }
    // The new page holds the lower half and the old child keeps its number and the upper half. Its
    // existing entry or tail therefore stays right, and only an entry for the left page goes in
    // front of it; when coming through the tail, `pos` is the end of the list.
    if (sub.split) {
      IndexEntry left = sub.leftMax;
      left.child = sub.leftPage;
      page->entries.insert(page->entries.begin() + std::ptrdiff_t(pos), left);
      normalize(*page);
      dirty_.insert(pageNo);
    }
    ch.maxChanged = sub.maxChanged && lastChild;
    ch.newMax = sub.newMax;
  }

  // The page is allowed to overflow in memory and is split afterwards. The root is split
  // differently because its page number must not change; it has no parent, so nothing needs to be
  // reported in `ch`.
  if (indexEntryBytes(page->type, page->entries) <= kIndexMaxEntryBytes) return Status::ok();
  return pageNo == root_ ? splitRoot() : splitPage(pageNo, ch);
}

Status IndexTree::splitPage(uint32_t pageNo, Change& ch) {
  IndexPage* page = &cache_.at(pageNo);
  const uint8_t type = page->type;
  uint32_t leftNo = 0;
  IndexPage* left = nullptr;
  Status s = newPage(type, leftNo, left);
  if (!s.isOk()) return s;
  page = &cache_.at(pageNo);

  // The lower half moves out: of 5 entries, 2 go left and 3 stay. Both halves need an entry, so
  // the page must hold at least two. A node's tail stays with the upper half, where the highest
  // child belongs.
  const std::size_t k = page->entries.size() / 2;
  left->entries.assign(page->entries.begin(), page->entries.begin() + std::ptrdiff_t(k));
  page->entries.erase(page->entries.begin(), page->entries.begin() + std::ptrdiff_t(k));
  // Must come before normalize(), which can move the last entry of a node into its tail and so
  // lose the maximum the parent needs.
  ch.leftMax = asKey(left->entries.back());
  normalize(*left);

  left->prevPage = page->prevPage;
  left->nextPage = pageNo;
  // The new page sits between the old left neighbour and this page. That neighbour may hang under
  // a different parent, so it is loaded through the link.
  if (page->prevPage != 0) {
    IndexPage* prev = nullptr;
    s = load(page->prevPage, prev);
    if (!s.isOk()) return s;
    prev->nextPage = leftNo;
    dirty_.insert(page->prevPage);
  }
  cache_.at(pageNo).prevPage = leftNo;
  dirty_.insert(pageNo);
  ch.split = true;
  ch.leftPage = leftNo;
  return Status::ok();
}

// Adds one level: both halves of the root move to new pages and the root becomes a node above
// them. All leaves get deeper by one together, so they stay at equal depth.
Status IndexTree::splitRoot() {
  const uint8_t type = cache_.at(root_).type;
  uint32_t leftNo = 0, rightNo = 0;
  IndexPage* left = nullptr;
  IndexPage* right = nullptr;
  Status s = newPage(type, leftNo, left);
  if (!s.isOk()) return s;
  s = newPage(type, rightNo, right);
  if (!s.isOk()) return s;
  left = &cache_.at(leftNo);
  IndexPage& root = cache_.at(root_);

  const std::size_t k = root.entries.size() / 2;
  left->entries.assign(root.entries.begin(), root.entries.begin() + std::ptrdiff_t(k));
  right->entries.assign(root.entries.begin() + std::ptrdiff_t(k), root.entries.end());
  right->tailPage = root.tailPage;
  // As in splitPage(), the maximum is saved before normalize() can take it away.
  IndexEntry leftMax = asKey(left->entries.back());
  normalize(*left);
  normalize(*right);
  left->nextPage = rightNo;
  right->prevPage = leftNo;

  // Both halves are copied out by now, so the root can be reused as a node. It holds one entry for
  // the left page and the right page as tail, and has no siblings on its level.
  root.type = kIndexNodePage;
  root.entries.clear();
  leftMax.child = leftNo;
  root.entries.push_back(leftMax);
  root.tailPage = rightNo;
  root.prevPage = root.nextPage = 0;
  dirty_.insert(root_);
  return Status::ok();
}

Status IndexTree::remove(const IndexEntry& entry) {
  const IndexEntry key = asKey(entry);
  // Rows are mostly removed in key order: when the entry lies inside the
  // leaf of the previous removal, before that leaf's last entry, it can only
  // be there, and taking it out changes nothing above the leaf.
  auto it = cache_.find(lastLeaf_);
  // The hint may name a page that has since been released, split or reused, so it counts only if
  // the page is cached, is a leaf and its present range encloses the key.
  if (it != cache_.end() && it->second.isLeaf() && !it->second.entries.empty()) {
    auto& es = it->second.entries;
    // Strictly below the last entry: removing the last one would change the maximum stored in the
    // parents. It also means that lowerBound() finds an entry and that the leaf is not left empty.
    if (compareIndexEntries(key, es.front()) >= 0 && compareIndexEntries(key, es.back()) < 0) {
      auto at = lowerBound(es, key);
      if (compareIndexEntries(*at, key) != 0) return Status::notFound("entry not in the index");
      es.erase(at);
      dirty_.insert(lastLeaf_);
      return Status::ok();
    }
  }
  Change ch;
  return removeAt(root_, key, 0, ch);
}

Status IndexTree::unlink(uint32_t pageNo) {
  IndexPage* page = nullptr;
  Status s = load(pageNo, page);
  if (!s.isOk()) return s;
  const uint32_t prevNo = page->prevPage, nextNo = page->nextPage;
  // Neighbours are joined to each other before the page goes; they can belong to other parents,
  // and a chain still naming the released page would break find() and walk().
  if (prevNo != 0) {
    IndexPage* prev = nullptr;
    s = load(prevNo, prev);
    if (!s.isOk()) return s;
    prev->nextPage = nextNo;
    dirty_.insert(prevNo);
  }
  if (nextNo != 0) {
    IndexPage* next = nullptr;
    s = load(nextNo, next);
    if (!s.isOk()) return s;
    next->prevPage = prevNo;
    dirty_.insert(nextNo);
  }
  // Ends every pointer to this page. Taking it out of dirty_ as well keeps flush() from looking up
  // a page that is no longer cached, or writing one the store may have given away.
  cache_.erase(pageNo);
  dirty_.erase(pageNo);
  created_.erase(pageNo);
  return store_.releaseIndexPage(pageNo);
}

Status IndexTree::removeAt(uint32_t pageNo, const IndexEntry& entry, int depth, Change& ch) {
  IndexPage* page = nullptr;
  Status s = loadAtDepth(pageNo, depth, page);
  if (!s.isOk()) return s;

  if (page->isLeaf()) {
    auto& es = page->entries;
    auto it = lowerBound(es, entry);
    if (it == es.end() || compareIndexEntries(*it, entry) != 0) return Status::notFound("entry not in the index");
    const bool wasLast = it + 1 == es.end();
    es.erase(it);
    dirty_.insert(pageNo);
    lastLeaf_ = pageNo;
    if (es.empty()) {
      // An empty root leaf is simply an empty index and stays; any other empty leaf is reported
      // for the parent to unlink.
      ch.emptied = pageNo != root_;
    } else if (wasLast) {
      ch.maxChanged = true;
      ch.newMax = es.back();
    }
    return Status::ok();
  }

  std::size_t pos = 0;
  uint32_t child = 0;
  s = childFor(*page, pageNo, entry, pos, child);
  if (!s.isOk()) return s;
  const bool viaTail = pos == page->entries.size();
  const bool lastChild = viaTail || (page->tailPage == 0 && pos + 1 == page->entries.size());
  Change sub;
  s = removeAt(child, entry, depth + 1, sub);
  if (!s.isOk()) return s;

  if (sub.emptied) {
    // The child is unlinked before this node drops its reference, and `page` is fetched again
    // because unlink() changes the cache.
    s = unlink(child);
    if (!s.isOk()) return s;
    page = &cache_.at(pageNo);
    if (viaTail) {
      page->tailPage = 0;
    } else {
      page->entries.erase(page->entries.begin() + std::ptrdiff_t(pos));
    }
    // The former last entry now names the last child: move it to the tail.
    if (viaTail && !page->entries.empty()) {
      // With the tail child gone, the highest entry left is this node's new maximum. It is
      // recorded before that entry moves to the tail. Entries 10, 20 with a removed tail become
      // entry 10 with the child of 20 as tail, and 20 is reported upwards.
      ch.maxChanged = true;
      ch.newMax = asKey(page->entries.back());
      if (page->entries.size() > 1) {
        page->tailPage = page->entries.back().child;
        page->entries.pop_back();
      }
    } else if (lastChild && !page->entries.empty()) {
      ch.maxChanged = true;
      ch.newMax = asKey(page->entries.back());
    }
    normalize(*page);
    dirty_.insert(pageNo);
    // No child is left. The root turns back into an empty leaf, ready for the next insert; any
    // other node is reported as emptied, so removal can climb several levels. An emptied page has
    // no maximum to report.
    if (page->entries.empty() && page->tailPage == 0) {
      if (pageNo == root_) {
        page->type = kIndexLeafPage;
      } else {
        ch.emptied = true;
        ch.maxChanged = false;
      }
    }
    return Status::ok();
  }

  // The child lost its last entry but still has others, so the copy of its maximum here must come
  // down too. The child number in the entry stays as it is.
  if (sub.maxChanged) {
    page = &cache_.at(pageNo);
    if (!viaTail) {
      IndexEntry& e = page->entries[pos];
      e.key = sub.newMax.key;
      e.page = sub.newMax.page;
      e.row = sub.newMax.row;
      dirty_.insert(pageNo);
    }
    ch.maxChanged = lastChild;
    ch.newMax = sub.newMax;
  }
  return Status::ok();
}

Status IndexTree::find(std::string_view key, IndexEntry& out) {
  IndexEntry target;
  // Page and row stay 0, so the target sorts at or before every entry with this key and the search
  // meets the first of them.
  target.key = std::string(key);
  uint32_t pageNo = root_;
  for (int depth = 0;; ++depth) {
    IndexPage* page = nullptr;
    Status s = loadAtDepth(pageNo, depth, page);
    if (!s.isOk()) return s;
    if (page->isLeaf()) break;
    std::size_t pos = 0;
    uint32_t child = 0;
    s = childFor(*page, pageNo, target, pos, child);
    if (!s.isOk()) return s;
    pageNo = child;
  }
  // The first match can sit at the start of a following leaf when the
  // previous leaf ends just before it.
  std::unordered_set<uint32_t> seen;
  while (pageNo != 0) {
    if (!seen.insert(pageNo).second) return Status::corruption(pageNo, "index leaf chain loops");
    IndexPage* page = nullptr;
    Status s = load(pageNo, page);
    if (!s.isOk()) return s;
    const auto& es = page->entries;
    auto it = lowerBound(es, target);
    if (it != es.end()) {
      // The first entry not below the target decides: if its key differs, no later entry can
      // match. The loop moves on only past leaves that lie wholly below the target.
      if (it->key != target.key) break;
      out = *it;
      return Status::ok();
    }
    pageNo = page->nextPage;
  }
  return Status::notFound("key not in the index");
}

Status IndexTree::walk(const std::function<bool(const IndexEntry&)>& visit) {
  uint32_t pageNo = root_;
  std::unordered_set<uint32_t> seen;
  for (;;) {
    // This descent has no depth limit, so the set of visited pages is what ends a loop.
    if (!seen.insert(pageNo).second) return Status::corruption(pageNo, "index tree loops");
    IndexPage* page = nullptr;
    Status s = load(pageNo, page);
    if (!s.isOk()) return s;
    if (page->isLeaf()) break;
    if (!page->entries.empty()) {
      pageNo = page->entries.front().child;
    } else if (page->tailPage != 0) {
      pageNo = page->tailPage;
    } else {
      return Status::corruption(pageNo, "index node without children");
    }
  }
  // The first leaf was recorded during the descent and would otherwise be taken for a loop at
  // once.
  seen.clear();
  bool havePrev = false;
  IndexEntry prev;
  uint32_t prevPageNo = 0;
  while (pageNo != 0) {
    if (!seen.insert(pageNo).second) return Status::corruption(pageNo, "index leaf chain loops");
    IndexPage* page = nullptr;
    Status s = load(pageNo, page);
    if (!s.isOk()) return s;
    if (!page->isLeaf()) return Status::corruption(pageNo, "node page in the leaf chain");
    // `prevPageNo` starts at 0, so the first leaf must have no left neighbour and each later one
    // must point back to the leaf just visited.
    if (page->prevPage != prevPageNo) return Status::corruption(pageNo, "index leaf links disagree");
    for (const IndexEntry& e : page->entries) {
      // `prev` carries over from leaf to leaf, so order and duplicates are checked across page
      // borders too.
      if (havePrev && compareIndexEntries(prev, e) >= 0) return Status::corruption(pageNo, "index entries out of order");
      prev = e;
      havePrev = true;
      // `visit` runs in the middle of iterating this page's entries, so it must not insert into or
      // remove from the tree.
      if (!visit(e)) return Status::ok();
    }
    prevPageNo = pageNo;
    pageNo = page->nextPage;
  }
  return Status::ok();
}

Status IndexTree::verifyAt(uint32_t pageNo, int depth, int& leafDepth, IndexEntry& max, bool& hasMax,
                           std::set<uint32_t>& seen) {
  if (depth > kMaxDepth) return Status::corruption(pageNo, "index tree too deep");
  // A set shared by the whole descent finds loops as well as a page that two parents claim.
  if (!seen.insert(pageNo).second) return Status::corruption(pageNo, "index page reached twice");
  IndexPage* page = nullptr;
  Status s = load(pageNo, page);
  if (!s.isOk()) return s;
  const IndexPage copy = *page;  // the cache may change while children load
  for (std::size_t i = 1; i < copy.entries.size(); ++i) {
    if (compareIndexEntries(copy.entries[i - 1], copy.entries[i]) >= 0) {
      return Status::corruption(pageNo, "index entries out of order");
    }
  }
  if (copy.isLeaf()) {
    // leafDepth starts at -1; the first leaf reached sets it and all others are compared with it.
    if (leafDepth < 0) leafDepth = depth;
    if (leafDepth != depth) return Status::corruption(pageNo, "index leaves at different depths");
    if (copy.entries.empty() && pageNo != root_) return Status::corruption(pageNo, "empty index leaf");
    hasMax = !copy.entries.empty();
    if (hasMax) max = asKey(copy.entries.back());
    return Status::ok();
  }
  if (copy.entries.empty()) return Status::corruption(pageNo, "index node without entries");
  if (copy.tailPage == 0 && copy.entries.size() > 1) return Status::corruption(pageNo, "index node without tail");
  for (const IndexEntry& e : copy.entries) {
    IndexEntry childMax;
    bool childHasMax = false;
    s = verifyAt(e.child, depth + 1, leafDepth, childMax, childHasMax, seen);
    if (!s.isOk()) return s;
    // The comparison ignores the child number, so an entry with its pointer still matches the
    // plain maximum from below.
    if (!childHasMax || compareIndexEntries(childMax, e) != 0) {
      return Status::corruption(pageNo, "index node entry differs from its child's last entry");
    }
  }
  max = asKey(copy.entries.back());
  hasMax = true;
  if (copy.tailPage != 0) {
    IndexEntry tailMax;
    bool tailHasMax = false;
    s = verifyAt(copy.tailPage, depth + 1, leafDepth, tailMax, tailHasMax, seen);
    if (!s.isOk()) return s;
    // The tail has no entry to match, so its maximum must only lie above the last entry. It then
    // becomes this node's maximum.
    if (!tailHasMax || compareIndexEntries(tailMax, max) <= 0) {
      return Status::corruption(copy.tailPage, "index tail page out of order");
    }
    max = tailMax;
  }
  return Status::ok();
}

Status IndexTree::verify(std::vector<uint32_t>* pages) {
  std::set<uint32_t> seen;
  int leafDepth = -1;
  IndexEntry max;
  bool hasMax = false;
  Status s = verifyAt(root_, 0, leafDepth, max, hasMax, seen);
  if (!s.isOk()) return s;
  std::size_t count = 0;
  // verifyAt() compares maxima down the tree but not sibling links. The walk, which never stops
  // early here, adds the leaf chain and the order from one leaf to the next.
  s = walk([&](const IndexEntry&) {
    ++count;
    return true;
  });
  if (!s.isOk()) return s;
  if (pages) pages->assign(seen.begin(), seen.end());
  return Status::ok();
}

// If leaf 12 under root 10 splits off new page 40, the order is 40, 10, 12: the root never names a
// page not yet written, and leaf 12 loses its lower half only after the root leads to 40.
std::vector<uint32_t> IndexTree::dirtyPages() const {
  std::vector<uint32_t> order;
  for (uint32_t p : dirty_) {
    if (created_.count(p)) order.push_back(p);
  }
  // Levels of the cached part of the tree, root first.
  std::set<uint32_t> placed(order.begin(), order.end());
  std::vector<uint32_t> level = {root_};
  for (int depth = 0; !level.empty() && depth <= kMaxDepth; ++depth) {
    std::vector<uint32_t> next;
    for (uint32_t p : level) {
      // `placed` keeps a page from being listed twice. Unchanged pages are not listed, but their
      // children are still followed.
      if (dirty_.count(p) && placed.insert(p).second) order.push_back(p);
      auto it = cache_.find(p);
      if (it == cache_.end() || it->second.isLeaf()) continue;
      for (const IndexEntry& e : it->second.entries) {
        if (cache_.count(e.child)) next.push_back(e.child);
      }
      if (it->second.tailPage && cache_.count(it->second.tailPage)) next.push_back(it->second.tailPage);
    }
    level = std::move(next);
  }
  // Pages reached only through sibling links are leaves: last.
  for (uint32_t p : dirty_) {
    if (placed.insert(p).second) order.push_back(p);
  }
  return order;
}

Status IndexTree::flush() {
  std::array<uint8_t, kIndexPageSize> buf{};
  // Every dirty page is also in the cache, which at() relies on. The sets are cleared only after
  // all writes succeed, so after a failure the full list is still there; the cache is kept for
  // further use.
  for (uint32_t pageNo : dirtyPages()) {
    Status s = encodeIndexPage(cache_.at(pageNo), buf.data());
    if (!s.isOk()) return s;
    s = store_.writeIndexPage(pageNo, buf.data());
    if (!s.isOk()) return s;
  }
  dirty_.clear();
  created_.clear();
  return Status::ok();
}

void IndexTree::discard() {
  // lastLeaf_ can stay, since remove() ignores it until that page is cached again and then checks
  // its range.
  cache_.clear();
  dirty_.clear();
  created_.clear();
}

}  // namespace tivora::jet
