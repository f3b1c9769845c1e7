// Builds small Jet 4 files from our own codecs, for tests: a system catalog
// with just the columns readers look up, and user tables with any column
// types, long values placed inline / on one long-value row / as chains by
// size, and rows relocated, deleted or written before later columns existed.
// The result is checked against mdbtools and mdb-reader, which makes it a
// test of the encoders as well as of the reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/jet/column_value.h"

namespace tivora::jet::testing {

struct BuiltColumn {
  std::u16string name;
  ColumnType type = ColumnType::Long;
  bool compressed = true;    // Text/Memo: the compression flag
  std::uint8_t precision = 18;  // Numeric
  std::uint8_t scale = 4;       // Numeric
};

enum class RowLayout {
  Plain,
  Relocated,  // stored elsewhere behind an overflow pointer
  Deleted,    // written, then deleted (not expected back)
  Short,      // written with only the first `shortColumns` columns
};

struct BuiltRow {
  std::vector<Value> values;
  RowLayout layout = RowLayout::Plain;
  std::size_t shortColumns = 0;
};

struct BuiltTable {
  std::u16string name;
  std::vector<BuiltColumn> columns;
  std::vector<BuiltRow> rows;
};

// The whole file. Precondition: values match their column types.
std::vector<std::uint8_t> buildDatabase(const std::vector<BuiltTable>& tables);

// The rows a reader must return, in scan order (Deleted rows dropped,
// missing columns of Short rows as NULL or false).
std::vector<std::vector<Value>> expectedRows(const BuiltTable& table);

// A table of the program's own shape (ID, 节目名称, 直播地址, 添加时间,
// 检测信息) with `count` generated rows; every tenth row has memos over 4 KB.
BuiltTable sourceTable(std::size_t count);

// A table with one column of every type and rows covering NULLs, limits,
// compressed and plain text, and long values of every placement.
BuiltTable allTypesTable();

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace tivora::jet::testing
