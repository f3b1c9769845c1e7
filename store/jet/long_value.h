// Long values (Memo and OLE fields).
//
// In the row, a long-value field is a 12-byte header, optionally followed
// by inline data:
//   0  3  length of the stored bytes
//   3  1  kind: 0x80 inline (data follows), 0x40 one long-value row,
//             0x00 chain of long-value rows
//   4  4  pointer to the first long-value row (row byte + 3-byte page)
//   8  4  unknown (0)
// Long-value ("LVAL") pages are data pages whose owner field is "LVAL".
// A 0x40 value's row holds the bytes; a chain row is a 4-byte pointer to the
// next row (0 = last) followed by a chunk. Chain rows carry at most
// kMaxChainChunk bytes of data; the last one is sized exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/jet/pager.h"
#include "store/jet/row_pointer.h"
#include "store/jet/status.h"

namespace tivora::jet {

constexpr std::size_t kLongValueHeaderSize = 12;
constexpr std::uint8_t kLongValueInline = 0x80;
constexpr std::uint8_t kLongValueSingle = 0x40;
constexpr std::uint8_t kLongValueChain = 0x00;
constexpr std::size_t kMaxInlineLongValue = 64;
constexpr std::size_t kMaxLongValueRow = 4076;
constexpr std::size_t kMaxChainChunk = kMaxLongValueRow - 4;  // 4072
constexpr std::uint32_t kLvalOwner = 0x4C41564C;  // "LVAL" read as a LE uint32

struct LongValueHeader {
  std::uint32_t length = 0;  // 24 bits
  std::uint8_t kind = kLongValueInline;
  RowId first;
  std::uint32_t unknown8 = 0;
};

// Decodes the header of a field of `size` bytes (at least 12, else Corruption).
Status decodeLongValueHeader(const std::uint8_t* field, std::size_t size, PageNo pageNo, LongValueHeader* out);
void encodeLongValueHeader(const LongValueHeader& header, std::uint8_t* out12);

// A complete inline field: header (kind 0x80) + data.
std::vector<std::uint8_t> encodeInlineLongValue(const std::uint8_t* data, std::size_t size);

// Reads the whole value of a field found on page `pageNo`, following the
// pointer or the chain. Every pointer is checked; a chain that loops, runs
// past the declared length by a whole row, or ends early is Corruption
// naming the page where it went wrong. `maxLength` bounds the result.
Status readLongValue(Pager& pager, const std::uint8_t* field, std::size_t size, PageNo pageNo,
                     std::vector<std::uint8_t>* out, std::size_t maxLength = 0x00FFFFFF);

// Long-value page building.
void initLongValuePage(PageBytes& page);
// A chain row: pointer to the next row (RowId{} = none) + chunk.
std::vector<std::uint8_t> encodeChainRow(RowId next, const std::uint8_t* chunk, std::size_t size);

}  // namespace tivora::jet
