// A data page and the table it belongs to. Input: a uint16 length L, L bytes
// of a logical table definition, then the data page (padded), which becomes
// page 1 of a small file; its rows are read through their slots (overflow
// pointers and long values may point within the page) and decoded against
// the definition, or against the program's own table when the definition
// does not decode. Then the page is edited as the writer edits pages of
// files it opened: each live row replaced, one deleted, one added; the rows
// left alone must keep their bytes.
#include <algorithm>
#include <string>

#include "common/gbk.h"
#include "fuzz/fuzz_pages.h"
#include "store/jet/data_page.h"
#include "store/jet/row_locate.h"
#include "store/jet/table.h"
#include "store/jet/text_codec.h"

using namespace tivora::jet;

namespace {

// 电视直播源 as the program creates it.
TableDef sourceTable() {
  TableDef def;
  def.firstPage = 1;
  auto column = [&](ColumnType type, const char16_t* name, std::uint16_t number, std::uint16_t varIndex,
                    std::uint8_t flags, std::uint16_t fixedOffset, std::uint16_t length) {
    ColumnDef c;
    c.type = type;
    c.name = name;
    c.number = number;
    c.varIndex = varIndex;
    c.flags = flags;
    c.fixedOffset = fixedOffset;
    c.length = length;
    c.extFlags = type == ColumnType::Long ? 0 : kColumnExtCompressed;
    def.columns.push_back(c);
  };
  column(ColumnType::Long, u"ID", 0, 0, kColumnFixed | kColumnAutoLong, 0, 4);
  column(ColumnType::Memo, u"节目名称", 1, 0, kColumnNullable, 0, 0);
  column(ColumnType::Memo, u"直播地址", 2, 1, kColumnNullable, 0, 0);
  column(ColumnType::Text, u"添加时间", 3, 2, kColumnNullable, 0, 510);
  column(ColumnType::Text, u"检测信息", 4, 3, kColumnNullable, 0, 510);
  def.maxColumns = 5;
  def.varColumns = 4;
  return def;
}

// The first rows only: a page holds up to 255, but more rows of the same
// kind add time per input and little else.
constexpr std::uint16_t kRowsRead = 24;
constexpr std::uint16_t kRowsEdited = 3;

void readEverything(Table& table, std::uint16_t count) {
  std::string gbk;
  for (std::uint16_t r = 0; r < count && r < kRowsRead; ++r) {
    Row row;
    if (table.readRow(RowId{1, r}, &row).isOk()) {
      for (std::size_t i = 0; i < row.values.size(); ++i)
        (void)formatValue(table.def().columns[i].type, row.values[i]);
    }
    LocatedRow located;
    if (!locateRow(table.pager(), 1, RowId{1, r}, &located).isOk() || !located.live) continue;
    std::vector<Value> values;
    const ReadOptions stored{TextForm::Stored, nullptr};
    if (!table.decodeValues(located.page->data() + located.slot.start, located.slot.size(), located.pageNo, &values,
                            stored)
             .isOk())
      continue;
    for (const Value& v : values) {
      const auto* b = std::get_if<Bytes>(&v);
      if (!b) continue;
      gbk.clear();
      visitTextRuns(
          b->data(), b->size(), [&](const std::uint8_t* p, std::size_t n) { tivora::appendGbkFromLatin1(p, n, gbk); },
          [&](const std::uint8_t* p, std::size_t n) { tivora::appendGbkFromUtf16Le(p, n, gbk); });
    }
  }
}

// Where each live slot's bytes are on the page (nothing for the others).
struct Live {
  bool live = false;
  std::uint16_t start = 0, end = 0;
};

std::vector<Live> liveRows(const PageBytes& page, std::uint16_t count) {
  std::vector<Live> rows(count);
  for (std::uint16_t r = 0; r < count; ++r) {
    RowSlot s;
    if (dataPageSlot(page, 1, r, &s).isOk() && !s.deleted) rows[r] = {true, s.start, s.end};
  }
  return rows;
}

void checkOthersKept(const PageBytes& page, const PageBytes& original, const std::vector<Live>& before,
                     std::uint16_t changed) {
  for (std::uint16_t r = 0; r < before.size(); ++r) {
    if (r == changed || !before[r].live) continue;
    RowSlot s;
    FUZZ_CHECK(dataPageSlot(page, 1, r, &s).isOk());
    FUZZ_CHECK(std::equal(page.begin() + s.start, page.begin() + s.end, original.begin() + before[r].start,
                          original.begin() + before[r].end));
  }
}

// True when no two live rows share a byte: only then can an edit keep every
// other row as it was.
bool rowsApart(std::vector<Live> rows) {
  std::sort(rows.begin(), rows.end(), [](const Live& a, const Live& b) { return a.start < b.start; });
  const Live* last = nullptr;
  for (const Live& r : rows) {
    if (!r.live) continue;
    if (last && r.start < last->end) return false;
    last = &r;
  }
  return true;
}

void editPage(const PageBytes& original, std::uint16_t count) {
  // Rows past the first 64 are not compared (time per input again).
  const auto before = liveRows(original, std::min<std::uint16_t>(count, 64));
  const bool apart = rowsApart(before);
  static const std::uint8_t kRow[40] = {5, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  for (std::uint16_t r = 0; r < count && r < kRowsEdited; ++r) {
    // Any slot may be asked for; the checks hold for the live ones the
    // writer edits (it locates a row before it changes it).
    const bool checked = apart && before[r].live;
    for (std::size_t size : {std::size_t(0), sizeof kRow}) {
      PageBytes page = original;
      if (!dataPageReplaceRow(page, 1, r, kRow, size).isOk() || !checked) continue;
      RowSlot s;
      FUZZ_CHECK(dataPageSlot(page, 1, r, &s).isOk() && s.size() == size);
      FUZZ_CHECK(std::equal(page.begin() + s.start, page.begin() + s.end, kRow));
      checkOthersKept(page, original, before, r);
    }
    PageBytes page = original;
    if (dataPageDeleteRow(page, 1, r).isOk() && checked) checkOthersKept(page, original, before, r);
  }
  PageBytes page = original;
  std::uint16_t added = 0;
  if (dataPageHasRoom(page, sizeof kRow) && dataPageAddRow(page, 1, kRow, sizeof kRow, &added).isOk()) {
    RowSlot s;
    FUZZ_CHECK(dataPageSlot(page, 1, added, &s).isOk() && s.size() == sizeof kRow);
    if (apart) checkOthersKept(page, original, before, added);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t length = std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
  std::vector<std::uint8_t> logical(data + 2, data + 2 + length);
  TableDef def;
  if (!decodeTableDef(logical, 1, &def).isOk()) def = sourceTable();
  def.firstPage = 1;
  data += 2 + length;
  size -= 2 + length;

  auto pager = tivora::fuzz::pagerOver(data, size, 1);
  PageRef page;
  if (!pager->read(1, &page).isOk()) return 0;
  std::uint16_t count = 0;
  if (!dataPageRowCount(*page, 1, &count).isOk()) return 0;
  Table table(*pager, def);
  readEverything(table, count);
  editPage(*page, count);
  return 0;
}
