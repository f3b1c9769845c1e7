#include "store/jet/page_allocator.h"

namespace tivora::jet {

Status PageAllocator::load(Pager& pager) {
  pager_ = &pager;
  searchFrom_ = 0;
  TIVORA_JET_TRY(map_.load(pager, RowId{kGlobalMapPage, 0}));
  if (map_.map().type != kUsageMapInline) return Status::notSupported("reference-type free-page map");
  return Status::ok();
}

Status PageAllocator::allocate(const PageBytes& initial, PageNo* page) {
  // Reuse a free page inside the file first.
  const UsageMap& m = map_.map();
  const PageNo end = std::min<PageNo>(pager_->pageCount(), PageNo(m.startPage + m.bitmap.size() * 8));
  for (PageNo p = std::max<PageNo>(searchFrom_, std::max<PageNo>(m.startPage, 2)); p < end; ++p) {
    const std::size_t bit = p - m.startPage;
    if (m.bitmap[bit / 8] == 0) {
      p += PageNo(7 - bit % 8);
      continue;
    }
    if (!(m.bitmap[bit / 8] & (1u << (bit % 8))) || released_.count(p)) continue;
    TIVORA_JET_TRY(pager_->write(p, initial));
    TIVORA_JET_TRY(map_.set(p, false, nullptr));
    *page = p;
    return Status::ok();
  }
  searchFrom_ = end;
  PageNo added = 0;
  TIVORA_JET_TRY(pager_->append(initial, &added));
  if (added < m.startPage) return Status::notSupported("free-page map starts past the end of the file");
  // Cover the new page and the ones after it that the row already spans.
  map_.growInlineTo(added + 1, true);
  TIVORA_JET_TRY(map_.set(added, false, nullptr));
  *page = added;
  return Status::ok();
}

Status PageAllocator::release(PageNo page) {
  if (page < 2) return Status::invalidArgument("page 0 and 1 are never released");
  PageBytes blank{};
  TIVORA_JET_TRY(pager_->write(page, blank));
  map_.growInlineTo(page + 1, true);
  TIVORA_JET_TRY(map_.set(page, true, nullptr));
  released_.insert(page);
  return Status::ok();
}

Status PageAllocator::store() { return map_.store(); }

Status PageAllocator::storeAllocations() {
  for (PageNo p : released_) TIVORA_JET_TRY(map_.set(p, false, nullptr));
  TIVORA_JET_TRY(map_.store());
  for (PageNo p : released_) TIVORA_JET_TRY(map_.set(p, true, nullptr));
  return Status::ok();
}

std::vector<PageNo> PageAllocator::pagesWritten() const {
  std::vector<PageNo> pages = map_.pagesWritten();
  pages.insert(pages.end(), released_.begin(), released_.end());
  return pages;
}

}  // namespace tivora::jet
