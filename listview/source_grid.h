// SourceGrid: the program's working copy of the source table, as rows and
// cells, independent of any widget.
//
// Row 0 is the header row; data rows are numbered 1..N and rowCount() is
// N + 1. Columns: 0 the tick, 1 the row position, 2 name, 3 address, 4 added
// time, 5 check information, 6 the record's ID (hidden), 7 the group, 8 the
// channel the name gives (worked out when read), 9 why the latest check
// ended and 10 the stability (the group, the reason and the stability are
// kept beside the table, not in it). Every row has one text colour for all
// its cells (a Windows colour value 0x00BBGGRR).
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
//
// Invariants the grid keeps whatever its callers do: every row has a record
// ID, no ID appears twice, and the rows stand in ascending ID order (the
// order of the table). All changes go through one sequence: the grid equals
// the last reload that landed plus every change applied after its snapshot
// began (see beginReload).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/sidecar/check_history.h"
#include "store/sidecar/recent_outcomes.h"

namespace tivora {

struct GridRow {
  bool checked = false;
  std::uint32_t colour = 0;
  std::array<std::string, 7> text;  // columns 1..7 (GBK)
  // Column 9: why the latest check ended, from the history; its text is
  // made when the cell is read.
  CheckReason reason = CheckReason::None;
  // Column 10: its text ("8/10") is made when the cell is read, so a reload
  // builds none for rows nobody looks at.
  RecentOutcomes stability;
  // The tvg-id its playlist gave (UTF-8, from the sidecar; empty for
  // none): where there is one it names the channel (column 8).
  std::string tvgId;
  // The record's ID as a number; kept equal to column 6 by the grid (a row
  // placed with only one of the two gets the other from it).
  long long id = 0;
};

// The text of a data row's cell in `column` (1 to 10; empty for any other).
std::string cellTextOf(const GridRow& row, int column);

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

// A reload in flight: where the grid's sequence of changes stood when its
// snapshot of the store began.
struct ReloadTicket {
  std::uint64_t mark = 0;
};

class SourceGrid {
 public:
  static constexpr int kColumnCount = 11;
  static constexpr int kIdColumn = 6;
  static constexpr int kGroupColumn = 7;
  static constexpr int kChannelColumn = 8;
  static constexpr int kReasonColumn = 9;
  static constexpr int kStabilityColumn = 10;
  using Observer = std::function<void(const GridChange&)>;

  int rowCount() const;  // header row included

  // Removes one data row; the rows below move up.
  void deleteRow(int row);

  // Cell text; column 0 holds no text. Returns a copy.
  std::string cellText(int row, int column) const;
  // Columns 1 to 5 and the group; the ID column is the grid's key and is
  // never written, and the stability has setStabilityById.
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

  // Makes `rows` the data rows at once (the header row stays), outside a
  // reload: start-up and tests. Rows are put in ascending ID order; rows
  // without an ID and repeats of an ID are dropped. Returns the rows
  // replaced.
  std::vector<GridRow> replaceRows(std::vector<GridRow> rows);

  // A reload in two steps. beginReload before the store is read; from then
  // on the grid keeps every change it applies. finishReload makes `rows`
  // (the store as read after beginReload) the data rows, with those changes
  // applied to them again, so a delete, verdict or import that landed while
  // the store was being read is not undone. A ticket older than the last
  // reload that landed is refused (false) and changes nothing. `replaced`
  // (when given) gets the rows given up, for their memory.
  ReloadTicket beginReload();
  bool finishReload(ReloadTicket ticket, std::vector<GridRow> rows, std::vector<GridRow>* replaced = nullptr);
  // Ends a reload that will not land (the store could not be read).
  void abandonReload(ReloadTicket ticket);

  // A point in the grid's sequence of changes. An import takes one right
  // after its rows are stored and hands it to mergeRows with them.
  std::uint64_t mark();

  // Writes addressed by record ID, for any thread. Each returns whether the
  // ID was in the grid; an absent ID changes nothing.
  bool setVerdictById(long long id, std::string verdict, std::uint32_t colour);
  bool setCellTextById(long long id, int column, std::string text);
  bool setStabilityById(long long id, RecentOutcomes recent);
  // The stability and the latest check's reason together, as a check ends.
  bool setStabilityById(long long id, RecentOutcomes recent, CheckReason reason);
  bool setRowColourById(long long id, std::uint32_t colour);
  // Puts stored rows into the grid by ID, each at its place in ID order. An
  // ID the grid already holds keeps its row (a reload put it there from the
  // store, as new as these rows or newer), and when a reload whose snapshot
  // began after `storedMark` has landed, the rows are left out entirely:
  // that reload showed them already, or they were deleted since. Returns
  // the number of rows added.
  std::size_t mergeRows(std::vector<GridRow> rows, std::uint64_t storedMark);
  // mergeRows for rows stored just now.
  std::size_t appendRows(std::vector<GridRow> rows) { return mergeRows(std::move(rows), mark()); }
  // Takes `room` (an empty vector whose memory the caller has already
  // touched) as the rows' storage when it holds more than the grid's own, so
  // the merges that follow never regrow the rows under the lock: moving a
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
  // after ID `afterId` (at the top when 0). The rows are always in strictly
  // ascending ID order, so a walk resumed by ID never repeats a row or skips
  // one that stayed, whatever changes between calls, and ends. Returns the
  // ID of the last row visited, 0 when none was left.
  long long visitRowsAfter(long long afterId, std::size_t limit, const std::function<void(const GridRow& row)>& fn) const;

  // The first row after ID `afterId` (from the top when 0) that `want`
  // accepts, copied, and its row number in `position`; nullopt when none is
  // left.
  std::optional<GridRow> findRowAfter(long long afterId, const std::function<bool(const GridRow& row)>& want,
                                      int* position = nullptr) const;

  // One change to the rows, as the grid keeps it.
  struct Change;

 private:
  void notify(GridChange::Kind kind, int first, int last);
  bool isDataRow(int row) const { return row >= 1 && row <= static_cast<int>(rows_.size()); }
  // Index into rows_ of `id`, or -1; the caller holds the lock.
  long findLocked(long long id) const;
  // Applies one change to the shown rows (reporting it) and keeps it for
  // the reloads in flight; the caller holds the lock. Returns whether it
  // changed anything.
  bool applyLocked(Change change);

  mutable std::mutex mutex_;
  std::vector<GridRow> rows_;  // data rows, ascending IDs; rows_[i] is row i + 1
  std::array<GridColumn, kColumnCount> columns_{};
  Observer observer_;
  std::uint64_t sequence_ = 0;       // advances with every mark, reload and change
  std::uint64_t landedMark_ = 0;     // the snapshot mark of the last reload that landed
  int reloadsInFlight_ = 0;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<const Change>>> journal_;
};

// The process-wide grid shown in the main window ("高级表格1").
SourceGrid& sourceGrid();
// Binds the grid sourceGrid() returns (nullptr unbinds); the application
// object owns it.
void bindSourceGrid(SourceGrid* grid);

}  // namespace tivora
