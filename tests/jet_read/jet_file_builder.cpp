/*
 * Builds complete Jet database images in memory for tests, along with the rows a reader should get
 * back from them. Table descriptions become column layouts, then rows and long values are placed
 * on pages, and usage maps, catalog, definitions, global map and header follow. A page's number is
 * its index in one growing vector, and this is what row ids, maps and catalog entries refer to.
 * Order matters: page lists and row counts must be final before the maps and definitions that
 * record them are encoded, and the global map comes after the last page is allocated. Sample
 * tables supply ordinary, deleted, moved, short and very large rows.
 */
#include "tests/jet_read/jet_file_builder.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

#include "store/jet/byte_io.h"
#include "store/jet/catalog.h"
#include "store/jet/data_page.h"
#include "store/jet/header_page.h"
#include "store/jet/long_value.h"
#include "store/jet/table_def.h"
#include "store/jet/text_codec.h"
#include "store/jet/usage_map.h"

namespace tivora::jet::testing {

namespace {

constexpr PageNo kMapPage = 3;
constexpr std::int32_t kTablesContainer = 0x0F000001;

// Owns the page images and hands out space in them. Adding a page can reallocate pages_, so a
// reference to a page must not be held across a call that may allocate one.
class Builder {
 public:
  Builder() {
    pages_.resize(4);  // 0 header, 1 global map, 2 catalog definition, 3 usage maps
    initDataPage(pages_[kMapPage], 0);
  }

  PageNo newPage() {
    pages_.emplace_back();
    pages_.back().fill(0);
    return static_cast<PageNo>(pages_.size() - 1);
  }

  // Adds a usage-map row listing `pages` and returns where it is.
  MapRef addMap(const std::vector<PageNo>& pages) {
    // Tries the inline form first and falls back to the reference form as soon as one page number
    // does not fit. An empty list fits and gives a valid empty map.
    UsageMap m = emptyInlineMap(0);
    bool fits = true;
    for (PageNo p : pages) fits = inlineMapSet(m, p, true) && fits;
    if (!fits) {
      // Past the 512 pages an inline map covers: a reference map.
      m = UsageMap{};
      m.type = kUsageMapReference;
      m.bitmapPages.assign(17, 0);
      for (PageNo p : pages) {
        const std::size_t k = p / kPagesPerBitmapPage;
        // Entry 0 means that no bitmap page exists for that range yet, which works because page 0
        // is the file header. Bitmap pages are made only for ranges that hold a listed page. Page
        // p uses entry p / kPagesPerBitmapPage and bit p % kPagesPerBitmapPage.
        if (m.bitmapPages[k] == 0) {
          m.bitmapPages[k] = newPage();
          initBitmapPage(pages_[m.bitmapPages[k]]);
        }
        bitmapPageSet(pages_[m.bitmapPages[k]], p % kPagesPerBitmapPage, true);
      }
    }
    const auto row = encodeUsageMap(m);
    std::uint16_t slot = 0;
    dataPageAddRow(pages_[kMapPage], kMapPage, row.data(), row.size(), &slot);
    return MapRef{RowId{kMapPage, slot}};
  }

  // Stores a long value; returns the field (12-byte header + inline data).
  std::vector<std::uint8_t> longValue(const std::vector<std::uint8_t>& data, std::vector<PageNo>* lvPages) {
    if (data.size() <= kMaxInlineLongValue) return encodeInlineLongValue(data.data(), data.size());
    LongValueHeader h;
    h.length = static_cast<std::uint32_t>(data.size());
    if (data.size() <= kMaxLongValueRow) {
      h.kind = kLongValueSingle;
      h.first = addLvalRow(data, lvPages);
    } else {
      h.kind = kLongValueChain;
      // Chunks are written last to first so each row knows its successor.
      std::vector<std::pair<std::size_t, std::size_t>> chunks;
      // Cuts the data into full chunks plus a remainder: a length of two full chunks and 10 bytes
      // gives three entries, the last with size 10.
      for (std::size_t at = 0; at < data.size(); at += kMaxChainChunk) {
        chunks.emplace_back(at, std::min(kMaxChainChunk, data.size() - at));
      }
      // The zero row id goes into the row written first, which holds the last chunk, and so marks
      // the end of the chain. After the loop, next is the row with the first chunk.
      RowId next{};
      for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) {
        next = addLvalRow(encodeChainRow(next, data.data() + it->first, it->second), lvPages);
      }
      h.first = next;
    }
    std::vector<std::uint8_t> field(kLongValueHeaderSize);
    encodeLongValueHeader(h, field.data());
    return field;
  }

  RowId addLvalRow(const std::vector<std::uint8_t>& row, std::vector<PageNo>* lvPages) {
    // One page is filled before the next is started, whatever column or table the value belongs
    // to. Zero means none has been started, and a page enters lvPages once, when it is opened.
    if (lvalPage_ == 0 || !dataPageHasRoom(pages_[lvalPage_], row.size())) {
      lvalPage_ = newPage();
      initLongValuePage(pages_[lvalPage_]);
      lvPages->push_back(lvalPage_);
    }
    std::uint16_t slot = 0;
    dataPageAddRow(pages_[lvalPage_], lvalPage_, row.data(), row.size(), &slot);
    return RowId{lvalPage_, slot};
  }

  RowId addDataRow(PageNo tdef, const std::vector<std::uint8_t>& row, std::vector<PageNo>* dataPages,
                   bool freshPage = false) {
    // A table without a data page gets 0 here from the map's default. The reference stays valid
    // while newPage grows pages_, because it points into the map and not into the vector.
    PageNo& current = dataPage_[tdef];
    if (freshPage || current == 0 || !dataPageHasRoom(pages_[current], row.size())) {
      current = newPage();
      initDataPage(pages_[current], tdef);
      dataPages->push_back(current);
    }
    std::uint16_t slot = 0;
    dataPageAddRow(pages_[current], current, row.data(), row.size(), &slot);
    return RowId{current, slot};
  }

  std::vector<PageBytes> pages_;
  PageNo lvalPage_ = 0;
  std::map<PageNo, PageNo> dataPage_;
};

// Lays out columns in declaration order with two separate counters, one for fixed offsets and one
// for variable indexes. Long, Text, Int16 gives fixed offsets 0 and 4, and variable index 0 for
// the Text. Map references and the row count are left for the caller to fill in.
TableDef makeDef(const BuiltTable& t, PageNo page) {
  TableDef def;
  def.firstPage = page;
  def.tableType = kTableTypeUser;
  def.unknown24[0] = 0x01;
  std::uint16_t fixedOffset = 0, varIndex = 0;
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    const BuiltColumn& b = t.columns[i];
    ColumnDef c;
    c.type = b.type;
    c.name = b.name;
    c.number = c.number2 = static_cast<std::uint16_t>(i);
    const std::size_t size = fixedSizeOf(b.type);
    // Bool is treated as fixed even with a size of 0. It then takes no room in the fixed area, so
    // the next fixed column shares its offset, and its declared length becomes 1.
    const bool fixed = size > 0 || b.type == ColumnType::Bool;
    c.flags = static_cast<std::uint8_t>(kColumnNullable | (fixed ? kColumnFixed : 0));
    if (fixed) {
      c.fixedOffset = fixedOffset;
      fixedOffset = static_cast<std::uint16_t>(fixedOffset + size);
      c.length = static_cast<std::uint16_t>(size ? size : 1);
    } else {
      c.varIndex = varIndex++;
      // 510 bytes hold 255 UTF-16 units of two bytes each. Memo and Ole declare 0 because their
      // size is not bounded by the column.
      c.length = b.type == ColumnType::Text || b.type == ColumnType::Binary ? 510 : 0;
    }
    if (b.type == ColumnType::Text || b.type == ColumnType::Memo) {
      c.setSortOrder(SortOrder{1033, 0, 0});
      if (b.compressed) c.extFlags = kColumnExtCompressed;
    }
    if (b.type == ColumnType::Numeric) {
      c.misc[0] = b.precision;
      c.misc[1] = b.scale;
    }
    // The match is exact and limited to the first column, so the catalog's own "Id" column does
    // not become an automatic number.
    if (b.type == ColumnType::Long && i == 0 && b.name == u"ID") c.flags |= kColumnAutoLong;
    def.columns.push_back(c);
  }
  def.maxColumns = static_cast<std::uint16_t>(t.columns.size());
  def.varColumns = varIndex;
  return def;
}

FieldBytes encodeField(Builder& b, const ColumnDef& c, const Value& v, std::vector<PageNo>* lvPages) {
  FieldBytes f;
  // A Bool carries its value in the present flag and has no bytes. This comes before the null
  // test, so a Bool must always hold true or false: std::get throws on a null.
  if (c.type == ColumnType::Bool) {
    f.present = std::get<bool>(v);
    return f;
  }
  if (isNull(v)) return f;
  f.present = true;
  switch (c.type) {
    case ColumnType::Text: f.bytes = encodeText(std::get<std::u16string>(v), c.isCompressed()); break;
    case ColumnType::Binary: f.bytes = std::get<Bytes>(v); break;
    // The text is encoded first, so the encoded byte count, not the number of characters, decides
    // which long value form is used.
    case ColumnType::Memo: f.bytes = b.longValue(encodeText(std::get<std::u16string>(v), c.isCompressed()), lvPages); break;
    case ColumnType::Ole: f.bytes = b.longValue(std::get<Bytes>(v), lvPages); break;
    default:
      f.bytes.resize(fixedSizeOf(c.type));
      encodeFixedValue(c.type, v, f.bytes.data());
  }
  return f;
}

// Fields are filled by position, so the indexes must follow the column order in catalogDef. Index
// 7, LvProp, is never set and keeps its default state.
std::vector<std::uint8_t> catalogRow(const TableDef& def, std::int32_t id, std::int32_t parent,
                                     const std::u16string& name, std::int16_t type, std::uint32_t flags) {
  std::vector<FieldBytes> f(def.columns.size());
  auto fixed = [](ColumnType t, const Value& v) {
    FieldBytes x;
    x.present = true;
    x.bytes.resize(fixedSizeOf(t));
    encodeFixedValue(t, v, x.bytes.data());
    return x;
  };
  f[0] = fixed(ColumnType::Long, std::int64_t{id});
  f[1] = fixed(ColumnType::Long, std::int64_t{parent});
  f[2] = FieldBytes{true, encodeText(name, false)};
  f[3] = fixed(ColumnType::Int16, std::int64_t{type});
  f[4] = fixed(ColumnType::DateTime, DateTime{45000.5});
  f[5] = fixed(ColumnType::DateTime, DateTime{45000.5});
  // The column is a signed 32-bit Long, so the flag bits are reinterpreted before widening:
  // 0x80000002 is passed on as -2147483646.
  f[6] = fixed(ColumnType::Long, static_cast<std::int64_t>(static_cast<std::int32_t>(flags)));
  std::vector<std::uint8_t> row;
  encodeRow(def, f, &row);
  return row;
}

TableDef catalogDef() {
  BuiltTable t;
  t.columns = {{u"Id", ColumnType::Long},          {u"ParentId", ColumnType::Long},
               {u"Name", ColumnType::Text, false}, {u"Type", ColumnType::Int16},
               {u"DateCreate", ColumnType::DateTime}, {u"DateUpdate", ColumnType::DateTime},
               {u"Flags", ColumnType::Long},          {u"LvProp", ColumnType::Ole}};
  TableDef def = makeDef(t, kCatalogPage);
  def.tableType = kTableTypeSystem;
  return def;
}

}  // namespace

// Returns the whole file image, with the pages in number order. Each table's definition page is
// reserved at the start but written near the end, once its row count and usage maps are known.
std::vector<std::uint8_t> buildDatabase(const std::vector<BuiltTable>& tables) {
  Builder b;
  // Table definitions first, so their page numbers are known.
  std::vector<TableDef> defs;
  for (const BuiltTable& t : tables) defs.push_back(makeDef(t, b.newPage()));

  std::vector<std::vector<PageNo>> dataPages(tables.size());
  for (std::size_t ti = 0; ti < tables.size(); ++ti) {
    const BuiltTable& t = tables[ti];
    TableDef& def = defs[ti];
    std::vector<std::vector<PageNo>> lvPages(def.columns.size());
    // A moved row whose header slot is already on a page but whose content has not been placed
    // yet.
    struct Pending {
      RowId header;
      std::vector<std::uint8_t> row;
    };
    std::vector<Pending> relocated;
    std::uint32_t live = 0;
    for (const BuiltRow& r : t.rows) {
      // A short row is encoded against a copy of the definition cut to its first n columns, as if
      // the later ones had been added to the table afterwards. The real definition stays whole.
      std::size_t n = r.layout == RowLayout::Short ? r.shortColumns : def.columns.size();
      TableDef rowDef = def;
      rowDef.columns.resize(n);
      rowDef.maxColumns = static_cast<std::uint16_t>(n);
      std::vector<FieldBytes> fields;
      for (std::size_t c = 0; c < n; ++c) fields.push_back(encodeField(b, def.columns[c], r.values[c], &lvPages[c]));
      std::vector<std::uint8_t> row;
      encodeRow(rowDef, fields, &row);
      if (r.layout == RowLayout::Relocated) {
        // The header slot keeps a pointer and the start of the old bytes.
        std::vector<std::uint8_t> header(std::max<std::size_t>(row.size() / 2, 8), 0xEE);
        relocated.push_back({b.addDataRow(def.firstPage, header, &dataPages[ti]), row});
        // The header slot stands for the row in the count, and its target is not counted again
        // below.
        ++live;
        continue;
      }
      RowId at = b.addDataRow(def.firstPage, row, &dataPages[ti]);
      if (r.layout == RowLayout::Deleted) {
        // The row is added first and then deleted, so it has taken up a slot among the live rows
        // but is left out of the count.
        dataPageDeleteRow(b.pages_[at.page], at.page, at.row);
      } else {
        ++live;
      }
    }
    bool fresh = true;
    for (Pending& p : relocated) {
      // The first moved row forces a new page, so no target can share a page with a header slot.
      // Later ones continue on that page while there is room.
      RowId target = b.addDataRow(def.firstPage, p.row, &dataPages[ti], fresh);
      fresh = false;
      PageBytes& tp = b.pages_[target.page];
      const std::size_t word = data_offset::kRowTable + 2u * target.row;
      // The target is marked deleted so that a scan of its page does not return the row a second
      // time; it is meant to be reached through the header slot. The flag is OR-ed in to keep the
      // other bits of the slot word.
      putU16(&tp[word], static_cast<std::uint16_t>(getU16(&tp[word]) | kRowDeleted));
      PageBytes& hp = b.pages_[p.header.page];
      RowSlot slot;
      dataPageSlot(hp, p.header.page, p.header.row, &slot);
      putU32(&hp[slot.start], pointerFromRowId(target));
      const std::size_t hw = data_offset::kRowTable + 2u * p.header.row;
      putU16(&hp[hw], static_cast<std::uint16_t>(getU16(&hp[hw]) | kRowOverflow));
    }
    def.rowCount = live;
    for (std::size_t c = 0; c < def.columns.size(); ++c) {
      // These maps can be written only after all rows of the table, because any row may have
      // opened another long value page for the column.
      if (!isLongValueType(def.columns[c].type)) continue;
      def.columns[c].hasLongValueMaps = true;
      def.columns[c].longValueOwned = b.addMap(lvPages[c]);
      def.columns[c].longValueFree = b.addMap({});
    }
  }
  for (std::size_t ti = 0; ti < tables.size(); ++ti) {
    defs[ti].ownedPages = b.addMap(dataPages[ti]);
    defs[ti].freePages = b.addMap({});
  }

  // The catalog.
  TableDef cat = catalogDef();
  std::vector<PageNo> catPages;
  // The catalog's rows go through the same path as table rows. Page 2 holds only its definition,
  // so the first call opens a separate data page.
  auto addCat = [&](std::int32_t id, std::int32_t parent, const std::u16string& name, std::int16_t type,
                    std::uint32_t flags) { b.addDataRow(kCatalogPage, catalogRow(cat, id, parent, name, type, flags), &catPages); };
  addCat(kTablesContainer, 0x0F000000, u"Tables", 3, 0x80000000u);
  addCat(static_cast<std::int32_t>(kCatalogPage), kTablesContainer, u"MSysObjects", kObjectTypeTable, 0x80000002u);
  for (std::size_t ti = 0; ti < tables.size(); ++ti) {
    // The object id is the number of the table's definition page, which is what links a name in
    // the catalog to its definition.
    addCat(static_cast<std::int32_t>(defs[ti].firstPage), kTablesContainer, tables[ti].name, kObjectTypeTable, 0);
  }
  // The 2 stands for the container row and the catalog's own row, so three tables give 5.
  cat.rowCount = static_cast<std::uint32_t>(2 + tables.size());
  cat.ownedPages = b.addMap(catPages);
  cat.freePages = b.addMap({});

  auto putDef = [&](const TableDef& def) {
    const auto logical = encodeTableDef(def);
    // One page is reserved for each definition, so the encoded form has to fit in a single page.
    const auto pages = splitTableDef(logical, {def.firstPage});
    b.pages_[def.firstPage] = pages[0];
  };
  putDef(cat);
  for (const TableDef& def : defs) putDef(def);

  // Global map on page 1: every page in use (bit 0), the rest of the window free.
  initDataPage(b.pages_[1], 1);
  UsageMap global = emptyInlineMap(0);
  // Here a set bit means free, the reverse of the owned-page maps. All bits start set and those of
  // existing pages are cleared: with 20 pages, bits 0 to 19 become 0 and the rest stay 1. A page
  // allocated after this would wrongly be listed as free.
  std::fill(global.bitmap.begin(), global.bitmap.end(), 0xFF);
  for (PageNo p = 0; p < b.pages_.size(); ++p) inlineMapSet(global, p, false);
  std::uint16_t slot = 0;
  auto g = encodeUsageMap(global);
  dataPageAddRow(b.pages_[1], 1, g.data(), g.size(), &slot);
  auto spare = encodeUsageMap(emptyInlineMap(0));
  dataPageAddRow(b.pages_[1], 1, spare.data(), spare.size(), &slot);

  HeaderPage h;
  h.creationDate = 45000.25;
  initHeaderPage(h, b.pages_[0].data());

  std::vector<std::uint8_t> file;
  file.reserve(b.pages_.size() * kPageSize);
  for (std::size_t p = 0; p < b.pages_.size(); ++p) {
    // Works on a copy so that masking the header changes only the output. Page 0 is the only one
    // masked.
    PageBytes page = b.pages_[p];
    if (p == 0) applyHeaderMask(page.data());
    file.insert(file.end(), page.begin(), page.end());
  }
  return file;
}

// Gives live rows in the order they were added. A relocated row keeps its place because its header
// slot does. Columns cut from a short row become null, or false for Bool, which has no null.
std::vector<std::vector<Value>> expectedRows(const BuiltTable& table) {
  std::vector<std::vector<Value>> plain, moved;
  for (const BuiltRow& r : table.rows) {
    if (r.layout == RowLayout::Deleted) continue;
    std::vector<Value> v = r.values;
    if (r.layout == RowLayout::Short) {
      for (std::size_t c = r.shortColumns; c < v.size(); ++c) {
        v[c] = table.columns[c].type == ColumnType::Bool ? Value{false} : Value{};
      }
    }
    plain.push_back(std::move(v));
  }
  return plain;
}

std::u16string utf16Number(std::size_t n);

// The content depends only on the row index, so the same count gives the same table each time.
BuiltTable sourceTable(std::size_t count) {
  BuiltTable t;
  t.name = u"电视直播源";
  t.columns = {{u"ID", ColumnType::Long},
               {u"节目名称", ColumnType::Memo},
               {u"直播地址", ColumnType::Memo},
               {u"添加时间", ColumnType::Text},
               {u"检测信息", ColumnType::Text}};
  static const char16_t* names[] = {u"CCTV-1 综合", u"湖南卫视", u"浙江卫视 HD", u"BBC One", u"凤凰中文台"};
  for (std::size_t i = 0; i < count; ++i) {
    BuiltRow r;
    std::u16string name = names[i % 5] + std::u16string(u" ") + utf16Number(i);
    // 7919 shares no factor with 100000, so the channel numbers look scattered but do not repeat
    // within 100000 rows. Row 13 gives 102947 % 100000 = 2947.
    std::u16string url = u"http://live.example.com/channel/" + utf16Number(i * 7919 % 100000) + u"/index.m3u8";
    // Rows 9, 19, 29 and so on get a name of at least 2500 characters and a URL of over 4200, to
    // mix large memo values in with small ones.
    if (i % 10 == 9) {
      std::u16string big;
      while (big.size() < 2500) big += u"长说明文字 with ascii ";
      name += big;
      url += u"?token=" + std::u16string(4200, u'a');
    }
    r.values = {std::int64_t(i + 1), name, url, std::u16string(u"2026-12-15 13:00:") + utf16Number(i % 60),
                i % 3 == 0 ? Value{} : Value{std::u16string(i % 3 == 1 ? u"有效 1280x720" : u"失效")}};
    t.rows.push_back(std::move(r));
  }
  return t;
}

std::u16string utf16Number(std::size_t n) {
  std::string s = std::to_string(n);
  // Decimal digits are ASCII, so widening each char gives the right UTF-16 unit.
  return std::u16string(s.begin(), s.end());
}

// One column of each kind, with rows for typical values, nulls, extremes and each row layout. Big,
// at index 3, differs between the copies of the full row, so a test can tell which one it has
// read.
BuiltTable allTypesTable() {
  BuiltTable t;
  t.name = u"AllTypes";
  t.columns = {{u"Flag", ColumnType::Bool},         {u"Tiny", ColumnType::Byte},
               {u"Small", ColumnType::Int16},       {u"Big", ColumnType::Long},
               {u"Price", ColumnType::Money},       {u"Ratio", ColumnType::Float},
               {u"Precise", ColumnType::Double},    {u"When", ColumnType::DateTime},
               {u"Blob", ColumnType::Binary},       {u"Label", ColumnType::Text},
               {u"Plain", ColumnType::Text, false}, {u"Picture", ColumnType::Ole},
               {u"Notes", ColumnType::Memo},        {u"Key", ColumnType::Guid},
               {u"Amount", ColumnType::Numeric, true, 18, 4}};
  auto bytes = [](std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    // The cast wraps at 256: seed 1 gives 1, 32, 63 and, at index 9, 280 - 256 = 24. Since 31 is
    // odd, the pattern repeats only after 256 bytes, so misplaced chunks are likely to show.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 31);
    return b;
  };
  Guid g;
  for (int i = 0; i < 16; ++i) g.bytes[i] = static_cast<std::uint8_t>(0x10 + i * 7);
  Decimal dec;
  dec.scale = 4;
  dec.words = {123456789, 0, 0, 0};  // 12345.6789
  Decimal neg = dec;
  neg.negative = true;
  neg.words = {5, 0, 0, 0};  // -0.0005
  std::u16string longMemo;
  while (longMemo.size() < 9000) longMemo += u"Chained memo text 链式备注 ";
  std::u16string midMemo(1500, u'm');
  BuiltRow full;
  full.values = {true, std::int64_t(255), std::int64_t(-32768), std::int64_t(2147483647), Money{123456700},
                 0.1f, 3.141592653589793, DateTime{45641.5423611111}, bytes(20, 1), std::u16string(u"ümlaut"),
                 std::u16string(u"plain text"), bytes(200, 7), std::u16string(u"short memo"), g, dec};
  BuiltRow nulls;
  // The first value is false and not null, because encodeField reads a Bool without testing for
  // null.
  nulls.values = {false, Value{}, Value{}, Value{}, Value{}, Value{}, Value{}, Value{},
                  Value{}, Value{}, Value{}, Value{}, Value{}, Value{}, Value{}};
  BuiltRow big;
  // The lowest 32-bit value is written as a subtraction because 2147483648 does not fit in an int.
  // The empty Bytes and empty string in this row are present with no bytes, which is different
  // from null.
  big.values = {true, std::int64_t(0), std::int64_t(32767), std::int64_t(-2147483647 - 1), Money{-50000},
                -2.5e10f, -1e-300, DateTime{-1.0}, Bytes{}, std::u16string(u""), std::u16string(u"电视直播源"),
                bytes(9000, 3), longMemo, Guid{}, neg};
  BuiltRow mid;
  mid.values = {false, std::int64_t(1), std::int64_t(-1), std::int64_t(0), Money{0}, 0.0f, 0.0,
                DateTime{2958465.999988426}, bytes(510, 9), std::u16string(255, u'x'), std::u16string(u"一二三"),
                bytes(64, 5), midMemo, g, Decimal{false, 4, {}}};
  BuiltRow moved = full;
  moved.values[3] = std::int64_t(77);
  moved.values[12] = std::u16string(u"this row was moved by an update");
  moved.layout = RowLayout::Relocated;
  BuiltRow gone = full;
  gone.values[3] = std::int64_t(666);
  gone.layout = RowLayout::Deleted;
  BuiltRow shortRow = full;
  shortRow.values[3] = std::int64_t(5);
  shortRow.layout = RowLayout::Short;
  // Keeps Flag to Label, indexes 0 to 9. The five columns from Plain to Amount are missing from
  // the stored row and are expected back as null.
  shortRow.shortColumns = 10;
  // The deleted and moved rows stand between live ones, so a reader has to carry on correctly
  // after each. Six of the seven rows are expected back.
  t.rows = {full, nulls, gone, moved, big, mid, shortRow};
  return t;
}

// Replaces an existing file of that name. If the open fails, the stream stays in its failed state,
// the write does nothing and the result is false.
bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace tivora::jet::testing
