// The property blob. The engine only writes blobs (it never reads one back),
// so this target builds column properties from the input and checks the
// blob the writer makes against its layout, read back independently.
// Input: UTF-16LE units; columns are separated by a line feed; a column is
// its name, NUL, then properties, each a DDL unit (bit 0), a value unit
// (bit 0) and a name ended by NUL. Names are cut to Jet's 64 characters.
#include <algorithm>
#include <string>

#include "fuzz/fuzz_pages.h"
#include "store/jet/byte_io.h"
#include "store/jet/property_blob.h"

using namespace tivora::jet;

namespace {

std::vector<ColumnProperties> columnsFrom(const std::uint8_t* data, std::size_t size) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  std::vector<ColumnProperties> columns;
  std::size_t pos = 0;
  auto name = [&](std::size_t end) {
    const std::size_t stop = std::min(units.find(u'\0', pos), end);
    std::u16string n = units.substr(pos, std::min<std::size_t>(stop - pos, 64));
    pos = stop < end ? stop + 1 : end;
    return n;
  };
  while (pos < units.size() && columns.size() < 32) {
    std::size_t end = units.find(u'\n', pos);
    if (end == std::u16string::npos) end = units.size();
    ColumnProperties c;
    c.column = name(end);
    while (pos + 2 <= end && c.values.size() < 32) {
      BoolProperty p;
      p.ddl = units[pos] & 1;
      p.value = units[pos + 1] & 1;
      pos += 2;
      p.name = name(end);
      c.values.push_back(std::move(p));
    }
    columns.push_back(std::move(c));
    pos = end + 1;
  }
  return columns;
}

// Reads a name (u16 byte length + UTF-16LE) at *at, within `end`.
std::u16string readName(const std::vector<std::uint8_t>& b, std::size_t* at, std::size_t end) {
  FUZZ_CHECK(*at + 2 <= end);
  const std::size_t n = getU16(&b[*at]);
  FUZZ_CHECK(n % 2 == 0 && *at + 2 + n <= end);
  std::u16string s;
  for (std::size_t i = 0; i < n; i += 2) s.push_back(static_cast<char16_t>(getU16(&b[*at + 2 + i])));
  *at += 2 + n;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<ColumnProperties> columns = columnsFrom(data, size);
  const std::vector<std::uint8_t> b = encodeColumnProperties(columns);
  FUZZ_CHECK(b.size() >= 10 && b[0] == 'M' && b[1] == 'R' && b[2] == '2' && b[3] == 0);

  std::size_t at = 4;
  std::size_t end = at + getU32(&b[at]);
  FUZZ_CHECK(end <= b.size() && getU16(&b[at + 4]) == 0x80);
  std::vector<std::u16string> pool;
  for (std::size_t p = at + 6; p < end;) pool.push_back(readName(b, &p, end));
  at = end;

  for (const ColumnProperties& c : columns) {
    FUZZ_CHECK(at + 10 <= b.size());
    end = at + getU32(&b[at]);
    FUZZ_CHECK(end <= b.size() && getU16(&b[at + 4]) == 0x01);
    FUZZ_CHECK(getU32(&b[at + 6]) == 6 + 2 * c.column.size());
    std::size_t p = at + 10;
    FUZZ_CHECK(readName(b, &p, end) == c.column);
    for (const BoolProperty& v : c.values) {
      FUZZ_CHECK(p + 9 <= end && getU16(&b[p]) == 9 && b[p + 3] == 0x01 && getU16(&b[p + 6]) == 1);
      FUZZ_CHECK((b[p + 2] == 1) == v.ddl && (b[p + 8] == 0xFF) == v.value);
      const std::size_t index = getU16(&b[p + 4]);
      FUZZ_CHECK(index < pool.size() && pool[index] == v.name);
      p += 9;
    }
    FUZZ_CHECK(p == end);
    at = end;
  }
  FUZZ_CHECK(at == b.size());
  return 0;
}
