// Reading a table with our engine into text fields, and comparing it with
// what an independent reader printed (normalisation described in
// sample_files_test.cpp).
#pragma once

#include <string>
#include <vector>

#include "store/jet/column_value.h"
#include "tests/support/jet_readers.h"

namespace tivora::jet {

struct OurTable {
  std::vector<std::string> columns;
  std::vector<ColumnType> types;
  std::vector<std::vector<testsupport::Field>> rows;
};

// Row order: ours is the scan order (relocated rows at their original slot);
// the other readers list a relocated row where its bytes now are.
enum class Order { Scan, Stored };

bool readOurTable(const std::string& path, const std::string& table, OurTable* out, std::string* error,
                  Order order = Order::Stored);

enum class Reader { MdbExport, MdbReader };

// True when the two texts stand for the same value of a column of `type`.
bool sameField(ColumnType type, const testsupport::Field& ours, const testsupport::Field& theirs, Reader reader);

// gtest expectations: same columns, same row count, every field the same.
void expectSameRows(const OurTable& ours, const testsupport::ReaderTable& theirs, Reader reader);

}  // namespace tivora::jet
