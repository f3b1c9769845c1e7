// Forward cursor over a table's live rows in physical order.
//
// Holds only page numbers and a position; pages are read through the pager
// as the cursor moves, so memory stays flat however large the table is.
// The cursor must not outlive its Table. Not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "store/jet/pager.h"
#include "store/jet/row_pointer.h"
#include "store/jet/status.h"

namespace tivora::jet {

class Table;
struct Row;

// How Text and Memo values reach a reader: decoded to UTF-16, or as Bytes
// holding their stored form (see text_codec.h) for a reader that converts
// them straight into another encoding.
enum class TextForm { Decoded, Stored };

// How a scan hands out a row's values.
struct ReadOptions {
  TextForm text = TextForm::Decoded;
  // When set (one entry per column), only the columns marked true are
  // decoded; the others read as NULL. Must outlive the scan or cursor.
  const std::vector<bool>* columns = nullptr;
};

class Cursor {
 public:
  // `options`: how values are handed out (see table.h); copied.
  Cursor(Table& table, const ReadOptions& options) : table_(&table), options_(options) {}

  // Moves to the next live row and decodes it into *row. *found is false at
  // the end (row untouched). After an error the cursor stays at the end.
  Status next(Row* row, bool* found);

  // Next live row's slot only, without decoding values.
  Status nextId(RowId* id, bool* found);

 private:
  Status start();
  Status advance(RowId* header, bool* found);

  Table* table_;
  ReadOptions options_;
  bool started_ = false;
  bool finished_ = false;
  std::vector<PageNo> pages_;
  std::size_t pageIndex_ = 0;
  std::uint32_t slot_ = 0;
  std::uint16_t slotCount_ = 0;
  PageRef page_;
};

}  // namespace tivora::jet
