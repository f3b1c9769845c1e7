/*
 * Copies index pages out of the pager and answers InvalidArgument to writing, allocating and
 * releasing.
 */
#include "store/jet/read_only_index_store.h"

#include <algorithm>

namespace tivora::jet {

Status ReadOnlyIndexStore::readIndexPage(uint32_t page, uint8_t* buf) {
  PageRef ref;
  TIVORA_JET_TRY(pager_.read(page, &ref));
  // Copies the whole page, so `buf` must have room for kPageSize (4096) bytes.
  std::copy(ref->begin(), ref->end(), buf);
  return Status::ok();
}

Status ReadOnlyIndexStore::writeIndexPage(uint32_t, const uint8_t*) {
  return Status::invalidArgument("index opened read-only");
}

Status ReadOnlyIndexStore::allocateIndexPage(uint32_t&) {
  return Status::invalidArgument("index opened read-only");
}

Status ReadOnlyIndexStore::releaseIndexPage(uint32_t) {
  return Status::invalidArgument("index opened read-only");
}

}  // namespace tivora::jet
