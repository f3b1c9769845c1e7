// Index pages read straight from the pager, for walks that must not change
// the file (the integrity check, tests). Every write is refused.
#pragma once

#include "store/jet/index_tree.h"
#include "store/jet/pager.h"

namespace tivora::jet {

// Not thread-safe; borrows `pager`, which must outlive it.
class ReadOnlyIndexStore final : public IndexPageStore {
 public:
  explicit ReadOnlyIndexStore(Pager& pager) : pager_(pager) {}
  Status readIndexPage(uint32_t page, uint8_t* buf) override;
  Status writeIndexPage(uint32_t page, const uint8_t* buf) override;
  Status allocateIndexPage(uint32_t& page) override;
  Status releaseIndexPage(uint32_t page) override;

 private:
  Pager& pager_;
};

}  // namespace tivora::jet
