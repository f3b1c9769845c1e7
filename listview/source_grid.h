// SourceGrid: the program's working copy of the source table, as rows and
// cells, independent of any widget.
//
// Row 0 is the header row; data rows are numbered 1..N and rowCount() is
// N + 1. Columns: 0 the tick, 1 the row position, 2 name, 3 address, 4 added
// time, 5 check information, 6 the record's ID (hidden). Every row has one
// text colour for all its cells (a Windows colour value 0x00BBGGRR).
//
// Thread safety: every operation takes the grid's lock, so the UI thread, an
// import's worker thread, the check run's threads and the check-all toggle
// may all change rows at once. Each change is reported to the observer while
// the lock is held, so observers see changes in the order they happened; an
// observer must only record the change (never call back into the grid).
// Row numbers outside the grid are ignored by writers and read as empty.
//
// Positions change under reloads and deletes, so other threads address rows
// by record ID: a write for an ID that is no longer in the grid is dropped.
// Positions remain for the UI thread's work on what the user sees.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tivora {

struct GridRow {
  bool checked = false;
  std::uint32_t colour = 0;
  std::array<std::string, 6> text;  // columns 1..6 (GBK)
  // The record's ID as a number; kept equal to column 6 by the grid (a row
  // placed with only one of the two gets the other from it).
  long long id = 0;
};

enum class HeaderAlignment { Default, Centre };

struct GridColumn {
  std::string caption;  // GBK
  int width = 0;        // pixels; 0 hides the column
  HeaderAlignment headerAlignment = HeaderAlignment::Default;
  bool checkBoxes = false;
};

struct GridChange {
  enum class Kind { RowsInserted, RowsRemoved, RowsChanged, ColumnsChanged };
  Kind kind;
  int firstRow = 0;  // data rows, 1-based, inclusive
  int lastRow = 0;
};

class SourceGrid {
 public:
  static constexpr int kColumnCount = 7;
  using Observer = std::function<void(const GridChange&)>;

  int rowCount() const;  // header row included

  // Adds empty rows at the end or removes rows from the end; the header row
  // always stays (counts below 1 count as 1).
  void setRowCount(int count);

  // Removes one data row; the rows below move up.
  void deleteRow(int row);

  // Every cell of every row made new and empty (texts, ticks, colours) and
  // the column set-up back to defaults; the row count stays.
  void reset();

  // Cell text; column 0 holds no text. Returns a copy.
  std::string cellText(int row, int column) const;
  void setCellText(int row, int column, std::string text);

  bool isChecked(int row) const;
  void setChecked(int row, bool checked);
  // Flips the tick of every data row, as one change.
  void invertChecks();
  // Writes each data row's position into column 1, as one change.
  void renumber();

  std::uint32_t rowColour(int row) const;
  void setRowColour(int row, std::uint32_t colour);

  // A whole row at once (empty for a row outside the grid).
  GridRow row(int row) const;
  // Replaces rows first.. first + rows.size() - 1, as one change; rows past
  // the end of the grid are dropped.
  void setRows(int first, std::vector<GridRow> rows);
  // Makes `rows` the data rows, however many there were (the header row
  // stays): a reload builds its rows once instead of filling empty ones.
  // Returns the rows replaced.
  std::vector<GridRow> replaceRows(std::vector<GridRow> rows);

  // Writes addressed by record ID, for any thread. Each returns whether the
  // ID was in the grid; an absent ID changes nothing.
  bool setVerdictById(long long id, std::string verdict, std::uint32_t colour);
  bool setCellTextById(long long id, int column, std::string text);
  bool setRowColourById(long long id, std::uint32_t colour);
  // Adds rows after the last one, as one change.
  void appendRows(std::vector<GridRow> rows);
  // Takes `room` (an empty vector whose memory the caller has already
  // touched) as the rows' storage when it holds more than the grid's own, so
  // the appends that follow never regrow the rows under the lock: moving a
  // big grid into fresh memory takes longer than input may wait. Returns the
  // storage given up (or `room` itself), to be freed by the caller.
  std::vector<GridRow> adoptStorage(std::vector<GridRow> room);
  // Removes the rows of these IDs (absent ones are skipped); returns the IDs
  // removed. The rows below move up.
  std::vector<long long> removeIds(const std::vector<long long>& ids);
  // The grid row holding `id`, 0 when none does; the ID of a row, 0 for a
  // row outside the grid.
  int rowOfId(long long id) const;
  long long idOfRow(int row) const;

  GridColumn column(int column) const;
  void setColumn(int column, GridColumn spec);

  // Installs the one observer (or removes it with an empty function).
  void setObserver(Observer observer);

  // Runs `fn` with the lock held, for readers that need several cells of
  // one consistent state. `fn` must not call back into the grid.
  void withRows(const std::function<void(const std::vector<GridRow>& rows)>& fn) const;

  // For readers that walk a big grid without keeping the lock long: calls
  // `fn` under one lock hold for up to `limit` rows, in grid order, starting
  // after the row whose ID is `afterId` (at the top when 0). While the rows
  // are in ascending ID order the walk resumes by ID, so rows added or
  // removed between calls never make it repeat a row or skip one that
  // stayed. Otherwise it resumes after the row of `afterId`, taking all the
  // rest at once, and ends when that row is gone. Returns the ID of the last
  // row visited, 0 when none was left.
  long long visitRowsAfter(long long afterId, std::size_t limit, const std::function<void(const GridRow& row)>& fn) const;

 private:
  void notify(GridChange::Kind kind, int first, int last);
  bool isDataRow(int row) const { return row >= 1 && row <= static_cast<int>(rows_.size()); }
  // Index into rows_ of `id`, or -1; the caller holds the lock.
  long findLocked(long long id) const;
  void recheckOrderLocked();


  mutable std::mutex mutex_;
  std::vector<GridRow> rows_;  // data rows; rows_[i] is row i + 1
  std::array<GridColumn, kColumnCount> columns_{};
  Observer observer_;
  // Rows in ascending ID order (as a reload makes them) are searched by
  // bisection; otherwise by a walk.
  bool sortedById_ = true;
};

// The process-wide grid shown in the main window ("高级表格1").
SourceGrid& sourceGrid();
// Binds the grid sourceGrid() returns (nullptr unbinds); the application
// object owns it.
void bindSourceGrid(SourceGrid* grid);

}  // namespace tivora
