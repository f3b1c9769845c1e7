// Property blobs kept in MSysObjects.LvProp (Jet 4 "MR2" form).
//
//   0   4  "MR2" + NUL
//   then blocks: u32 block length (header included), u16 block type, data
//     type 0x80  name pool: (u16 byte length + UTF-16LE name) repeated
//     type 0x00  table properties, type 0x01  one column's properties:
//                u32 6 + name bytes, u16 name bytes, UTF-16LE object name,
//                then values: u16 value length (header included), u8 DDL
//                flag, u8 data type, u16 index into the name pool,
//                u16 data length, data
//
// Thread-safe (pure functions).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tivora::jet {

struct BoolProperty {
  std::u16string name;
  bool value = false;
  bool ddl = true;
};

struct ColumnProperties {
  std::u16string column;
  std::vector<BoolProperty> values;
};

// A blob with one column block per entry of `columns`.
std::vector<std::uint8_t> encodeColumnProperties(const std::vector<ColumnProperties>& columns);

}  // namespace tivora::jet
