#include "store/jet/catalog.h"

#include "store/jet/table.h"

namespace tivora::jet {

Status readCatalog(Pager& pager, std::vector<CatalogEntry>* out) {
  TableDef def;
  TIVORA_JET_TRY(readTableDef(pager, kCatalogPage, &def));
  auto find = [&](std::u16string_view name, ColumnType type, int* index) {
    for (std::size_t i = 0; i < def.columns.size(); ++i) {
      if (def.columns[i].name == name && def.columns[i].type == type) {
        *index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  };
  int id = -1, parent = -1, name = -1, type = -1, flags = -1;
  if (!find(u"Id", ColumnType::Long, &id) || !find(u"Name", ColumnType::Text, &name) ||
      !find(u"Type", ColumnType::Int16, &type)) {
    return Status::corruption(kCatalogPage, "system catalog lacks its Id, Name or Type column");
  }
  find(u"ParentId", ColumnType::Long, &parent);
  find(u"Flags", ColumnType::Long, &flags);
  Table table(pager, std::move(def));
  std::vector<CatalogEntry> entries;
  Status s = table.scan([&](const Row& row) {
    CatalogEntry e;
    auto integer = [&](int col) -> std::int64_t {
      if (col < 0) return 0;
      const auto* v = std::get_if<std::int64_t>(&row.values[col]);
      return v ? *v : 0;
    };
    e.id = static_cast<std::int32_t>(integer(id));
    e.parentId = static_cast<std::int32_t>(integer(parent));
    e.type = static_cast<std::int16_t>(integer(type));
    e.flags = static_cast<std::uint32_t>(integer(flags));
    if (const auto* n = std::get_if<std::u16string>(&row.values[name])) e.name = *n;
    entries.push_back(std::move(e));
    return true;
  });
  TIVORA_JET_TRY(s);
  *out = std::move(entries);
  return Status::ok();
}

}  // namespace tivora::jet
