/*
 * Walks every user table of a database, collects the pages and rows it can reach, and compares
 * them with what the table's maps, row count and indexes claim. checkIntegrity() reads the catalog
 * and gives each table definition to its own TableChecker, which appends to the shared report. The
 * order inside run() matters: long-value page sets are filled before rows are decoded, and rows
 * are decoded before the row count and index entries can be compared. The set of used pages grows
 * through all of these steps and is matched with the free-page set at the end. Damage is recorded
 * as a fault, and checking goes on with the next item where it can.
 */
#include "store/jet/integrity.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <tuple>

#include "common/gbk.h"
#include "store/jet/byte_io.h"
#include "store/jet/data_page.h"
#include "store/jet/index_tree.h"
#include "store/jet/long_value.h"
#include "store/jet/read_only_index_store.h"
#include "store/jet/usage_map.h"

namespace tivora::jet {

namespace {

// Past this many faults of one table the rest are summarised.
constexpr std::size_t kMaxFaultsPerTable = 50;

using EntryKey = std::tuple<std::string, std::uint32_t, std::uint8_t>;

// One object serves one table and one run(): its counters and sets start empty and are not reset.
// It keeps references to the pager, the definition and the report, so all three must outlive it.
class TableChecker {
 public:
  TableChecker(Pager& pager, const TableDef& def, std::u16string name, IntegrityReport& report)
      : pager_(pager), def_(def), name_(std::move(name)), report_(report) {}

  // A null `freePages` means the free-page map could not be read; the final comparison is then
  // skipped.
  void run(const std::set<PageNo>* freePages);

 private:
  // Every call is counted, but only the first 50 are stored. Later ones just raise a counter for
  // their kind, which run() turns into one closing line per kind: 53 faults whose last three are
  // Index faults give 50 entries and one "3 more like this".
  void fault(FaultKind kind, std::optional<PageNo> page, std::string detail) {
    if (++faults_ > kMaxFaultsPerTable) {
      ++suppressed_[kind];
      return;
    }
    report_.faults.push_back(IntegrityFault{kind, name_, page, std::move(detail)});
  }
  void fault(FaultKind kind, const Status& s) { fault(kind, s.page(), s.toString()); }

  // Members of the map at `at`; the map's own pages go to used_.
  bool mapMembers(RowId at, const char* what, std::set<PageNo>* members);
  // `header` is the slot the row is addressed by and `pageNo` the page its bytes lie on; the two
  // can differ for a moved row.
  void checkRow(RowId header, const std::uint8_t* row, std::size_t size, PageNo pageNo);
  void checkLongValue(std::size_t col, const FieldRef& field, PageNo pageNo);
  void checkIndexes();

  Pager& pager_;
  const TableDef& def_;
  std::u16string name_;
  IntegrityReport& report_;
  std::size_t faults_ = 0;
  std::map<FaultKind, std::size_t> suppressed_;  // faults past the limit, by kind
  // Being a set, it lets a page reached in several ways be reported as free only once.
  std::set<PageNo> used_;
  // Indexed by position in def_.columns, not by column number; the set stays empty for a column
  // without long-value maps.
  std::vector<std::set<PageNo>> lvalPages_;  // per column
  std::uint64_t liveRows_ = 0;
  // Per real index on one Long column: the entries the rows call for.
  std::map<std::size_t, std::set<EntryKey>> expected_;
};

// A false return has already been recorded as a fault. `members` may then hold the pages visited
// before the failure, and the callers go on with that partial set.
bool TableChecker::mapMembers(RowId at, const char* what, std::set<PageNo>* members) {
  used_.insert(at.page);
  UsageMap map;
  Status s = readUsageMap(pager_, at, &map);
  if (!s.isOk()) {
    fault(FaultKind::Unreadable, s.page(), std::string(what) + ": " + s.toString());
    return false;
  }
  // A zero entry names no bitmap page, so it must not put page 0 among the used pages.
  for (PageNo p : map.bitmapPages) {
    if (p != 0) used_.insert(p);
  }
  s = forEachMappedPage(pager_, map, [&](PageNo p) {
    members->insert(p);
    return true;
  });
  if (!s.isOk()) {
    fault(FaultKind::Unreadable, s.page(), std::string(what) + ": " + s.toString());
    return false;
  }
  return true;
}

void TableChecker::checkLongValue(std::size_t col, const FieldRef& field, PageNo pageNo) {
  LongValueHeader header;
  Status s = decodeLongValueHeader(field.data, field.size, pageNo, &header);
  if (!s.isOk()) {
    fault(FaultKind::LongValue, s);
    return;
  }
  std::vector<std::uint8_t> value;
  s = readLongValue(pager_, field.data, field.size, pageNo, &value);
  if (!s.isOk()) {
    fault(FaultKind::LongValue, s);
    return;
  }
  if (value.size() != header.length) {
    fault(FaultKind::LongValue, pageNo, "long value reads back with a different length");
  }
  if (header.kind == kLongValueInline) return;
  // Every row of the value must sit on a long-value page of this column.
  RowId at = header.first;
  // The walk ends at a zero page or at the hop limit. For a length of 10000 the limit is 10000 /
  // 4072 + 1 = 3, so hops 0 to 3 visit at most four rows, while full chunks need three.
  for (std::size_t hops = 0; at.page != 0 && hops <= header.length / kMaxChainChunk + 1; ++hops) {
    // The first row outside the map ends the walk, so one value gives at most one such fault.
    if (!lvalPages_[col].count(at.page)) {
      fault(FaultKind::LongValue, at.page, "long value row on a page outside its column's map");
      return;
    }
    // A single row has no next pointer: its first four bytes are already data and must not be
    // followed.
    if (header.kind != kLongValueChain) return;
    PageRef ref;
    RowSlot slot;
    if (!pager_.read(at.page, &ref).isOk() || !dataPageSlot(*ref, at.page, at.row, &slot).isOk() || slot.size() < 4) {
      return;  // readLongValue has vouched for the chain already
    }
    at = rowIdFromPointer(getU32(ref->data() + slot.start));
  }
}

// A row that does not decode is neither counted nor expected in an index, so one damaged row can
// also show up as a row count fault and as an index entry without a row.
void TableChecker::checkRow(RowId header, const std::uint8_t* row, std::size_t size, PageNo pageNo) {
  std::vector<FieldRef> fields;
  Status s = decodeRow(def_, row, size, pageNo, &fields);
  if (!s.isOk()) {
    fault(FaultKind::Unreadable, s);
    return;
  }
  ++liveRows_;
  for (std::size_t c = 0; c < fields.size() && c < def_.columns.size(); ++c) {
    if (fields[c].present && isLongValueType(def_.columns[c].type)) checkLongValue(c, fields[c], pageNo);
  }
  for (auto& [r, entries] : expected_) {
    const RealIndexDef& real = def_.realIndexes[r];
    for (std::size_t c = 0; c < def_.columns.size(); ++c) {
      // Indexes name a column by its number, which need not be its position in the definition.
      // Looking at columns[0] alone is enough because run() enters only single-column indexes in
      // expected_.
      if (def_.columns[c].number != real.columns[0].column) continue;
      // Descending columns flip the flag and every value byte.
      const bool ascending = (real.columns[0].flags & kIndexColumnAscending) != 0;
      std::string key(1, '\0');  // NULL: the flag byte only
      if (fields[c].present && fields[c].size == 4) key = longIndexKey(std::int32_t(getU32(fields[c].data)));
      if (!ascending) {
        // A NULL key, the single byte 0x00, becomes 0xFF here.
        for (char& b : key) b = char(~static_cast<unsigned char>(b));
      }
      // Page and row are part of the entry, so rows with equal values stay distinct.
      entries.emplace(key, header.page, std::uint8_t(header.row));
    }
  }
}

// Every index has its tree structure and its pages checked; only those in expected_ are also
// compared with the rows. A tree that fails verify() is left at once, which gives one fault for
// the tree instead of one for each row it fails to show.
void TableChecker::checkIndexes() {
  for (std::size_t r = 0; r < def_.realIndexes.size(); ++r) {
    const RealIndexDef& real = def_.realIndexes[r];
    std::set<PageNo> mapped;
    mapMembers(real.usageMap.at, "index map", &mapped);
    ReadOnlyIndexStore store(pager_);
    IndexTree tree(store, real.rootPage, def_.firstPage);
    std::vector<PageNo> pages;
    Status s = tree.verify(&pages);
    if (!s.isOk()) {
      fault(FaultKind::Index, s);
      continue;
    }
    for (PageNo p : pages) {
      used_.insert(p);
      if (!mapped.count(p)) fault(FaultKind::Index, p, "index page missing from the index's usage map");
    }
    auto want = expected_.find(r);
    if (want == expected_.end()) continue;
    std::set<EntryKey> found;
    const bool unique = (real.flags & kIndexUnique) != 0;
    std::string previousKey;
    bool havePrevious = false;
    s = tree.walk([&](const IndexEntry& e) {
      // Comparing neighbours is enough because the walk delivers entries in key order, so equal
      // keys come one after the other.
      if (unique && havePrevious && e.key == previousKey) fault(FaultKind::Index, e.page, "duplicate key in a unique index");
      previousKey = e.key;
      havePrevious = true;
      found.emplace(e.key, e.page, e.row);
      return true;
    });
    if (!s.isOk()) {
      fault(FaultKind::Index, s);
      continue;
    }
    // The two loops take the difference in both directions. An entry with the wrong key for an
    // existing row therefore gives two faults: the right key is missing, and the stored one
    // matches no row. The page reported is the data page in the entry, not an index page.
    for (const EntryKey& k : want->second) {
      if (!found.count(k)) {
        fault(FaultKind::Index, std::get<1>(k), "row " + std::to_string(std::get<2>(k)) + " missing from the index");
      }
    }
    for (const EntryKey& k : found) {
      if (!want->second.count(k)) {
        fault(FaultKind::Index, std::get<1>(k),
              "index entry for row " + std::to_string(std::get<2>(k)) + " that holds no such row");
      }
    }
  }
}

void TableChecker::run(const std::set<PageNo>* freePages) {
  for (PageNo p : def_.pages) used_.insert(p);
  lvalPages_.assign(def_.columns.size(), {});
  for (std::size_t r = 0; r < def_.realIndexes.size(); ++r) {
    const RealIndexDef& real = def_.realIndexes[r];
    if (real.columns.size() != 1) continue;
    for (const ColumnDef& c : def_.columns) {
      // Creates an empty set even if no row follows, so an index of an empty table is still
      // compared and leftover entries are found.
      if (c.number == real.columns[0].column && c.type == ColumnType::Long) expected_[r];
    }
  }

  // Long-value pages of each column.
  for (std::size_t c = 0; c < def_.columns.size(); ++c) {
    const ColumnDef& col = def_.columns[c];
    if (!col.hasLongValueMaps) continue;
    std::set<PageNo> owned, free;
    mapMembers(col.longValueOwned.at, "long value map", &owned);
    mapMembers(col.longValueFree.at, "long value free map", &free);
    for (PageNo p : owned) {
      used_.insert(p);
      PageRef ref;
      Status s = pager_.read(p, &ref);
      // The read status is tested first, because `ref` can be used only after a successful read.
      if (!s.isOk() || (*ref)[0] != kPageTypeData || getU32(ref->data() + data_offset::kOwner) != kLvalOwner) {
        fault(FaultKind::LongValue, p, "page in a long value map is not a long-value page");
      }
    }
    for (PageNo p : free) {
      if (!owned.count(p)) fault(FaultKind::FreeSpacePages, p, "long value free map lists a page the column does not own");
    }
    // Moved last, since the loops above still need the set; checkLongValue() looks pages up here
    // once the rows are read.
    lvalPages_[c] = std::move(owned);
  }

  std::set<PageNo> owned, free;
  mapMembers(def_.ownedPages.at, "owned pages map", &owned);
  mapMembers(def_.freePages.at, "free space map", &free);
  for (PageNo p : free) {
    if (!owned.count(p)) fault(FaultKind::FreeSpacePages, p, "free space map lists a page the table does not own");
  }

  std::set<RowId> targets;  // overflow targets reached through a header
  std::set<RowId> flaggedTargets;
  for (PageNo p : owned) {
    used_.insert(p);
    PageRef ref;
    Status s = pager_.read(p, &ref);
    if (!s.isOk()) {
      fault(FaultKind::Unreadable, s);
      continue;
    }
    const PageBytes& page = *ref;
    if (page[0] != kPageTypeData || getU32(page.data() + data_offset::kOwner) != def_.firstPage) {
      fault(FaultKind::OwnedPages, p, "owned page is not a data page of this table");
      continue;
    }
    std::uint16_t count = 0;
    s = dataPageRowCount(page, p, &count);
    if (!s.isOk()) {
      fault(FaultKind::Unreadable, s);
      continue;
    }
    for (std::uint16_t i = 0; i < count; ++i) {
      RowSlot slot;
      s = dataPageSlot(page, p, i, &slot);
      if (!s.isOk()) {
        fault(FaultKind::Unreadable, s);
        continue;
      }
      // Both flags set: the slot is skipped. Deleted alone marks the moved copy of a row, overflow
      // alone a pointer to such a copy, and neither flag a row stored in place.
      if (slot.deleted && slot.overflow) continue;
      if (slot.deleted) {
        // The pointer to this copy may sit on a page not yet visited, so the two sets are compared
        // only after the loop.
        flaggedTargets.insert(RowId{p, i});
        continue;
      }
      if (!slot.overflow) {
        checkRow(RowId{p, i}, page.data() + slot.start, slot.size(), p);
        continue;
      }
      if (slot.size() < 4) {
        fault(FaultKind::Unreadable, p, "overflow row too short");
        continue;
      }
      const RowId target = rowIdFromPointer(getU32(page.data() + slot.start));
      PageRef tref;
      RowSlot tslot;
      // Ownership is tested before the read, so a pointer that leaves the table's pages is never
      // followed. The target must carry the deleted flag without the overflow flag, as a moved
      // copy does.
      if (!owned.count(target.page) || !pager_.read(target.page, &tref).isOk() ||
          !dataPageSlot(*tref, target.page, target.row, &tslot).isOk() || !tslot.deleted || tslot.overflow) {
        fault(FaultKind::MovedRow, p, "slot " + std::to_string(i) + " points at no moved row of this table");
        continue;
      }
      if (!targets.insert(target).second) fault(FaultKind::MovedRow, target.page, "two rows point at one moved row");
      // The bytes come from the target, the identity from the pointing slot. If slot 2 of page 10
      // points at slot 5 of page 14, the index must name page 10, row 2, while decoding faults
      // name page 14.
      checkRow(RowId{p, i}, tref->data() + tslot.start, tslot.size(), target.page);
    }
  }
  for (RowId t : flaggedTargets) {
    if (!targets.count(t)) {
      fault(FaultKind::MovedRow, t.page, "moved row " + std::to_string(t.row) + " that no row points at");
    }
  }

  // A moved row counts once, through its pointer; the copy itself adds nothing.
  if (liveRows_ != def_.rowCount) {
    fault(FaultKind::RowCount, def_.firstPage,
          "definition counts " + std::to_string(def_.rowCount) + " rows, pages hold " + std::to_string(liveRows_));
  }
  checkIndexes();

  if (freePages) {
    // Has to wait until checkIndexes() has added the index pages to used_.
    for (PageNo p : used_) {
      if (freePages->count(p)) fault(FaultKind::FreePageMap, p, "page in use is marked free");
    }
  }
  for (const auto& [kind, count] : suppressed_) {
    // Goes straight to the report: fault() is past its limit here and would only count these lines
    // as suppressed too.
    report_.faults.push_back(IntegrityFault{kind, name_, std::nullopt, std::to_string(count) + " more like this"});
  }
  report_.tables.push_back(TableSummary{name_, liveRows_});
}

}  // namespace

const char* faultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::Unreadable: return "unreadable";
    case FaultKind::FreePageMap: return "free-page map";
    case FaultKind::OwnedPages: return "owned pages";
    case FaultKind::FreeSpacePages: return "free space";
    case FaultKind::RowCount: return "row count";
    case FaultKind::LongValue: return "long value";
    case FaultKind::MovedRow: return "moved row";
    case FaultKind::Index: return "index";
  }
  // Reached only by a value outside the enumerators; with no default case, a compiler can warn
  // when a new kind has no name.
  return "fault";
}

// Gives, for example, "Orders: index (page 12): duplicate key in a unique index"; without a page
// the bracket is left out.
std::string IntegrityFault::toString() const {
  std::string s = utf8FromUtf16(table) + ": " + faultKindName(kind);
  if (page) s += " (page " + std::to_string(*page) + ")";
  return s + ": " + detail;
}

Status checkIntegrity(Database& db, IntegrityReport* report) {
  *report = IntegrityReport{};
  Pager& pager = db.pager();
  UsageMap global;
  std::set<PageNo> freePages;
  // The map is walked only if it could be read. When either step fails, the pages gathered so far
  // are not used, because a partial set would hide faults.
  const bool haveGlobal = readUsageMap(pager, RowId{kGlobalMapPage, 0}, &global).isOk() &&
                          forEachMappedPage(pager, global, [&](PageNo p) {
                            freePages.insert(p);
                            return true;
                          }).isOk();
  if (!haveGlobal) {
    report->faults.push_back(IntegrityFault{FaultKind::FreePageMap, u"", kGlobalMapPage, "free-page map unreadable"});
  }
  for (const CatalogEntry& e : db.catalog()) {
    if (!e.isUserTable()) continue;
    TableDef def;
    Status s = readTableDef(pager, e.tdefPage(), &def);
    if (!s.isOk()) {
      // Such a table gets a fault but no entry in report->tables, since only run() adds one.
      report->faults.push_back(IntegrityFault{FaultKind::Unreadable, e.name, s.page(), s.toString()});
      continue;
    }
    TableChecker(pager, def, e.name, *report).run(haveGlobal ? &freePages : nullptr);
  }
  return Status::ok();
}

}  // namespace tivora::jet
