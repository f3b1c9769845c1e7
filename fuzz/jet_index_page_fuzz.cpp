// One index page (leaf or node), padded to a page. What decodes is encoded
// again and must decode to the same entries.
#include "fuzz/fuzz_pages.h"
#include "store/jet/index_page.h"

using namespace tivora::jet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const PageBytes page = tivora::fuzz::pageFrom(data, size);
  IndexPage decoded;
  if (!decodeIndexPage(page.data(), 7, decoded).isOk()) return 0;
  for (const IndexEntry& e : decoded.entries) {
    std::int32_t v = 0;
    if (decodeLongIndexKey(e.key, v)) FUZZ_CHECK(longIndexKey(v) == e.key);
  }
  PageBytes out{};
  if (!encodeIndexPage(decoded, out.data()).isOk()) return 0;
  IndexPage again;
  FUZZ_CHECK(decodeIndexPage(out.data(), 7, again).isOk());
  FUZZ_CHECK(again.type == decoded.type && again.entries.size() == decoded.entries.size());
  FUZZ_CHECK(again.prevPage == decoded.prevPage && again.nextPage == decoded.nextPage &&
             again.tailPage == decoded.tailPage);
  for (std::size_t i = 0; i < decoded.entries.size(); ++i) {
    const IndexEntry& a = decoded.entries[i];
    const IndexEntry& b = again.entries[i];
    FUZZ_CHECK(a.key == b.key && a.page == b.page && a.row == b.row && a.child == b.child);
  }
  return 0;
}
