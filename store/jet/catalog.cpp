/*
 * Builds the list of catalog entries by treating the catalog as an ordinary table. Its definition
 * is read first and the wanted columns are looked up by name and type; then a cursor supplies row
 * ids, and each row is located, split into field references and decoded column by column. Entries
 * gather in a local vector, so the caller's list changes only when the whole walk succeeds.
 */
#include "store/jet/catalog.h"

#include "store/jet/row_locate.h"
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
  // These two lookups may fail without harm: the index stays -1 and integer() below then yields 0.
  find(u"ParentId", ColumnType::Long, &parent);
  find(u"Flags", ColumnType::Long, &flags);
  Table table(pager, std::move(def));
  // Only the columns needed here are decoded, so a damaged property blob
  // in the catalog does not hide the list of tables.
  std::vector<CatalogEntry> entries;
  Cursor cursor = table.cursor();
  Status s;
  while (true) {
    RowId rowId;
    bool found = false;
    s = cursor.nextId(&rowId, &found);
    // The end of the table and an error both leave the loop here; s tells them apart afterwards.
    if (!s.isOk() || !found) break;
    LocatedRow located;
    s = locateRow(pager, kCatalogPage, rowId, &located);
    if (!s.isOk()) break;
    if (!located.live) continue;
    std::vector<FieldRef> fields;
    s = decodeRow(table.def(), located.page->data() + located.slot.start, located.slot.size(), located.pageNo, &fields);
    if (!s.isOk()) break;
    auto value = [&](int col, Value* v) { return table.decodeField(static_cast<std::size_t>(col), fields[col], located.pageNo, v); };
    auto integer = [&](int col, std::int64_t* out) -> Status {
      *out = 0;
      if (col < 0) return Status::ok();
      Value v;
      TIVORA_JET_TRY(value(col, &v));
      // A NULL field holds no integer, so the 0 set above stands.
      if (const auto* i = std::get_if<std::int64_t>(&v)) *out = *i;
      return Status::ok();
    };
    CatalogEntry e;
    std::int64_t i = 0;
    if (!(s = integer(id, &i)).isOk()) break;
    e.id = static_cast<std::int32_t>(i);
    if (!(s = integer(parent, &i)).isOk()) break;
    e.parentId = static_cast<std::int32_t>(i);
    if (!(s = integer(type, &i)).isOk()) break;
    e.type = static_cast<std::int16_t>(i);
    if (!(s = integer(flags, &i)).isOk()) break;
    // The column is a signed Long, so flags with the top bit set arrive negative; the cast
    // restores the bits, turning -2147483646 into 0x80000002.
    e.flags = static_cast<std::uint32_t>(i);
    Value n;
    if (!(s = value(name, &n)).isOk()) break;
    if (const auto* text = std::get_if<std::u16string>(&n)) e.name = *text;
    entries.push_back(std::move(e));
  }
  TIVORA_JET_TRY(s);
  *out = std::move(entries);
  return Status::ok();
}

}  // namespace tivora::jet
