/*
 * Builds a complete 20-page database image in memory and writes it to a file in one piece. Pages
 * refer to each other by fixed numbers, so the definitions can be made first, while their
 * usage-map rows are collected on the side. Rows then go onto the data pages, and the slots they
 * receive feed the index entries. Definitions and map pages are encoded after that, because row
 * counts and map rows still change until then; the header is masked at the very end.
 */
#include "store/jet/store_template.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <memory>

#include "store/jet/byte_io.h"
#include "store/jet/column_value.h"
#include "store/jet/data_page.h"
#include "store/jet/file.h"
#include "store/jet/header_page.h"
#include "store/jet/index_page.h"
#include "store/jet/long_value.h"
#include "store/jet/property_blob.h"
#include "store/jet/table_def.h"
#include "store/jet/text_codec.h"
#include "store/jet/usage_map.h"

namespace tivora::jet {

namespace {

// The page numbers below are also indexes into the vector of pages, so this count must stay above
// the highest of them, 19. The global map marks pages 0 to kPageCount - 1 as used and follows a
// change here by itself.
constexpr PageNo kPageCount = 20;
constexpr PageNo kCatalogTdef = 2, kAcesTdef = 3, kQueriesTdef = 4, kRelationshipsTdef = 5;
constexpr PageNo kSystemMaps = 6;
constexpr PageNo kParentIdNameRoot = 7, kIdRoot = 8, kAcesRoot = 9, kQueriesRoot = 10;
constexpr PageNo kRelationshipRoots[3] = {11, 12, 13};
constexpr PageNo kCatalogData = 14, kAcesData = 15;
constexpr PageNo kUserTdef = kTemplateUserTdefPage, kUserMaps = 17, kUserPkRoot = 18, kPropertyLval = 19;

// Serves only as the parent of the three containers; no catalog row has it as its own id.
constexpr std::int32_t kContainersParent = 0x0F000000;
constexpr std::int32_t kTablesId = 0x0F000001, kDatabasesId = 0x0F000002, kRelationshipsId = 0x0F000003;
constexpr std::int32_t kMsysDbId = 0x10000000;
constexpr std::uint32_t kJetSystemObject = 0x80000000u;

// Used for the system tables and the ID column; the text columns of the source table take
// kChinesePrc.
constexpr SortOrder kGeneral{1033, 0, 0};

constexpr std::uint8_t kUniqueIndex = kIndexAlwaysSet | kIndexUnique;
constexpr std::uint8_t kRequiredIndex = kIndexAlwaysSet | kIndexRequired;
constexpr std::uint8_t kNullsSkippedIndex = kIndexAlwaysSet | kIndexIgnoreNulls;
constexpr SortOrder kChinesePrc{2052, 0, 0};

// Security ids of the built-in accounts. Jet's files use 2-byte ids with
// these relations between them; the values themselves are our own.
using Sid = std::vector<std::uint8_t>;
const Sid kSidA = {0x3C, 0x71};
const Sid kSidB = {0x3D, 0x71};  // A, first byte ^ 0x01
const Sid kSidC = {0x3D, 0x74};  // B, second byte ^ 0x05
const Sid kSidD = {0x3D, 0x73};  // B, second byte ^ 0x02; owner of every object

// One column as makeTable takes it. A column's place in the list becomes its number, and the index
// specs and row builders refer to it by that number.
struct ColumnSpec {
  const char16_t* name;
  ColumnType type;
  // Read for variable columns only. Fixed ones take their size from fixedSizeOf, which is why
  // their specs give 0 here.
  std::uint16_t length;  // Text/Binary bytes
  std::uint8_t flags;
  std::uint8_t extFlags;
  SortOrder order;
};

// One index as makeTable takes it: `columns` holds column numbers in key order, and `root` is the
// page that putIndexRoot fills later.
struct IndexSpec {
  const char16_t* name;
  std::vector<std::uint16_t> columns;
  std::uint8_t flags;
  std::uint8_t type;  // kLogicalIndexPlain or kLogicalIndexPrimaryKey
  PageNo root;
};

// Usage-map rows collected for one map page.
struct MapPage {
  PageNo page;
  std::vector<std::vector<std::uint8_t>> rows;
  // Encodes a map of `members` and returns the place it will have on the page. The row number is
  // its position in `rows`, so rows may be replaced in place but not removed or reordered once a
  // reference has been given out.
  MapRef add(const std::vector<PageNo>& members) {
    UsageMap m = emptyInlineMap(0);
    for (PageNo p : members) inlineMapSet(m, p, true);
    rows.push_back(encodeUsageMap(m));
    return MapRef{RowId{page, std::uint16_t(rows.size() - 1)}};
  }
};

// Builds a definition from the specs and appends its usage maps to `maps` in a fixed order: owned
// pages, free pages, one per index, then two per long-value column. MSysObjects, with two indexes
// and seven Memo or Ole columns, thus takes rows 0 to 17.
TableDef makeTable(PageNo tdef, std::uint8_t tableType, const std::vector<ColumnSpec>& specs,
                   const std::vector<IndexSpec>& indexes, MapPage& maps, const std::vector<PageNo>& dataPages,
                   bool numberAgain) {
  TableDef def;
  def.firstPage = tdef;
  def.pages = {tdef};
  def.tableType = tableType;
  def.unknown24[0] = 0x01;
  std::uint16_t fixedOffset = 0, varIndex = 0;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const ColumnSpec& s = specs[i];
    ColumnDef c;
    c.type = s.type;
    c.name = s.name;
    c.number = std::uint16_t(i);
    // The source table repeats the column number here, while the four system tables leave it at 0.
    c.number2 = numberAgain ? std::uint16_t(i) : 0;
    c.flags = s.flags;
    c.extFlags = s.extFlags;
    c.setSortOrder(s.order);
    // Fixed columns get running byte offsets and the others running variable indexes, counted
    // apart. In MSysObjects, Id is at offset 0, ParentId at 4 and Type at 8, while Name, standing
    // between them, takes variable index 0 and Owner index 1.
    if (c.isFixed()) {
      c.fixedOffset = fixedOffset;
      c.length = std::uint16_t(fixedSizeOf(s.type));
      fixedOffset = std::uint16_t(fixedOffset + c.length);
    } else {
      c.varIndex = varIndex++;
      c.length = s.length;
    }
    def.columns.push_back(c);
  }
  def.maxColumns = std::uint16_t(specs.size());
  def.varColumns = varIndex;
  // Both maps start with the same members: each data page of the table is listed as owned and also
  // as having free space.
  def.ownedPages = maps.add(dataPages);
  def.freePages = maps.add(dataPages);
  // Real and logical indexes are made in pairs with the same number, so logical index i always
  // refers to real index i.
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    RealIndexDef real;
    for (std::uint16_t col : indexes[i].columns) real.columns.push_back(IndexColumn{col, kIndexColumnAscending});
    real.usageMap = maps.add({indexes[i].root});
    real.rootPage = indexes[i].root;
    real.flags = indexes[i].flags;
    def.realIndexes.push_back(real);
    LogicalIndexDef logical;
    logical.number = std::uint32_t(i);
    logical.realIndex = std::uint32_t(i);
    logical.type = indexes[i].type;
    logical.name = indexes[i].name;
    def.indexes.push_back(logical);
  }
  // Long-value maps start empty and come after the index maps. The LvProp pair of MSysObjects is
  // filled in later, once its page has been written.
  for (ColumnDef& c : def.columns) {
    if (!isLongValueType(c.type)) continue;
    c.hasLongValueMaps = true;
    c.longValueOwned = maps.add({});
    c.longValueFree = maps.add({});
  }
  return def;
}

// The order matters: the catalog rows are built by position, with 0 to 7 for Id to Flags and 14
// for LvProp, and the ParentIdName index names columns 1 and 2. A column inserted in the middle
// means changing those numbers as well.
const std::vector<ColumnSpec>& catalogColumns() {
  static const std::vector<ColumnSpec> cols = {
      {u"Id", ColumnType::Long, 0, 0x13, 0, kGeneral},
      {u"ParentId", ColumnType::Long, 0, 0x13, 0, kGeneral},
      {u"Name", ColumnType::Text, 510, 0x12, 0, kGeneral},
      {u"Type", ColumnType::Int16, 0, 0x13, 0, kGeneral},
      {u"DateCreate", ColumnType::DateTime, 0, 0x13, 0, kGeneral},
      {u"DateUpdate", ColumnType::DateTime, 0, 0x13, 0, kGeneral},
      {u"Owner", ColumnType::Binary, 510, 0x32, 0, kGeneral},
      {u"Flags", ColumnType::Long, 0, 0x13, 0, kGeneral},
      {u"Database", ColumnType::Memo, 0, 0x12, 0, kGeneral},
      {u"Connect", ColumnType::Memo, 0, 0x12, 0, kGeneral},
      {u"ForeignName", ColumnType::Text, 510, 0x12, 0, kGeneral},
      {u"RmtInfoShort", ColumnType::Binary, 510, 0x12, 0, kGeneral},
      {u"RmtInfoLong", ColumnType::Ole, 0, 0x12, 0, kGeneral},
      {u"Lv", ColumnType::Ole, 0, 0x12, 0, kGeneral},
      {u"LvProp", ColumnType::Ole, 0, 0x12, 0, kGeneral},
      {u"LvModule", ColumnType::Ole, 0, 0x12, 0, kGeneral},
      {u"LvExtra", ColumnType::Ole, 0, 0x12, 0, kGeneral},
  };
  return cols;
}

// Index keys of catalog names in the General order: one code pair or byte
// per character, then kTextKeyEnd. Covers exactly the names this file holds.
constexpr std::uint8_t kTextKeyEnd[2] = {0x01, 0x00};
// "MSysDb" becomes the ascending marker, then 60 6B 76 6B 4F 4C, then 01 00. A catalog name with a
// character not listed here needs an entry first, since at() throws for a missing one.
std::string generalTextKey(std::u16string_view text) {
  static const std::map<char16_t, std::vector<std::uint8_t>> codes = {
      {u'a', {0x4A}}, {u'b', {0x4C}}, {u'c', {0x4D}}, {u'd', {0x4F}}, {u'e', {0x51}}, {u'h', {0x57}},
      {u'i', {0x59}}, {u'j', {0x5B}}, {u'l', {0x5E}}, {u'm', {0x60}}, {u'n', {0x62}}, {u'o', {0x64}},
      {u'p', {0x66}}, {u'q', {0x68}}, {u'r', {0x69}}, {u's', {0x6B}}, {u't', {0x6D}}, {u'u', {0x6F}},
      {u'y', {0x76}}, {u'电', {0xC6, 0xDA}}, {u'视', {0xDB, 0xA0}}, {u'直', {0xC8, 0xA0}},
      {u'播', {0xB6, 0x1C}}, {u'源', {0xC0, 0x24}},
  };
  std::string key(1, char(kIndexKeyAscending));
  for (char16_t c : text) {
    // Folding A to Z to lower case gives names that differ only in case the same key.
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    for (std::uint8_t b : codes.at(c)) key.push_back(char(b));
  }
  key.push_back(char(kTextKeyEnd[0]));
  key.push_back(char(kTextKeyEnd[1]));
  return key;
}

std::vector<std::uint8_t> fixedBytes(ColumnType type, const Value& v) {
  std::vector<std::uint8_t> out(fixedSizeOf(type));
  encodeFixedValue(type, v, out.data());
  return out;
}

// Collects the fields of one row and encodes them against `def`. It holds only a reference, so the
// definition must outlive the builder. Columns that are not set stay absent.
struct RowBuilder {
  const TableDef& def;
  std::vector<FieldBytes> fields;
  explicit RowBuilder(const TableDef& d) : def(d), fields(d.columns.size()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Fixed columns have zero bytes of their full width from the start, even while they are
      // marked absent.
      if (def.columns[i].isFixed()) fields[i].bytes.assign(fixedSizeOf(def.columns[i].type), 0);
    }
  }
  RowBuilder& fixed(std::size_t col, const Value& v) {
    fields[col].present = true;
    fields[col].bytes = fixedBytes(def.columns[col].type, v);
    return *this;
  }
  // Takes bytes that are already in stored form, such as encoded text, a security id or a
  // long-value header.
  RowBuilder& raw(std::size_t col, std::vector<std::uint8_t> bytes) {
    fields[col].present = true;
    fields[col].bytes = std::move(bytes);
    return *this;
  }
  // A Bool column carries its value in the presence mark alone, so false is written as an absent
  // field and the bytes are left as they are.
  RowBuilder& flag(std::size_t col, bool on) {
    fields[col].present = on;
    return *this;
  }
  std::vector<std::uint8_t> build() const {
    std::vector<std::uint8_t> row;
    encodeRow(def, fields, &row);
    return row;
  }
};

// Callers collect entries in row order, where the container id 0x0F000001 comes before table id 2,
// so they are sorted here by key order before encoding. An empty list gives a root with no
// entries.
void putIndexRoot(PageBytes& page, PageNo tdef, std::vector<IndexEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const IndexEntry& a, const IndexEntry& b) { return compareIndexEntries(a, b) < 0; });
  IndexPage p;
  p.tdefPage = tdef;
  p.entries = std::move(entries);
  encodeIndexPage(p, page.data());
}

IndexEntry indexEntry(std::string key, PageNo page, std::uint16_t row) {
  IndexEntry e;
  e.key = std::move(key);
  e.page = page;
  // The row number is narrowed to one byte, which is enough for slots 0 to 255; the data pages
  // here hold 9 and 17 rows.
  e.row = std::uint8_t(row);
  return e;
}

void putTableDef(std::vector<PageBytes>& pages, const TableDef& def) {
  const std::vector<std::uint8_t> logical = encodeTableDef(def);
  // Only one page number is offered and only the first piece is kept, so an encoded definition has
  // to fit on a single page.
  pages[def.firstPage] = splitTableDef(logical, {def.firstPage})[0];
}

void putMapPage(PageBytes& page, const MapPage& maps) {
  initDataPage(page, 0);
  // Rows go onto the freshly initialised page in list order, so row n lands in slot n, the number
  // MapPage::add gave out for it.
  for (const auto& row : maps.rows) {
    std::uint16_t slot = 0;
    dataPageAddRow(page, maps.page, row.data(), row.size(), &slot);
  }
}

std::vector<std::uint8_t> propertyBlob() {
  std::vector<ColumnProperties> cols;
  // These names must match the source table's column names exactly. ID is left out and gets no
  // properties.
  for (const char16_t* name : {u"节目名称", u"直播地址", u"添加时间", u"检测信息"}) {
    cols.push_back(ColumnProperties{name, {{u"AllowZeroLength", true, true}, {u"UnicodeCompression", true, true}}});
  }
  return encodeColumnProperties(cols);
}

}  // namespace

// Converts seconds since 1970 to days and adds 25569, the OLE date of 1970-01-01: 43200 seconds,
// noon of that day, gives 25569.5. The result is in UTC, as no local offset is applied.
double oleDateNow() { return double(std::time(nullptr)) / 86400.0 + 25569.0; }

std::vector<std::uint8_t> storeTemplateBytes(double creationDate) {
  // The clock is read once at most, so the header and every catalog row carry the same moment.
  const double created = creationDate < 0 ? oleDateNow() : creationDate;
  std::vector<PageBytes> pages(kPageCount);
  for (PageBytes& p : pages) p.fill(0);

  HeaderPage header;
  header.sortOrder = kGeneral;
  header.creationDate = created;
  initHeaderPage(header, pages[0].data());

  // System tables.
  MapPage systemMaps{kSystemMaps, {}};
  // The four system tables share one map page and must be made before it is encoded. Their map
  // rows follow one another in the order of these calls: MSysObjects ends at row 17, so MSysACEs
  // begins at 18.
  const TableDef catalog = makeTable(kCatalogTdef, kTableTypeSystem, catalogColumns(),
                                     {{u"ParentIdName", {1, 2}, kUniqueIndex, kLogicalIndexPlain, kParentIdNameRoot},
                                      {u"Id", {0}, kUniqueIndex, kLogicalIndexPrimaryKey, kIdRoot}},
                                     systemMaps, {kCatalogData}, false);
  const TableDef aces = makeTable(kAcesTdef, kTableTypeSystem,
                                  {{u"ObjectId", ColumnType::Long, 0, 0x13, 0, kGeneral},
                                   {u"SID", ColumnType::Binary, 510, 0x12, 0, kGeneral},
                                   {u"ACM", ColumnType::Long, 0, 0x13, 0, kGeneral},
                                   {u"FInheritable", ColumnType::Bool, 0, 0x13, 0, kGeneral}},
                                  {{u"ObjectId", {0}, kRequiredIndex, kLogicalIndexPlain, kAcesRoot}}, systemMaps, {kAcesData}, false);
  // This table and MSysRelationships have no rows, so they own no data page and both their page
  // maps are empty.
  const TableDef queries = makeTable(kQueriesTdef, kTableTypeSystem,
                                     {{u"ObjectId", ColumnType::Long, 0, 0x13, 0, kGeneral},
                                      {u"Attribute", ColumnType::Byte, 0, 0x13, 0, kGeneral},
                                      {u"Order", ColumnType::Binary, 510, 0x12, 0, kGeneral},
                                      {u"Name1", ColumnType::Text, 510, 0x12, 0, kGeneral},
                                      {u"Name2", ColumnType::Text, 510, 0x12, 0, kGeneral},
                                      {u"Expression", ColumnType::Memo, 0, 0x12, 0, kGeneral},
                                      {u"Flag", ColumnType::Int16, 0, 0x13, 0, kGeneral},
                                      {u"LvExtra", ColumnType::Ole, 0, 0x12, 0, kGeneral}},
                                     {{u"ObjectIdAttribute", {0, 1, 2}, kUniqueIndex, kLogicalIndexPrimaryKey, kQueriesRoot}}, systemMaps, {},
                                     false);
  // The three indexes refer to columns 0, 4 and 6 of the list, and each has its own root page.
  const TableDef relationships =
      makeTable(kRelationshipsTdef, kTableTypeSystem,
                {{u"szRelationship", ColumnType::Text, 510, 0x12, 0, kGeneral},
                 {u"grbit", ColumnType::Long, 0, 0x13, 0, kGeneral},
                 {u"ccolumn", ColumnType::Long, 0, 0x13, 0, kGeneral},
                 {u"icolumn", ColumnType::Long, 0, 0x13, 0, kGeneral},
                 {u"szObject", ColumnType::Text, 510, 0x12, 0, kGeneral},
                 {u"szColumn", ColumnType::Text, 510, 0x12, 0, kGeneral},
                 {u"szReferencedObject", ColumnType::Text, 510, 0x12, 0, kGeneral},
                 {u"szReferencedColumn", ColumnType::Text, 510, 0x12, 0, kGeneral}},
                {{u"szRelationship", {0}, kNullsSkippedIndex, kLogicalIndexPlain, kRelationshipRoots[0]},
                 {u"szObject", {4}, kNullsSkippedIndex, kLogicalIndexPlain, kRelationshipRoots[1]},
                 {u"szReferencedObject", {6}, kNullsSkippedIndex, kLogicalIndexPlain, kRelationshipRoots[2]}},
                systemMaps, {}, false);

  // The source table.
  MapPage userMaps{kUserMaps, {}};
  const std::uint8_t compressed = kColumnExtCompressed;
  // With no data page and two Memo columns this takes seven map rows: owned, free, PrimaryKey, and
  // two for each Memo. The 510 bytes of the Text columns hold 255 characters of two bytes.
  TableDef user = makeTable(kUserTdef, kTableTypeUser,
                            {{u"ID", ColumnType::Long, 0, kColumnFixed | kColumnNullable | kColumnAutoLong, 0, kGeneral},
                             {u"节目名称", ColumnType::Memo, 0, kColumnNullable, compressed, kChinesePrc},
                             {u"直播地址", ColumnType::Memo, 0, kColumnNullable, compressed, kChinesePrc},
                             {u"添加时间", ColumnType::Text, 510, kColumnNullable, compressed, kChinesePrc},
                             {u"检测信息", ColumnType::Text, 510, kColumnNullable, compressed, kChinesePrc}},
                            {{u"PrimaryKey", {0}, kIndexPrimaryKeyFlags, kLogicalIndexPrimaryKey, kUserPkRoot}}, userMaps, {}, true);

  // Column properties on a long-value page of MSysObjects.LvProp.
  const std::vector<std::uint8_t> props = propertyBlob();
  initLongValuePage(pages[kPropertyLval]);
  std::uint16_t propRow = 0;
  // The blob is stored first, because the slot it receives becomes part of the long-value header
  // built below.
  dataPageAddRow(pages[kPropertyLval], kPropertyLval, props.data(), props.size(), &propRow);
  TableDef catalogWithProps = catalog;
  for (ColumnDef& c : catalogWithProps.columns) {
    // LvProp's maps are rows 12 and 13 of the system map page. They are replaced in place, which
    // keeps the references in the definition valid, and this has to happen before putMapPage
    // copies the rows.
    if (c.name == u"LvProp") {
      // The maps were made empty; this page belongs to them now.
      systemMaps.rows[c.longValueOwned.at.row] = encodeUsageMap([] {
        UsageMap m = emptyInlineMap(0);
        inlineMapSet(m, kPropertyLval, true);
        return m;
      }());
      systemMaps.rows[c.longValueFree.at.row] = systemMaps.rows[c.longValueOwned.at.row];
    }
  }
  // The catalog row does not hold the properties themselves, only this header with their length
  // and the page and row where they lie.
  LongValueHeader propHeader;
  propHeader.length = std::uint32_t(props.size());
  propHeader.kind = kLongValueSingle;
  propHeader.first = RowId{kPropertyLval, propRow};
  std::vector<std::uint8_t> propField(kLongValueHeaderSize);
  encodeLongValueHeader(propHeader, propField.data());

  // MSysObjects rows.
  struct Object {
    std::int32_t id, parent;
    const char16_t* name;
    std::int16_t type;
    // Unsigned so that 0x80000000 fits. The Flags column is a signed Long, so the row stores the
    // same bits as -2147483648.
    std::uint32_t flags;
  };
  // A table's id is the page number of its definition: 2 for MSysObjects, 16 for the source table.
  // Names are limited to the characters generalTextKey knows.
  const Object objects[] = {
      {kTablesId, kContainersParent, u"Tables", 3, kJetSystemObject},
      {kDatabasesId, kContainersParent, u"Databases", 3, kJetSystemObject},
      {kRelationshipsId, kContainersParent, u"Relationships", 3, kJetSystemObject},
      {kMsysDbId, kDatabasesId, u"MSysDb", 2, kJetSystemObject},
      {std::int32_t(kCatalogTdef), kTablesId, u"MSysObjects", 1, kJetSystemObject},
      {std::int32_t(kAcesTdef), kTablesId, u"MSysACEs", 1, kJetSystemObject},
      {std::int32_t(kQueriesTdef), kTablesId, u"MSysQueries", 1, kJetSystemObject},
      {std::int32_t(kRelationshipsTdef), kTablesId, u"MSysRelationships", 1, kJetSystemObject},
      {std::int32_t(kUserTdef), kTablesId, kSourceTableName, 1, 0},
  };
  initDataPage(pages[kCatalogData], kCatalogTdef);
  std::vector<IndexEntry> parentIdName, ids;
  for (const Object& o : objects) {
    RowBuilder b(catalogWithProps);
    // The first argument of each call is a position in catalogColumns(). Columns that are not
    // mentioned, such as Database and Connect, stay absent and read back as null.
    b.fixed(0, std::int64_t(o.id))
        .fixed(1, std::int64_t(o.parent))
        .raw(2, encodeText(o.name, false))
        .fixed(3, std::int64_t(o.type))
        .fixed(4, DateTime{created})
        .fixed(5, DateTime{created})
        .raw(6, kSidD)
        .fixed(7, std::int64_t(std::int32_t(o.flags)));
    // Only the source table has column properties, so the other rows leave LvProp absent.
    if (o.id == std::int32_t(kUserTdef)) b.raw(14, propField);
    const std::vector<std::uint8_t> row = b.build();
    std::uint16_t slot = 0;
    // The row goes in before the index entries are made, since both need the slot reported here.
    dataPageAddRow(pages[kCatalogData], kCatalogData, row.data(), row.size(), &slot);
    // The key joins its parts in the order of the index columns, ParentId and then Name, so
    // objects under one parent are ordered by name.
    parentIdName.push_back(indexEntry(longIndexKey(o.parent) + generalTextKey(o.name), kCatalogData, slot));
    ids.push_back(indexEntry(longIndexKey(o.id), kCatalogData, slot));
  }
  putIndexRoot(pages[kParentIdNameRoot], kCatalogTdef, parentIdName);
  putIndexRoot(pages[kIdRoot], kCatalogTdef, ids);

  // MSysACEs rows.
  struct Ace {
    std::int32_t object;
    // Points to one of the constants above, which live as long as the program.
    const Sid* sid;
    std::int32_t acm;
    bool inheritable;
  };
  const Ace aceRows[] = {
      {2, &kSidA, 393216, false},         {2, &kSidB, 20, false},
      {3, &kSidA, 393216, false},         {4, &kSidA, 393216, false},
      {4, &kSidB, 20, false},             {5, &kSidA, 917504, false},
      {5, &kSidB, 20, false},             {kTablesId, &kSidC, 983294, true},
      {kTablesId, &kSidA, 393217, false}, {kTablesId, &kSidB, 1048319, true},
      {kDatabasesId, &kSidA, 393216, false}, {kRelationshipsId, &kSidC, 983294, true},
      {kRelationshipsId, &kSidA, 393217, false}, {kRelationshipsId, &kSidB, 1048575, true},
      {kMsysDbId, &kSidA, 393230, false}, {kMsysDbId, &kSidB, 14, false},
      // A new table gets the inheritable full-data entry of "Tables".
      {std::int32_t(kUserTdef), &kSidB, 1048319, false},
  };
  initDataPage(pages[kAcesData], kAcesTdef);
  std::vector<IndexEntry> aceIndex;
  for (const Ace& a : aceRows) {
    RowBuilder b(aces);
    // The inheritable mark is a Bool column, so it is set through its presence and not as bytes.
    b.fixed(0, std::int64_t(a.object)).raw(1, *a.sid).fixed(2, std::int64_t(a.acm)).flag(3, a.inheritable);
    const std::vector<std::uint8_t> row = b.build();
    std::uint16_t slot = 0;
    dataPageAddRow(pages[kAcesData], kAcesData, row.data(), row.size(), &slot);
    // Objects 2, 4 and 5, among others, have several entries with the same key; this index is not
    // flagged unique.
    aceIndex.push_back(indexEntry(longIndexKey(a.object), kAcesData, slot));
  }
  putIndexRoot(pages[kAcesRoot], kAcesTdef, aceIndex);
  // Indexes of tables without rows still need a valid root page, here one with no entries.
  putIndexRoot(pages[kQueriesRoot], kQueriesTdef, {});
  for (PageNo root : kRelationshipRoots) putIndexRoot(pages[root], kRelationshipsTdef, {});
  putIndexRoot(pages[kUserPkRoot], kUserTdef, {});

  // Definitions, with the counters of what the index roots hold.
  TableDef catalogDef = catalogWithProps;
  catalogDef.rowCount = std::uint32_t(std::size(objects));
  // Both catalog indexes are unique, so the number of distinct keys equals the number of rows, 9.
  for (RealIndexDef& r : catalogDef.realIndexes) r.counter = r.uniqueCount = catalogDef.rowCount;
  TableDef acesDef = aces;
  acesDef.rowCount = std::uint32_t(std::size(aceRows));
  acesDef.realIndexes[0].counter = acesDef.rowCount;
  // Must be kept in step with aceRows by hand: its 17 rows name objects 2, 3, 4, 5 and 16, the
  // three containers and MSysDb.
  acesDef.realIndexes[0].uniqueCount = 9;  // distinct object ids
  // Encoding copies the definitions into their pages, so the counters have to be set before this
  // point.
  putTableDef(pages, catalogDef);
  putTableDef(pages, acesDef);
  putTableDef(pages, queries);
  putTableDef(pages, relationships);
  putTableDef(pages, user);
  putMapPage(pages[kSystemMaps], systemMaps);
  putMapPage(pages[kUserMaps], userMaps);

  // Global maps: every page of the file in use, the rest of the window free.
  initDataPage(pages[1], 0);
  UsageMap global = emptyInlineMap(0);
  // In this map a set bit means a free page: all bits are set first, then those of pages 0 to 19
  // are cleared.
  std::fill(global.bitmap.begin(), global.bitmap.end(), 0xFF);
  for (PageNo p = 0; p < kPageCount; ++p) inlineMapSet(global, p, false);
  const std::vector<std::uint8_t> globalRow = encodeUsageMap(global);
  const std::vector<std::uint8_t> secondRow = encodeUsageMap(emptyInlineMap(0));
  std::uint16_t slot = 0;
  // The order fixes the slots: the free-page map becomes row 0 and the empty map row 1.
  dataPageAddRow(pages[1], 1, globalRow.data(), globalRow.size(), &slot);
  dataPageAddRow(pages[1], 1, secondRow.data(), secondRow.size(), &slot);
  // Access marks page 1 as owned by 1.
  putU32(pages[1].data() + data_offset::kOwner, 1);

  // Done after everything else on page 0, since a header field written later would go in unmasked.
  applyHeaderMask(pages[0].data());
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kPageCount * kPageSize);
  // Pages are joined in number order, so page n starts at byte n * kPageSize.
  for (const PageBytes& p : pages) bytes.insert(bytes.end(), p.begin(), p.end());
  return bytes;
}

// The whole image is ready before the file is opened. The first step that fails ends the work and
// returns its status; after the truncation that can leave the file empty or partly written.
Status writeStoreTemplate(const std::string& path, double creationDate) {
  const std::vector<std::uint8_t> bytes = storeTemplateBytes(creationDate);
  std::unique_ptr<PosixFile> file;
  TIVORA_JET_TRY(PosixFile::open(path, OpenMode::Create, &file));
  // Without this, an older and longer file would keep its tail behind the 20 new pages.
  TIVORA_JET_TRY(file->truncate(0));
  TIVORA_JET_TRY(file->write(0, bytes.data(), bytes.size()));
  return file->sync();
}

}  // namespace tivora::jet
