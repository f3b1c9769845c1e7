/*
 * Converts long-value fields to and from bytes and reads a value back from any of its three forms.
 * readLongValue() decodes the header, then branches on its kind; the two forms stored outside the
 * field fetch their rows through readLvalRow(), which rejects deleted ones. The encoders only
 * build bytes: putting rows on pages and knowing the address of the next row is left to the
 * caller.
 */
#include "store/jet/long_value.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "store/jet/byte_io.h"
#include "store/jet/data_page.h"

namespace tivora::jet {

// Only the field size is checked here; kind and pointer are passed on as found, and
// readLongValue() judges them. On failure `out` is left unchanged.
Status decodeLongValueHeader(const std::uint8_t* field, std::size_t size, PageNo pageNo, LongValueHeader* out) {
  if (size < kLongValueHeaderSize) return Status::corruption(pageNo, "long-value field shorter than its header");
  LongValueHeader h;
  h.length = getU24(field);
  h.kind = field[3];
  h.first = rowIdFromPointer(getU32(field + 4));
  h.unknown8 = getU32(field + 8);
  *out = h;
  return Status::ok();
}

void encodeLongValueHeader(const LongValueHeader& h, std::uint8_t* out) {
  putU24(out, h.length);
  out[3] = h.kind;
  putU32(out + 4, h.kind == kLongValueInline ? 0 : pointerFromRowId(h.first));
  putU32(out + 8, h.unknown8);
}

std::vector<std::uint8_t> encodeInlineLongValue(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out(kLongValueHeaderSize + size);
  LongValueHeader h;
  h.length = static_cast<std::uint32_t>(size);
  h.kind = kLongValueInline;
  encodeLongValueHeader(h, out.data());
  // memcpy must not be given a null pointer even for zero bytes, so an empty value skips it.
  if (size) std::memcpy(out.data() + kLongValueHeaderSize, data, size);
  return out;
}

namespace {

// The slot's offsets are relative to the returned page, so the caller needs both together.
Status readLvalRow(Pager& pager, RowId id, PageRef* page, RowSlot* slot) {
  TIVORA_JET_TRY(pager.read(id.page, page));
  TIVORA_JET_TRY(dataPageSlot(**page, id.page, id.row, slot));
  if (slot->deleted) return Status::corruption(id.page, "long value points at a deleted row");
  return Status::ok();
}

}  // namespace

Status readLongValue(Pager& pager, const std::uint8_t* field, std::size_t size, PageNo pageNo,
                     std::vector<std::uint8_t>* out, std::size_t maxLength) {
  LongValueHeader h;
  TIVORA_JET_TRY(decodeLongValueHeader(field, size, pageNo, &h));
  if (h.length > maxLength) return Status::corruption(pageNo, "long value longer than allowed");
  out->clear();
  if (h.kind == kLongValueInline) {
    if (h.length > size - kLongValueHeaderSize) return Status::corruption(pageNo, "inline long value runs past its field");
    out->assign(field + kLongValueHeaderSize, field + kLongValueHeaderSize + h.length);
    return Status::ok();
  }
  if (h.kind == kLongValueSingle) {
    PageRef page;
    RowSlot slot;
    TIVORA_JET_TRY(readLvalRow(pager, h.first, &page, &slot));
    // The row may be longer than the value, in which case only `length` bytes are taken; a shorter
    // row is an error.
    if (h.length > slot.size()) return Status::corruption(h.first.page, "long value longer than its row");
    out->assign(page->begin() + slot.start, page->begin() + slot.start + h.length);
    return Status::ok();
  }
  if (h.kind != kLongValueChain) {
    return Status::corruption(pageNo, "unknown long-value kind " + std::to_string(h.kind));
  }
  // The length is the file's word until the chain bears it out: a damaged
  // one must not decide up front how much memory a read takes.
  out->reserve(std::min<std::size_t>(h.length, 16 * kMaxChainChunk));
  // A row of exactly four bytes adds no data, so a ring of such rows would keep the loop running
  // forever without this set.
  std::set<std::pair<PageNo, std::uint16_t>> visited;
  RowId at = h.first;
  while (out->size() < h.length) {
    if (!visited.insert({at.page, at.row}).second) return Status::corruption(at.page, "long-value chain loops");
    PageRef page;
    RowSlot slot;
    TIVORA_JET_TRY(readLvalRow(pager, at, &page, &slot));
    if (slot.size() < 4) return Status::corruption(at.page, "long-value chain row too short");
    const std::uint8_t* p = page->data() + slot.start;
    // Capped by what is still missing: a length of 10000 is read as 4072, 4072 and 1856 bytes when
    // the chunks are full.
    const std::size_t chunk = std::min<std::size_t>(slot.size() - 4, h.length - out->size());
    out->insert(out->end(), p + 4, p + 4 + chunk);
    const std::uint32_t next = getU32(p);
    // Once the length is reached, the last row's pointer is not looked at.
    if (out->size() < h.length) {
      if (next == 0) return Status::corruption(at.page, "long-value chain ends before its length");
      at = rowIdFromPointer(next);
    }
  }
  return Status::ok();
}

void initLongValuePage(PageBytes& page) {
  initDataPage(page, kLvalOwner);
}

std::vector<std::uint8_t> encodeChainRow(RowId next, const std::uint8_t* chunk, std::size_t size) {
  std::vector<std::uint8_t> row(4 + size);
  // The default RowId stands for "no next row" and is stored as pointer 0, which ends the chain.
  putU32(row.data(), next == RowId{} ? 0 : pointerFromRowId(next));
  if (size) std::memcpy(row.data() + 4, chunk, size);
  return row;
}

}  // namespace tivora::jet
