// A Memo/OLE field and the pages its value lives on. Input: one byte F, F
// bytes of field (header and any inline data), then pages 1, 2, ... of a
// small file (the last padded). The value is read as a table read does,
// with a small and the default length bound.
#include "fuzz/fuzz_pages.h"
#include "store/jet/long_value.h"

using namespace tivora::jet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t fieldSize = std::min<std::size_t>(data[0], size - 1);
  const std::vector<std::uint8_t> field(data + 1, data + 1 + fieldSize);
  auto pager = tivora::fuzz::pagerOver(data + 1 + fieldSize, size - 1 - fieldSize, 4);
  std::vector<std::uint8_t> value;
  LongValueHeader h;
  if (!decodeLongValueHeader(field.data(), field.size(), 9, &h).isOk()) return 0;
  if (readLongValue(*pager, field.data(), field.size(), 9, &value).isOk()) FUZZ_CHECK(value.size() == h.length);
  if (readLongValue(*pager, field.data(), field.size(), 9, &value, 100).isOk()) FUZZ_CHECK(value.size() <= 100);
  return 0;
}
