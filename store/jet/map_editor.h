// Changing a usage map (a set of pages) kept as a row on a data page.
//
// Inline maps cover 8 * (row length - 5) pages from their first page. A page
// outside that range moves the window (first page rounded down to a multiple
// of 8) when every member still fits; otherwise the map becomes a reference
// map whose bitmap pages are created on demand. Table maps keep their row
// size; the global free-page map instead grows its row in 4-byte steps (see
// PageAllocator), so every page of the file stays covered.
//
// Changes stay in memory until store(); the pages store() writes go through
// the pager as dirty pages, so the caller chooses when they reach the file.
// Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "store/jet/pager.h"
#include "store/jet/row_pointer.h"
#include "store/jet/status.h"
#include "store/jet/usage_map.h"

namespace tivora::jet {

class PageAllocator;

class UsageMapEditor {
 public:
  // Reads the map row at `at`. `pager` must outlive the editor.
  Status load(Pager& pager, RowId at);

  RowId location() const { return at_; }
  const UsageMap& map() const { return map_; }

  // Whether `page` is in the set.
  Status contains(PageNo page, bool* out);
  // Adds or removes `page`. Growing past an inline window may create bitmap
  // pages through `allocator` (required then; InvalidArgument if null).
  Status set(PageNo page, bool on, PageAllocator* allocator);
  // Every member in ascending order.
  Status forEach(const std::function<bool(PageNo)>& visit);
  // The highest member, or 0 with *found false.
  Status last(PageNo* out, bool* found);

  // For the global map: grows an inline row so it covers `pages` pages,
  // new bits set to `fill`.
  void growInlineTo(std::uint32_t pages, bool fill);
  // Turns an inline map into a reference map with the same members.
  Status toReference(PageAllocator* allocator) { return map_.type == kUsageMapInline ? promote(allocator) : Status::ok(); }
  // Bitmap pages of a reference map are appended to the file instead of
  // taken from an allocator (for the free-page map itself).
  void appendBitmapPages(bool on) { appendBitmapPages_ = on; }

  bool dirty() const { return dirty_; }
  // Writes the row back (and changed bitmap pages) as dirty pager pages.
  Status store();
  // Pages store() writes: the row's page and any bitmap pages.
  std::vector<PageNo> pagesWritten() const;

 private:
  Status promote(PageAllocator* allocator);
  Status bitmapPage(std::size_t k, bool create, PageAllocator* allocator, PageBytes** out);

  Pager* pager_ = nullptr;
  RowId at_;
  UsageMap map_;
  std::map<PageNo, PageBytes> bitmaps_;  // loaded bitmap pages of a reference map
  std::set<PageNo> changedBitmaps_;
  bool dirty_ = false;
  bool appendBitmapPages_ = false;
};

}  // namespace tivora::jet
