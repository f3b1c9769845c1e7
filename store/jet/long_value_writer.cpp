/*
 * Stores and frees the long values of one column on that column's own long-value pages. load()
 * comes first, because it sets the pager, the allocator and the two usage maps the other methods
 * work with. write() turns a value into rows through addRow() and returns the field to put in the
 * table row. Freeing takes two steps: free() checks a value's rows and queues them, and
 * applyFrees() empties them later. Changed data pages are collected for takeChangedPages(), while
 * storeMaps() stores the maps.
 */
#include "store/jet/long_value_writer.h"

#include "store/jet/byte_io.h"
#include "store/jet/data_page.h"

namespace tivora::jet {

namespace {
// Free bytes for which a long-value page stays in the free-space map.
constexpr std::size_t kRoomWorthKeeping = 512;
}  // namespace

// Inline needs both a small value and room for its header: 60 bytes take 72, so a budget of 72
// gives Inline and 71 gives Single. From 4077 bytes on, the value no longer fits one row and
// becomes a Chain.
LongValueForm chooseLongValueForm(std::size_t size, std::size_t inlineBudget) {
  if (size <= kMaxInlineLongValue && kLongValueHeaderSize + size <= inlineBudget) return LongValueForm::Inline;
  if (size <= kMaxLongValueRow) return LongValueForm::Single;
  return LongValueForm::Chain;
}

// The pager and allocator are kept by pointer and must outlive the writer's use. For a column
// without maps nothing is loaded, and write() then accepts only the inline form.
Status LongValueWriter::load(Pager& pager, PageAllocator& allocator, const ColumnDef& column) {
  pager_ = &pager;
  allocator_ = &allocator;
  hasMaps_ = column.hasLongValueMaps;
  current_ = 0;
  changed_.clear();
  if (!hasMaps_) return Status::ok();
  TIVORA_JET_TRY(owned_.load(pager, column.longValueOwned.at));
  return free_.load(pager, column.longValueFree.at);
}

// current_ is the page being filled and is kept between calls; 0 means none is chosen yet.
Status LongValueWriter::addRow(const std::vector<std::uint8_t>& row, RowId* at) {
  PageBytes page{};
  if (current_ == 0) {
    // Continue on the last page that still has room, if it is ours.
    bool found = false;
    PageNo last = 0;
    TIVORA_JET_TRY(free_.last(&last, &found));
    bool owned = false;
    if (found) TIVORA_JET_TRY(owned_.contains(last, &owned));
    // The map's candidate is used only if it is owned, lies inside the file and really is a
    // long-value page. Otherwise current_ stays 0 and a new page is allocated below.
    if (found && owned && last < pager_->pageCount()) {
      PageRef ref;
      TIVORA_JET_TRY(pager_->read(last, &ref));
      if ((*ref)[0] == kPageTypeData && getU32(ref->data() + data_offset::kOwner) == kLvalOwner) current_ = last;
    }
  }
  if (current_ != 0) {
    PageRef ref;
    TIVORA_JET_TRY(pager_->read(current_, &ref));
    page = *ref;
    if (!dataPageHasRoom(page, row.size())) {
      if (row.size() > kPageSize / 2 && dataPageFreeSpace(page) >= kRoomWorthKeeping) {
        // A big row gets a page of its own; smaller rows go on filling this one.
        PageBytes own{};
        initLongValuePage(own);
        PageNo no = 0;
        TIVORA_JET_TRY(allocator_->allocate(own, &no));
        TIVORA_JET_TRY(owned_.set(no, true, allocator_));
        std::uint16_t slot = 0;
        TIVORA_JET_TRY(dataPageAddRow(own, no, row.data(), row.size(), &slot));
        // The new page is offered for later rows only if enough space is left; current_ stays on
        // the old page either way.
        if (dataPageFreeSpace(own) >= kRoomWorthKeeping) TIVORA_JET_TRY(free_.set(no, true, allocator_));
        TIVORA_JET_TRY(pager_->write(no, own));
        changed_.insert(no);
        *at = RowId{no, slot};
        return Status::ok();
      }
      // Taken off the free-space map so that free_.last() does not offer the full page again. The
      // block below then allocates a new one without another search.
      TIVORA_JET_TRY(free_.set(current_, false, allocator_));
      current_ = 0;
    }
  }
  if (current_ == 0) {
    initLongValuePage(page);
    TIVORA_JET_TRY(allocator_->allocate(page, &current_));
    TIVORA_JET_TRY(owned_.set(current_, true, allocator_));
    TIVORA_JET_TRY(free_.set(current_, true, allocator_));
  }
  std::uint16_t slot = 0;
  TIVORA_JET_TRY(dataPageAddRow(page, current_, row.data(), row.size(), &slot));
  TIVORA_JET_TRY(pager_->write(current_, page));
  changed_.insert(current_);
  // A row pointer keeps the row number in one byte, so 255 is the last slot it can name.
  if (slot > 0xFF) return Status::corruption(current_, "too many rows on a long-value page");
  *at = RowId{current_, slot};
  return Status::ok();
}

Status LongValueWriter::write(const std::uint8_t* data, std::size_t size, LongValueForm form,
                              std::vector<std::uint8_t>* field) {
  // The header has 24 bits for the length.
  if (size > 0x00FFFFFF) return Status::invalidArgument("long value too large");
  if (form == LongValueForm::Inline) {
    *field = encodeInlineLongValue(data, size);
    return Status::ok();
  }
  if (!hasMaps_) return Status::notSupported("column has no long-value pages");
  LongValueHeader header;
  header.length = std::uint32_t(size);
  if (form == LongValueForm::Single) {
    header.kind = kLongValueSingle;
    TIVORA_JET_TRY(addRow(std::vector<std::uint8_t>(data, data + size), &header.first));
  } else {
    header.kind = kLongValueChain;
    // Last chunk first, so every row knows where the next one is.
    const std::size_t chunks = (size + kMaxChainChunk - 1) / kMaxChainChunk;
    RowId next{};
    // For 10000 bytes, chunks is 3: first 1856 bytes from offset 8144 with no next row, then 4072
    // from offset 4072, then 4072 from offset 0. A size of 0 writes no row and leaves the first
    // pointer empty.
    for (std::size_t i = chunks; i-- > 0;) {
      const std::size_t start = i * kMaxChainChunk;
      const std::size_t len = std::min(kMaxChainChunk, size - start);
      // The row is encoded with the old `next` before addRow() overwrites it with the new row's
      // address.
      TIVORA_JET_TRY(addRow(encodeChainRow(next, data + start, len), &next));
    }
    header.first = next;
  }
  field->assign(kLongValueHeaderSize, 0);
  encodeLongValueHeader(header, field->data());
  return Status::ok();
}

// The owner test keeps free() from queueing a row of ordinary table data; deleteRow() does not
// repeat it.
Status LongValueWriter::readRow(RowId at, std::vector<std::uint8_t>* bytes) {
  if (at.page < 2 || at.page >= pager_->pageCount()) return Status::corruption(at.page, "long value outside the file");
  PageRef ref;
  TIVORA_JET_TRY(pager_->read(at.page, &ref));
  if (getU32(ref->data() + data_offset::kOwner) != kLvalOwner) {
    return Status::corruption(at.page, "long value points at a page that is not a long-value page");
  }
  RowSlot slot;
  TIVORA_JET_TRY(dataPageSlot(*ref, at.page, at.row, &slot));
  if (slot.deleted || slot.size() == 0) return Status::corruption(at.page, "long value row already freed");
  bytes->assign(ref->begin() + slot.start, ref->begin() + slot.end);
  return Status::ok();
}

Status LongValueWriter::deleteRow(RowId at) {
  PageRef ref;
  TIVORA_JET_TRY(pager_->read(at.page, &ref));
  PageBytes page = *ref;
  ref.reset();  // lets the pager change its buffer in place
  RowSlot slot;
  TIVORA_JET_TRY(dataPageSlot(page, at.page, at.row, &slot));
  if (slot.size() == 0) return Status::ok();  // freed twice in one batch
  // Emptied, not flagged: mdb-reader takes the previous slot's offset word,
  // flags and all, as the end of a long-value row, so a flagged slot would
  // cut short the value stored in the next one.
  TIVORA_JET_TRY(dataPageReplaceRow(page, at.page, at.row, nullptr, 0, 0));
  TIVORA_JET_TRY(pager_->write(at.page, page));
  // Frees come in runs on one page: the sets and maps are touched once a run.
  if (lastFreedValid_ && lastFreed_ == at.page) return Status::ok();
  lastFreed_ = at.page;
  lastFreedValid_ = true;
  // Reached once for each run on a page: frees on pages 7, 7 and 9 come here for the first 7 and
  // for 9.
  changed_.insert(at.page);
  if (hasMaps_) {
    bool owned = false;
    TIVORA_JET_TRY(owned_.contains(at.page, &owned));
    // Only an owned page may enter the free-space map; checkIntegrity() reports a page that is in
    // the free map but not in the owned one.
    if (owned) TIVORA_JET_TRY(free_.set(at.page, true, allocator_));
  }
  return Status::ok();
}

// Writes nothing: the rows keep their bytes until applyFrees().
Status LongValueWriter::free(const std::uint8_t* field, std::size_t size, PageNo pageNo) {
  LongValueHeader header;
  TIVORA_JET_TRY(decodeLongValueHeader(field, size, pageNo, &header));
  if (header.kind == kLongValueInline) return Status::ok();
  std::vector<std::uint8_t> row;
  if (header.kind == kLongValueSingle) {
    TIVORA_JET_TRY(readRow(header.first, &row));
    pendingFrees_.push_back(header.first);
    return Status::ok();
  }
  if (header.kind != kLongValueChain) return Status::corruption(pageNo, "unknown long value kind");
  RowId at = header.first;
  // A chain never has more rows than its length needs; more means a loop.
  const std::size_t maxRows = header.length / kMaxChainChunk + 2;
  // For a length of 10000 the limit is 10000 / 4072 + 2 = 4 rows, one more than full chunks need.
  // Unlike reading, which stops at the length, this follows the pointers up to the zero one.
  for (std::size_t n = 0; n < maxRows; ++n) {
    TIVORA_JET_TRY(readRow(at, &row));
    if (row.size() < 4) return Status::corruption(at.page, "long value chain row too short");
    pendingFrees_.push_back(at);
    const RowId next = rowIdFromPointer(getU32(row.data()));
    if (next.page == 0) return Status::ok();
    at = next;
  }
  return Status::corruption(at.page, "long value chain longer than its value");
}

Status LongValueWriter::applyFrees() {
  // Forgotten before and after a batch: in between, addRow() may take the page off the free-space
  // map or takeChangedPages() may empty the set, and a remembered page would skip the bookkeeping
  // it needs again.
  lastFreedValid_ = false;
  // On failure the queue is kept; a repeated call passes over the rows already emptied.
  for (RowId at : pendingFrees_) TIVORA_JET_TRY(deleteRow(at));
  pendingFrees_.clear();
  lastFreedValid_ = false;
  return Status::ok();
}

std::set<PageNo> LongValueWriter::takeChangedPages() {
  std::set<PageNo> out;
  // The swap leaves changed_ empty, so the next call reports only later changes.
  out.swap(changed_);
  return out;
}

// Appends to `pages` without clearing it, so the caller can collect several columns in one list.
Status LongValueWriter::storeMaps(std::vector<PageNo>* pages) {
  if (!hasMaps_) return Status::ok();
  for (UsageMapEditor* m : {&owned_, &free_}) {
    for (PageNo p : m->pagesWritten()) pages->push_back(p);
    TIVORA_JET_TRY(m->store());
  }
  return Status::ok();
}

}  // namespace tivora::jet
