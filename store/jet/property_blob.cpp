/*
 * Builds a property blob by appending to one byte vector. A first pass collects the distinct
 * property names, whose positions become the indexes used in the column blocks. Each block starts
 * with a zero length that closeBlock() fills in once its data is complete.
 */
#include "store/jet/property_blob.h"

#include <algorithm>

#include "store/jet/byte_io.h"

namespace tivora::jet {

namespace {

constexpr std::uint8_t kPropertyTypeBool = 0x01;

void appendU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
void appendU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  appendU16(out, std::uint16_t(v));
  appendU16(out, std::uint16_t(v >> 16));
}
void appendName(std::vector<std::uint8_t>& out, const std::u16string& name) {
  // Counts bytes, not characters: a 2-character name gives 4. The 16-bit field holds at most 32767
  // characters.
  appendU16(out, std::uint16_t(name.size() * 2));
  for (char16_t c : name) appendU16(out, std::uint16_t(c));
}
// Fills in the block length at `start` once the block is complete.
void closeBlock(std::vector<std::uint8_t>& out, std::size_t start) {
  // The length includes its own 4 bytes, so an empty name pool gives 6.
  putU32(out.data() + start, std::uint32_t(out.size() - start));
}

}  // namespace

std::vector<std::uint8_t> encodeColumnProperties(const std::vector<ColumnProperties>& columns) {
  std::vector<std::u16string> names;
  for (const ColumnProperties& c : columns) {
    for (const BoolProperty& p : c.values) {
      if (std::find(names.begin(), names.end(), p.name) == names.end()) names.push_back(p.name);
    }
  }

  std::vector<std::uint8_t> out = {'M', 'R', '2', 0};
  std::size_t start = out.size();
  appendU32(out, 0);
  appendU16(out, 0x80);
  for (const std::u16string& n : names) appendName(out, n);
  closeBlock(out, start);

  for (const ColumnProperties& c : columns) {
    start = out.size();
    appendU32(out, 0);
    appendU16(out, 0x01);
    appendU32(out, std::uint32_t(6 + c.column.size() * 2));
    appendName(out, c.column);
    for (const BoolProperty& p : c.values) {
      // The search succeeds, since the first pass collected this name.
      const auto index = std::uint16_t(std::find(names.begin(), names.end(), p.name) - names.begin());
      // Length 2 + flag 1 + type 1 + index 2 + data length 2 + data 1 = 9.
      appendU16(out, 9);
      out.push_back(p.ddl ? 1 : 0);
      out.push_back(kPropertyTypeBool);
      appendU16(out, index);
      appendU16(out, 1);
      out.push_back(p.value ? 0xFF : 0x00);
    }
    closeBlock(out, start);
  }
  return out;
}

}  // namespace tivora::jet
