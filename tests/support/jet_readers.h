// The independent Jet readers, run from tests: mdbtools (mdb-tables,
// mdb-export, mdb-schema) and mdb-reader (tests/node/dump.mjs), plus our own
// `tivora-cli db dump`. Each gives a table as text fields in its own forms;
// comparisons and their normalisation are up to the test.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tivora::testsupport {

using Field = std::optional<std::string>;  // nullopt = NULL

struct ReaderTable {
  std::string name;
  std::vector<std::string> columns;
  std::vector<std::string> types;  // mdb-reader's type names, when known
  std::vector<std::vector<Field>> rows;
  // mdb-reader: the table has a column type it does not support (no rows).
  bool unsupported = false;
};

// mdb-tables -1 (with -S: system tables too). False when it fails.
bool mdbTableNames(const std::string& file, bool system, std::vector<std::string>* out, std::string* error);

// mdb-export with binary as hex, TRUE/FALSE booleans and dates as
// "YYYY-MM-DD HH:MM:SS"; an unquoted empty field is NULL.
bool mdbExport(const std::string& file, const std::string& table, ReaderTable* out, std::string* error);

// mdb-schema's output for the file (empty on failure).
std::string mdbSchema(const std::string& file);

// Every table as mdb-reader reads it (node tests/node/dump.mjs). A table
// mdb-reader throws on is a failure naming it.
bool mdbReaderDump(const std::string& file, bool system, std::vector<ReaderTable>* out, std::string* error);

// `tivora-cli db dump FILE TABLE` parsed back (column names from the keys).
bool cliDump(const std::string& cli, const std::string& file, const std::string& table, ReaderTable* out,
             std::string* error);

// Parses CSV as mdb-export writes it (comma, double quotes, "" inside).
bool parseCsv(const std::string& text, std::vector<std::vector<Field>>* rows, std::string* error);

}  // namespace tivora::testsupport
