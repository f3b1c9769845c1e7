// Locators of rows on data pages.
#pragma once

#include <cstdint>

namespace tivora::jet {

// A row slot on a data page.
struct RowId {
  std::uint32_t page = 0;
  std::uint16_t row = 0;
  bool operator==(const RowId&) const = default;
  auto operator<=>(const RowId&) const = default;
};

// The 4-byte pointer form used on disk (usage-map references, long values,
// overflow rows): byte 0 = row number, bytes 1..3 = page. As a little-endian
// uint32 it equals row + page * 256.
inline RowId rowIdFromPointer(std::uint32_t v) {
  return RowId{v >> 8, static_cast<std::uint16_t>(v & 0xFF)};
}
inline std::uint32_t pointerFromRowId(RowId id) {
  return (id.page << 8) | (id.row & 0xFFu);
}

}  // namespace tivora::jet
