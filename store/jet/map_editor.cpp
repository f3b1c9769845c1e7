/*
 * Edits a page set in memory and writes it back on request. load() decodes the map row; set()
 * changes either the inline bitmap or a cached copy of a bitmap page, and forEach() reads
 * whichever form the map has. An inline map that can't hold its members goes through promote(),
 * which adds them again through set(). changedBitmaps_ names the cached bitmap pages to write,
 * while dirty_ stands for the row alone. store() empties both marks, so pagesWritten() must be
 * asked before it.
 */
#include "store/jet/map_editor.h"

#include <algorithm>

#include "store/jet/data_page.h"
#include "store/jet/page_allocator.h"

namespace tivora::jet {

Status UsageMapEditor::load(Pager& pager, RowId at) {
  pager_ = &pager;
  at_ = at;
  bitmaps_.clear();
  changedBitmaps_.clear();
  dirty_ = false;
  PageRef page;
  TIVORA_JET_TRY(pager.read(at.page, &page));
  RowSlot slot;
  TIVORA_JET_TRY(dataPageSlot(*page, at.page, at.row, &slot));
  if (slot.deleted || slot.overflow) return Status::corruption(at.page, "usage map row is deleted");
  TIVORA_JET_TRY(decodeUsageMap(page->data() + slot.start, slot.size(), at.page, &map_));
  if (map_.type == kUsageMapInline && map_.bitmap.empty()) {
    return Status::corruption(at.page, "usage map without a bitmap");
  }
  return Status::ok();
}

// Leaves *out null with an ok status when the range has no bitmap and `create` is false; callers
// read that as no members. The pointer goes into bitmaps_, a std::map, so loading further bitmap
// pages does not move it.
Status UsageMapEditor::bitmapPage(std::size_t k, bool create, PageAllocator* allocator, PageBytes** out) {
  *out = nullptr;
  if (k >= map_.bitmapPages.size()) {
    if (!create) return Status::ok();
    return Status::notSupported("page beyond the reach of a reference usage map");
  }
  PageNo no = map_.bitmapPages[k];
  if (no == 0) {
    if (!create) return Status::ok();
    PageBytes fresh{};
    initBitmapPage(fresh);
    if (appendBitmapPages_) {
      TIVORA_JET_TRY(pager_->append(fresh, &no));
    } else {
      if (!allocator) return Status::invalidArgument("usage map needs a new bitmap page");
      TIVORA_JET_TRY(allocator->allocate(fresh, &no));
    }
    map_.bitmapPages[k] = no;
    bitmaps_[no] = fresh;
    changedBitmaps_.insert(no);
    // The row holds the bitmap page's number, so it must be written as well.
    dirty_ = true;
  }
  auto it = bitmaps_.find(no);
  if (it == bitmaps_.end()) {
    PageRef ref;
    TIVORA_JET_TRY(pager_->read(no, &ref));
    if ((*ref)[0] != kPageTypeUsageBitmap) return Status::corruption(no, "usage bitmap page of the wrong type");
    it = bitmaps_.emplace(no, *ref).first;
  }
  *out = &it->second;
  return Status::ok();
}

Status UsageMapEditor::contains(PageNo page, bool* out) {
  if (map_.type == kUsageMapInline) {
    *out = inlineMapHas(map_, page);
    return Status::ok();
  }
  PageBytes* bits = nullptr;
  TIVORA_JET_TRY(bitmapPage(page / kPagesPerBitmapPage, false, nullptr, &bits));
  *out = bits && bitmapPageHas(*bits, page % kPagesPerBitmapPage);
  return Status::ok();
}

// A visitor that returns false ends the walk, which still counts as success. With startPage 16,
// bit 10 is bit 2 of byte 1 and stands for page 26.
Status UsageMapEditor::forEach(const std::function<bool(PageNo)>& visit) {
  if (map_.type == kUsageMapInline) {
    for (std::size_t i = 0; i < map_.bitmap.size() * 8; ++i) {
      if (map_.bitmap[i / 8] & (1u << (i % 8))) {
        if (!visit(PageNo(map_.startPage + i))) return Status::ok();
      }
    }
    return Status::ok();
  }
  for (std::size_t k = 0; k < map_.bitmapPages.size(); ++k) {
    PageBytes* bits = nullptr;
    TIVORA_JET_TRY(bitmapPage(k, false, nullptr, &bits));
    if (!bits) continue;
    for (uint32_t b = 0; b < kPagesPerBitmapPage; ++b) {
      const uint8_t byte = (*bits)[kUsageBitmapHeader + b / 8];
      if (byte == 0) {
        // Skips an empty byte: b = 8 becomes 15, and the loop's ++b goes on at 16.
        b += 7 - b % 8;
        continue;
      }
      if (bitmapPageHas(*bits, b) && !visit(PageNo(k * kPagesPerBitmapPage + b))) return Status::ok();
    }
  }
  return Status::ok();
}

Status UsageMapEditor::last(PageNo* out, bool* found) {
  *found = false;
  *out = 0;
  return forEach([&](PageNo p) {
    *out = p;
    *found = true;
    return true;
  });
}

Status UsageMapEditor::promote(PageAllocator* allocator) {
  // Collected first, because forEach() can't read the inline bits once the type has changed.
  std::vector<PageNo> members;
  TIVORA_JET_TRY(forEach([&](PageNo p) {
    members.push_back(p);
    return true;
  }));
  const std::size_t rowSize = 5 + map_.bitmap.size();
  map_.type = kUsageMapReference;
  map_.bitmap.clear();
  map_.startPage = 0;
  // Keeps the row length: a 64-byte bitmap makes a row of 69 bytes, which after its first byte has
  // room for 17 page numbers. Zero means no bitmap page yet.
  map_.bitmapPages.assign((rowSize - 1) / 4, 0);
  dirty_ = true;
  for (PageNo p : members) TIVORA_JET_TRY(set(p, true, allocator));
  return Status::ok();
}

Status UsageMapEditor::set(PageNo page, bool on, PageAllocator* allocator) {
  if (map_.type == kUsageMapInline) {
    const bool before = inlineMapHas(map_, page);
    if (before == on) return Status::ok();
    if (inlineMapSet(map_, page, on)) {
      dirty_ = true;
      return Status::ok();
    }
    if (!on) return Status::ok();  // outside the window: not a member anyway
    PageNo lo = page, hi = page;
    TIVORA_JET_TRY(forEach([&](PageNo p) {
      lo = std::min(lo, p);
      hi = std::max(hi, p);
      return true;
    }));
    // With a 64-byte bitmap (512 pages) and lo = 1003, start is 1000, so members up to page 1511
    // fit.
    const PageNo start = lo & ~PageNo(7);
    if (hi - start < map_.bitmap.size() * 8) {
      std::vector<PageNo> members;
      TIVORA_JET_TRY(forEach([&](PageNo p) {
        members.push_back(p);
        return true;
      }));
      // The old bits count from the old startPage, so they are cleared and set again from the
      // list.
      std::fill(map_.bitmap.begin(), map_.bitmap.end(), 0);
      map_.startPage = start;
      members.push_back(page);
      for (PageNo p : members) inlineMapSet(map_, p, true);
      dirty_ = true;
      return Status::ok();
    }
    TIVORA_JET_TRY(promote(allocator));
  }
  PageBytes* bits = nullptr;
  TIVORA_JET_TRY(bitmapPage(page / kPagesPerBitmapPage, on, allocator, &bits));
  if (!bits) return Status::ok();  // removing from a range that has no bitmap
  const uint32_t bit = page % kPagesPerBitmapPage;
  if (bitmapPageHas(*bits, bit) != on) {
    bitmapPageSet(*bits, bit, on);
    // Only the bitmap page changed; the row holds just page numbers and need not be rewritten.
    changedBitmaps_.insert(map_.bitmapPages[page / kPagesPerBitmapPage]);
  }
  return Status::ok();
}

// `pages` is a count, one more than the highest page to cover: 64 bytes from page 0 cover 512
// pages, and asking for 513 grows the bitmap to 68 bytes, or 544 pages.
void UsageMapEditor::growInlineTo(std::uint32_t pages, bool fill) {
  if (map_.type != kUsageMapInline) return;
  const std::uint32_t covered = map_.startPage + std::uint32_t(map_.bitmap.size() * 8);
  if (pages <= covered) return;
  std::size_t bytes = map_.bitmap.size();
  while (map_.startPage + bytes * 8 < pages) bytes += 4;
  map_.bitmap.resize(bytes, fill ? 0xFF : 0x00);
  dirty_ = true;
}

Status UsageMapEditor::store() {
  for (PageNo no : changedBitmaps_) TIVORA_JET_TRY(pager_->write(no, bitmaps_.at(no)));
  changedBitmaps_.clear();
  if (!dirty_) return Status::ok();
  const std::vector<uint8_t> row = encodeUsageMap(map_);
  PageRef ref;
  TIVORA_JET_TRY(pager_->read(at_.page, &ref));
  PageBytes page = *ref;
  Status s = dataPageReplaceRow(page, at_.page, at_.row, row.data(), row.size());
  if (!s.isOk()) {
    if (s.code() == StatusCode::InvalidArgument) {
      return Status::notSupported("usage map row on page " + std::to_string(at_.page) + " no longer fits its page");
    }
    return s;
  }
  TIVORA_JET_TRY(pager_->write(at_.page, page));
  // Cleared only now, so a failed store leaves the row marked for the next try.
  dirty_ = false;
  return Status::ok();
}

std::vector<PageNo> UsageMapEditor::pagesWritten() const {
  std::vector<PageNo> pages(changedBitmaps_.begin(), changedBitmaps_.end());
  if (dirty_) pages.push_back(at_.page);
  return pages;
}

}  // namespace tivora::jet
