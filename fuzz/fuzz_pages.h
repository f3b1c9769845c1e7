// Helpers shared by the Jet layer targets: an input cut into pages, and a
// small in-memory file around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "store/jet/file.h"
#include "store/jet/pager.h"

namespace tivora::fuzz {

// Stops the run on a broken promise, so that libFuzzer keeps the input.
#define FUZZ_CHECK(cond)    \
  do {                      \
    if (!(cond)) abort();   \
  } while (0)

// `size` bytes of `data` as one page; a short input is padded with zeros.
inline jet::PageBytes pageFrom(const std::uint8_t* data, std::size_t size) {
  jet::PageBytes page{};
  if (size) std::memcpy(page.data(), data, size < page.size() ? size : page.size());
  return page;
}

// A pager over a file whose page 0 is blank and whose pages 1..n are the
// input cut into pages (the last padded with zeros), n at most `maxPages`.
// Page 0 stays blank so that the header mask never touches input bytes.
inline std::unique_ptr<jet::Pager> pagerOver(const std::uint8_t* data, std::size_t size, std::size_t maxPages) {
  std::size_t pages = (size + jet::kPageSize - 1) / jet::kPageSize;
  if (pages > maxPages) pages = maxPages;
  if (size > pages * jet::kPageSize) size = pages * jet::kPageSize;
  std::vector<std::uint8_t> bytes((pages + 1) * jet::kPageSize, 0);
  if (size) std::memcpy(bytes.data() + jet::kPageSize, data, size);
  auto pager = std::make_unique<jet::Pager>(std::make_unique<jet::MemoryFile>(std::move(bytes), false), 64);
  FUZZ_CHECK(pager->open().isOk());
  return pager;
}

}  // namespace tivora::fuzz
