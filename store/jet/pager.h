// Fixed-size pages over a File, with a bounded cache.
//
// Page N lives at byte N * kPageSize. Page 0 carries a masked header region
// (see header_page.h): the pager hands it out unmasked and masks it again on
// every write to the file, so nothing above this layer sees the mask.
//
// Reads return shared, immutable page buffers; a caller may keep one as long
// as it likes (eviction only drops the cache's reference). Writes replace the
// cached page and mark it dirty; dirty pages stay in memory until flushed and
// do not count against the cache size, which bounds the clean pages.
//
// Not thread-safe: one thread at a time (the Database owns its Pager).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <span>
#include <unordered_map>

#include "store/jet/file.h"
#include "store/jet/status.h"

namespace tivora::jet {

constexpr std::size_t kPageSize = 4096;
using PageNo = std::uint32_t;
using PageBytes = std::array<std::uint8_t, kPageSize>;
using PageRef = std::shared_ptr<const PageBytes>;

class Pager {
 public:
  // 16 MB: a statement over a table of 100,000 sources reads each page
  // again from the cache instead of the file (its clean pages fit).
  static constexpr std::size_t kDefaultCachePages = 4096;

  explicit Pager(std::unique_ptr<File> file, std::size_t cachePages = kDefaultCachePages);

  // Reads the file size. A trailing partial page is not counted.
  Status open();

  std::uint32_t pageCount() const { return pageCount_; }
  bool writable() const { return file_->writable(); }
  File& file() { return *file_; }

  // Page `page` (page 0 unmasked). A page at or past pageCount() is
  // Corruption naming that page.
  Status read(PageNo page, PageRef* out);

  // Replaces a page (page < pageCount()). Page 0 is given unmasked.
  Status write(PageNo page, const PageBytes& bytes);
  // Adds a page at the end; *page receives its number.
  Status append(const PageBytes& bytes, PageNo* page);

  // Writes the given dirty pages to the file in the order given (clean or
  // unknown pages are skipped). Lets the writer order writes for crash safety.
  Status flushPages(std::span<const PageNo> pages);
  // Writes every dirty page, in ascending page order.
  Status flush();
  // flush() then File::sync().
  Status sync();

  std::size_t dirtyCount() const { return dirty_.size(); }
  bool isDirty(PageNo page) const { return dirty_.count(page) != 0; }

 private:
  // Clean pages sit on the LRU list and may be evicted; dirty pages are kept
  // off it until flushed, so eviction never has to step over them.
  struct Entry {
    std::shared_ptr<PageBytes> bytes;
    std::list<PageNo>::iterator lru;
    bool onLru = false;
  };
  Status writeOut(PageNo page, const PageBytes& bytes);
  void touch(Entry& e, PageNo page);
  void insert(PageNo page, std::shared_ptr<PageBytes> bytes, bool dirty);
  void evict();

  std::unique_ptr<File> file_;
  std::size_t capacity_;
  std::uint32_t pageCount_ = 0;
  std::unordered_map<PageNo, Entry> cache_;
  std::list<PageNo> lru_;  // clean pages only; front = most recent
  std::set<PageNo> dirty_;
  // The page last added to dirty_ (while still there): a run of writes to
  // one page skips the set.
  PageNo lastDirty_ = 0;
  bool lastDirtyValid_ = false;
  void markDirty(PageNo page);
};

}  // namespace tivora::jet
