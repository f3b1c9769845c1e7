// Page allocation through the global free-page map (page 1, row 0).
//
// In that map a set bit means the page is free. allocate() takes the lowest
// free page inside the file, or appends one, and clears its bit; release()
// sets the bit again and blanks the page so no reader mistakes it for live
// data. The inline map row grows in 4-byte steps to cover every page of the
// file (bits past the end of the file are set, as Access writes them); when
// page 1 cannot hold a longer row the map becomes a reference map, where a
// page without a bit (no bitmap page for its range) counts as in use.
//
// Pages handed out are written through the pager as dirty pages. The caller
// decides when they reach the file (see TableWriter::commit).
// Not thread-safe.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "store/jet/map_editor.h"
#include "store/jet/pager.h"
#include "store/jet/status.h"

namespace tivora::jet {

class PageAllocator {
 public:
  // `pager` must outlive the allocator.
  Status load(Pager& pager);

  // A new page holding `initial`; *page receives its number.
  Status allocate(const PageBytes& initial, PageNo* page);
  // Gives `page` back to the free-page map.
  Status release(PageNo page);

  // Writes the map row if it changed (as a dirty pager page).
  Status store();
  // Writes the map row with the allocations made so far but pages released
  // in this batch still marked in use: safe to reach the file before the
  // pages that were handed out are written.
  Status storeAllocations();
  // The map's pages and the pages released since the last commit, which
  // must reach the file only after every reference to them is gone.
  std::vector<PageNo> pagesWritten() const;
  // The map's own pages only (its row and bitmap pages).
  std::vector<PageNo> mapPagesWritten() const { return map_.pagesWritten(); }
  bool dirty() const { return map_.dirty() || !released_.empty(); }
  // Called once everything is on disk: released pages may be reused now.
  void committed() {
    released_.clear();
    searchFrom_ = 0;
  }

 private:
  Status coverInline(PageNo page);
  Status findFree(PageNo* page, bool* found);

  Pager* pager_ = nullptr;
  UsageMapEditor map_;
  PageNo searchFrom_ = 0;  // no free page below this one
  // Released in the current batch: the file on disk may still refer to
  // them, so they are not handed out again before the next commit.
  std::set<PageNo> released_;
};

}  // namespace tivora::jet
