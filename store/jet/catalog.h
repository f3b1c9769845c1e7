// The system catalog: table MSysObjects, whose definition is on page 2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/jet/pager.h"
#include "store/jet/status.h"

namespace tivora::jet {

constexpr PageNo kCatalogPage = 2;
constexpr std::int16_t kObjectTypeTable = 1;
constexpr std::uint32_t kSystemObjectFlags = 0x80000002;

struct CatalogEntry {
  std::int32_t id = 0;
  std::int32_t parentId = 0;
  std::u16string name;
  std::int16_t type = 0;
  std::uint32_t flags = 0;

  // Tables: the low 24 bits of the id are the TDEF page.
  PageNo tdefPage() const { return static_cast<PageNo>(id) & 0x00FFFFFFu; }
  bool isUserTable() const { return type == kObjectTypeTable && (flags & kSystemObjectFlags) == 0; }
};

// Reads every row of MSysObjects.
Status readCatalog(Pager& pager, std::vector<CatalogEntry>* out);

}  // namespace tivora::jet
