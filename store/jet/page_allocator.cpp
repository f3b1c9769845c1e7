/*
 * Hands out and takes back pages by editing the free-page map in map_. allocate() asks findFree()
 * for a page and appends one if there is none; coverInline() makes an inline map reach a page
 * before its bit is changed. Pages in released_ are marked free yet passed over until committed(),
 * which also restarts the search. storeAllocations() leaves the released bits for a later store()
 * to write.
 */
#include "store/jet/page_allocator.h"

#include <algorithm>

#include "store/jet/data_page.h"

namespace tivora::jet {

Status PageAllocator::load(Pager& pager) {
  pager_ = &pager;
  searchFrom_ = 0;
  released_.clear();
  TIVORA_JET_TRY(map_.load(pager, RowId{kGlobalMapPage, 0}));
  // Bitmap pages of this map can't come from the allocator that searches it, which is why set()
  // gets a null allocator throughout.
  map_.appendBitmapPages(true);
  return Status::ok();
}

// Covering page 512 from page 0 takes 68 bytes, since 64 reach only page 511.
Status PageAllocator::coverInline(PageNo page) {
  const UsageMap& m = map_.map();
  if (m.type != kUsageMapInline) return Status::ok();
  if (page < m.startPage) return Status::notSupported("free-page map starts past the page");
  const std::size_t covered = m.startPage + m.bitmap.size() * 8;
  if (page < covered) return Status::ok();
  std::size_t bytes = m.bitmap.size();
  while (m.startPage + bytes * 8 <= page) bytes += 4;
  // Room on page 1 for the longer row? (The page holds the row as last
  // stored, which may be shorter than the one in memory.)
  PageRef ref;
  TIVORA_JET_TRY(pager_->read(kGlobalMapPage, &ref));
  RowSlot slot;
  TIVORA_JET_TRY(dataPageSlot(*ref, kGlobalMapPage, 0, &slot));
  if (5 + bytes <= slot.size() + dataPageFreeSpace(*ref)) {
    // The new bits say free, so after an append allocate() must still clear the bit of the page it
    // hands out.
    map_.growInlineTo(page + 1, true);
    return Status::ok();
  }
  // Too long for page 1: bits past the end of the file are not pages, so
  // drop them, then keep the free pages in bitmap pages instead.
  for (PageNo p = pager_->pageCount(); p < covered; ++p) TIVORA_JET_TRY(map_.set(p, false, nullptr));
  return map_.toReference(nullptr);
}

Status PageAllocator::findFree(PageNo* page, bool* found) {
  *found = false;
  const UsageMap& m = map_.map();
  const PageNo count = pager_->pageCount();
  if (m.type == kUsageMapInline) {
    const PageNo end = std::min<PageNo>(count, PageNo(m.startPage + m.bitmap.size() * 8));
    for (PageNo p = std::max<PageNo>(searchFrom_, std::max<PageNo>(m.startPage, 2)); p < end; ++p) {
      const std::size_t bit = p - m.startPage;
      if (m.bitmap[bit / 8] == 0) {
        p += PageNo(7 - bit % 8);
        continue;
      }
      if (!(m.bitmap[bit / 8] & (1u << (bit % 8))) || released_.count(p)) continue;
      *page = p;
      *found = true;
      return Status::ok();
    }
    // Nothing below `end` can be handed out until committed() resets this, because pages released
    // meanwhile are passed over.
    searchFrom_ = std::max(searchFrom_, end);
    return Status::ok();
  }
  TIVORA_JET_TRY(map_.forEach([&](PageNo p) {
    if (p >= count) return false;
    if (p < std::max<PageNo>(searchFrom_, 2) || released_.count(p)) return true;
    *page = p;
    *found = true;
    return false;
  }));
  if (!*found) searchFrom_ = std::max(searchFrom_, count);
  return Status::ok();
}

Status PageAllocator::allocate(const PageBytes& initial, PageNo* page) {
  bool found = false;
  PageNo p = 0;
  TIVORA_JET_TRY(findFree(&p, &found));
  if (found) {
    // Written before the bit is cleared, so a failed write leaves the page free in the map.
    TIVORA_JET_TRY(pager_->write(p, initial));
    TIVORA_JET_TRY(map_.set(p, false, nullptr));
    *page = p;
    return Status::ok();
  }
  PageNo added = 0;
  TIVORA_JET_TRY(pager_->append(initial, &added));
  TIVORA_JET_TRY(coverInline(added));
  TIVORA_JET_TRY(map_.set(added, false, nullptr));
  *page = added;
  return Status::ok();
}

Status PageAllocator::release(PageNo page) {
  if (page < 2) return Status::invalidArgument("page 0 and 1 are never released");
  PageBytes blank{};
  TIVORA_JET_TRY(pager_->write(page, blank));
  TIVORA_JET_TRY(coverInline(page));
  TIVORA_JET_TRY(map_.set(page, true, nullptr));
  released_.insert(page);
  return Status::ok();
}

Status PageAllocator::store() { return map_.store(); }

Status PageAllocator::storeAllocations() {
  for (PageNo p : released_) TIVORA_JET_TRY(map_.set(p, false, nullptr));
  TIVORA_JET_TRY(map_.store());
  // Setting the bits again marks the map as changed, so the releases still need a store().
  for (PageNo p : released_) TIVORA_JET_TRY(map_.set(p, true, nullptr));
  return Status::ok();
}

std::vector<PageNo> PageAllocator::pagesWritten() const {
  std::vector<PageNo> pages = map_.pagesWritten();
  pages.insert(pages.end(), released_.begin(), released_.end());
  return pages;
}

}  // namespace tivora::jet
