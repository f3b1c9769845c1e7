// Page 0 as a file stores it (masked), padded to a page: the header decoder,
// then the encoder on what it gave, which must decode to the same fields.
#include <cstring>

#include "fuzz/fuzz_pages.h"
#include "store/jet/header_page.h"

using namespace tivora::jet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PageBytes page = tivora::fuzz::pageFrom(data, size);
  applyHeaderMask(page.data());
  HeaderPage h;
  if (!decodeHeaderPage(page.data(), &h).isOk()) return 0;
  encodeHeaderPage(h, page.data());
  HeaderPage again;
  FUZZ_CHECK(decodeHeaderPage(page.data(), &again).isOk());
  FUZZ_CHECK(again.version == h.version && again.codePage == h.codePage && again.databaseKey == h.databaseKey);
  FUZZ_CHECK(again.sortOrder == h.sortOrder && again.password == h.password);
  // Bit for bit: a NaN date must survive as well.
  FUZZ_CHECK(std::memcmp(&again.creationDate, &h.creationDate, sizeof h.creationDate) == 0);
  return 0;
}
