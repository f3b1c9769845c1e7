/*
 * Serves pages from a cache and holds changed ones back until they are flushed. read() fills the
 * cache from the file, while write() and append() only change memory and record the page in
 * dirty_. A cached page is either in dirty_ or on lru_, and evict() drops pages from lru_ alone,
 * so unsaved data is not lost. flushPages() writes pages out and moves them back to lru_; flush()
 * and sync() build on it.
 */
#include "store/jet/pager.h"

#include <string>
#include <vector>

#include "store/jet/header_page.h"

namespace tivora::jet {

Pager::Pager(std::unique_ptr<File> file, std::size_t cachePages)
    : file_(std::move(file)), capacity_(cachePages < 8 ? 8 : cachePages) {}

Status Pager::open() {
  std::uint64_t size = 0;
  TIVORA_JET_TRY(file_->size(&size));
  std::uint64_t pages = size / kPageSize;
  if (pages > 0xFFFFFFu) return Status::notSupported("file too large for a Jet 4 database");
  pageCount_ = static_cast<std::uint32_t>(pages);
  return Status::ok();
}

// Dirty pages are off the list, so for them this does nothing.
void Pager::touch(Entry& e, PageNo page) {
  if (e.onLru && e.lru != lru_.begin()) {
    lru_.erase(e.lru);
    lru_.push_front(page);
    e.lru = lru_.begin();
  }
}

void Pager::insert(PageNo page, std::shared_ptr<PageBytes> bytes, bool dirty) {
  Entry& e = cache_[page];
  e.bytes = std::move(bytes);
  if (dirty && e.onLru) {
    lru_.erase(e.lru);
    e.onLru = false;
  } else if (!dirty && !e.onLru) {
    lru_.push_front(page);
    e.lru = lru_.begin();
    e.onLru = true;
  } else {
    touch(e, page);
  }
  // A clean page just inserted is at the front and capacity_ is at least 8, so it survives this.
  evict();
}

void Pager::evict() {
  while (lru_.size() > capacity_) {
    cache_.erase(lru_.back());
    lru_.pop_back();
  }
}

Status Pager::read(PageNo page, PageRef* out) {
  auto it = cache_.find(page);
  if (it != cache_.end()) {
    touch(it->second, page);
    *out = it->second.bytes;
    return Status::ok();
  }
  if (page >= pageCount_) {
    return Status::corruption(page, "page beyond the end of the file (" + std::to_string(pageCount_) + " pages)");
  }
  auto bytes = std::make_shared<PageBytes>();
  Status s = file_->read(static_cast<std::uint64_t>(page) * kPageSize, bytes->data(), kPageSize);
  if (!s.isOk()) return s.onPage(page);
  if (page == 0) applyHeaderMask(bytes->data());
  *out = bytes;
  insert(page, std::move(bytes), false);
  return Status::ok();
}

Status Pager::write(PageNo page, const PageBytes& bytes) {
  if (!writable()) return Status::invalidArgument("database is open read-only");
  if (page >= pageCount_) return Status::invalidArgument("write to page " + std::to_string(page) + " past the end");
  markDirty(page);
  auto it = cache_.find(page);
  if (it != cache_.end() && it->second.bytes.use_count() == 1) {
    // Nobody else holds the cached buffer: change it in place.
    if (&bytes != it->second.bytes.get()) *it->second.bytes = bytes;
    if (it->second.onLru) {
      lru_.erase(it->second.lru);
      it->second.onLru = false;
    }
    return Status::ok();
  }
  // Either the page is not cached or a reader still holds its buffer; a new buffer leaves what
  // that reader sees unchanged.
  insert(page, std::make_shared<PageBytes>(bytes), true);
  return Status::ok();
}

// The file grows only when the page is flushed. With 10 pages, the new one is number 10 and
// pageCount_ becomes 11.
Status Pager::append(const PageBytes& bytes, PageNo* page) {
  if (!writable()) return Status::invalidArgument("database is open read-only");
  if (pageCount_ >= 0xFFFFFFu) return Status::notSupported("database is full");
  *page = pageCount_++;
  markDirty(*page);
  insert(*page, std::make_shared<PageBytes>(bytes), true);
  return Status::ok();
}

Status Pager::writeOut(PageNo page, const PageBytes& bytes) {
  const std::uint64_t offset = static_cast<std::uint64_t>(page) * kPageSize;
  if (page == 0) {
    // Masks a copy, since the cached page must stay unmasked for readers.
    PageBytes masked = bytes;
    applyHeaderMask(masked.data());
    return file_->write(offset, masked.data(), kPageSize);
  }
  return file_->write(offset, bytes.data(), kPageSize);
}

void Pager::markDirty(PageNo page) {
  if (lastDirtyValid_ && lastDirty_ == page) return;
  dirty_.insert(page);
  lastDirty_ = page;
  lastDirtyValid_ = true;
}

Status Pager::flushPages(std::span<const PageNo> pages) {
  for (PageNo page : pages) {
    if (!dirty_.count(page)) continue;
    auto it = cache_.find(page);
    if (it == cache_.end()) continue;
    TIVORA_JET_TRY(writeOut(page, *it->second.bytes));
    // Done only after a successful write, so a page that fails stays dirty. A page listed twice is
    // skipped the second time.
    dirty_.erase(page);
    // Otherwise markDirty() would take its shortcut on the next write to this page, and the change
    // would miss dirty_ and not be flushed.
    if (lastDirtyValid_ && lastDirty_ == page) lastDirtyValid_ = false;
    // Clean again: back on the LRU list as the most recent page.
    Entry& e = it->second;
    lru_.push_front(page);
    e.lru = lru_.begin();
    e.onLru = true;
  }
  evict();
  return Status::ok();
}

Status Pager::flush() {
  // A copy, because flushPages() erases from dirty_ as it goes.
  std::vector<PageNo> pages(dirty_.begin(), dirty_.end());
  return flushPages(pages);
}

Status Pager::sync() {
  TIVORA_JET_TRY(flush());
  return file_->sync();
}

}  // namespace tivora::jet
