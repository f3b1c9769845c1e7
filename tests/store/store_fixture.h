// A store file in a fresh temporary folder, with helpers that read it the
// way the program does and check it with the engine's integrity check and
// the independent readers.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "store/db_connection.h"

namespace tivora::storetest {

using Text = std::optional<std::string>;  // UTF-8; nullopt is NULL

struct SourceRow {
  long long id = 0;
  Text name, address, time, info;
  bool operator==(const SourceRow&) const = default;
};
void PrintTo(const SourceRow& row, std::ostream* os);

std::string g(const std::string& utf8);  // to working text
std::string u(const std::string& gbk);   // to UTF-8

// A new empty folder under the system's temporary folder (UTF-8 path).
std::string makeTempDir();
void removeTree(const std::string& path);

// Appends rows the way an import does: one cursor over the table name,
// MoveLast, AddNew + SetField per row (NULL fields left unset), one Update.
// Returns the IDs read back after each AddNew.
std::vector<long long> appendRows(DbConnection& c, const std::vector<SourceRow>& rows);

// Reads the whole table the way a reload does (list query, MoveLast, then
// backwards): ascending ID.
std::vector<SourceRow> readAll(DbConnection& c);

// Checks the closed file at `path` (UTF-8): the integrity check passes and
// mdbtools and mdb-reader read exactly `expected` (in ascending ID order).
// Adds gtest failures naming `step`.
void expectFileHolds(const std::string& path, const std::vector<SourceRow>& expected, const std::string& step);

}  // namespace tivora::storetest
