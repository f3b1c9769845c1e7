// Consistency check of a Jet 4 file's user tables.
//
// For every user table: the owned-pages map lists only data pages of the
// table, the free-space map only owned pages; every page the table uses
// (definition, data, long-value, index, usage-map and bitmap pages) is
// marked in use in the free-page map; the row count in the definition
// equals the live rows found; every long value reads back whole from pages
// of its column; each index is a well-formed tree whose entries are in
// order and, for indexes on one Long column, match the rows one to one.
//
// Reads only; safe on a read-only database. Not thread-safe (uses the
// database's pager).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/jet/database.h"
#include "store/jet/status.h"

namespace tivora::jet {

enum class FaultKind {
  Unreadable,  // a page or row could not be read at all
  FreePageMap,
  OwnedPages,
  FreeSpacePages,
  RowCount,
  LongValue,
  MovedRow,  // a row's slot and its moved copy do not point at each other
  Index,
};

const char* faultKindName(FaultKind kind);

struct IntegrityFault {
  FaultKind kind = FaultKind::Unreadable;
  std::u16string table;
  std::optional<std::uint32_t> page;
  std::string detail;  // English, for logs and the command line

  std::string toString() const;
};

struct TableSummary {
  std::u16string name;
  std::uint64_t liveRows = 0;
};

struct IntegrityReport {
  std::vector<IntegrityFault> faults;
  std::vector<TableSummary> tables;
  bool ok() const { return faults.empty(); }
};

// Checks every user table of `db`. The returned Status is not Ok only when
// the check itself could not run (the catalog could not be read); faults in
// the tables are listed in `report`.
Status checkIntegrity(Database& db, IntegrityReport* report);

}  // namespace tivora::jet
