/*
 * Keeps the source rows behind one mutex in ascending ID order, so a lookup by ID is a binary
 * search and a row's number is its index plus one. An edit becomes a Change that is applied to the
 * rows and reported to the observer while the lock is held. While a reload is in flight the change
 * also goes into a journal, and finishReload replays the entries newer than its ticket onto the
 * rows read from the store before swapping them in. Tickets, marks and journal entries draw on one
 * counter, so comparing two of them tells which came first.
 */
#include "listview/source_grid.h"

#include "common/channels/channel_name.h"

#include <algorithm>

#include "common/process_slot.h"
#include "common/text_rules.h"

namespace tivora {

// One change to the rows, kept as data so a reload can apply it again to
// the rows it read.
struct SourceGrid::Change {
  enum class Kind { Verdict, Text, Stability, Colour, Checked, Remove, Merge, InvertChecks, Renumber };
  explicit Change(Kind k) : kind(k) {}
  Kind kind;
  // Rows are named by ID and not by position, because a replay meets freshly read rows in which
  // the same record may stand elsewhere.
  long long id = 0;  // Verdict, Text, Stability, Colour, Checked
  int column = 0;    // Text
  std::string text;  // Verdict, Text
  RecentOutcomes recent;  // Stability
  std::optional<CheckReason> reason;  // Stability, when a check gave one
  std::uint32_t colour = 0;
  bool checked = false;
  std::vector<long long> ids;  // Remove
  std::vector<GridRow> rows;   // Merge: ascending, unique IDs
  // Merge: the mark that says when the rows were in the store. A replay compares it with the
  // reload's ticket to tell whether the snapshot already covered them.
  std::uint64_t storedMark = 0;
};

// Stability, reason and channel are worked out on each call, so an edited name shows its new
// channel at once. The other columns are 1-based, column 2 reading text[1]; column 0 and columns
// past the end give an empty string.
std::string cellTextOf(const GridRow& row, int column) {
  if (column == SourceGrid::kStabilityColumn) return stabilityText(row.stability);
  if (column == SourceGrid::kReasonColumn) return reasonText(row.reason);
  if (column == SourceGrid::kChannelColumn) return channelOfName(row.text[1], row.tvgId);
  if (column < 1 || column > static_cast<int>(row.text.size())) return {};
  return row.text[static_cast<std::size_t>(column - 1)];
}

namespace {

// Columns setCellText writes: the stability follows the check history and
// the ID column is the key.
bool writableTextColumn(int column) {
  // This is the only range check before applyChange writes text[column - 1], so each method that
  // builds a Text change has to ask it first.
  return column >= 1 && column <= SourceGrid::kGroupColumn && column != SourceGrid::kIdColumn;
}

using Notify = std::function<void(GridChange::Kind, int, int)>;

// Makes the numeric ID and column 6 agree, from whichever is set.
void normalise(GridRow& row) {
  // The number wins when both are set: id 7 with the text "007" ends up as "7". With neither set
  // the ID stays 0 and makeKeyed drops the row.
  if (row.id == 0 && !row.text[5].empty()) {
    row.id = leadingNumber(row.text[5]);
  } else if (row.id != 0) {
    row.text[5] = formatInteger(row.id);
  }
}

bool byId(const GridRow& a, const GridRow& b) { return a.id < b.id; }

// Normalised, without rows that have no ID, in ascending ID order, each ID
// once (the first row given for it wins).
void makeKeyed(std::vector<GridRow>& rows) {
  // Has to come before the filter below: a row whose ID is given only as text still has id 0 here
  // and would be thrown away.
  for (GridRow& r : rows) normalise(r);
  std::erase_if(rows, [](const GridRow& r) { return r.id <= 0; });
  // Input already in order skips the sort. The sort must be stable for the first duplicate to win:
  // 5a, 3, 5b becomes 3, 5a, 5b, and unique, which drops only neighbouring repeats, then keeps 5a.
  if (!std::is_sorted(rows.begin(), rows.end(), byId)) std::stable_sort(rows.begin(), rows.end(), byId);
  rows.erase(std::unique(rows.begin(), rows.end(), [](const GridRow& a, const GridRow& b) { return a.id == b.id; }),
             rows.end());
}

// Binary search, so it is right only on rows in makeKeyed's order. The -1 for a missing ID lets
// callers add one and get 0, which is no data row.
long indexOf(const std::vector<GridRow>& rows, long long id) {
  if (id == 0) return -1;
  const auto it =
      std::lower_bound(rows.begin(), rows.end(), id, [](const GridRow& r, long long want) { return r.id < want; });
  if (it != rows.end() && it->id == id) return static_cast<long>(it - rows.begin());
  return -1;
}

void report(const Notify* notify, GridChange::Kind kind, int first, int last) {
  // An empty range is dropped here, so callers can report 1 to size without first testing for an
  // empty grid.
  if (notify != nullptr && first <= last) (*notify)(kind, first, last);
}

bool removeFrom(std::vector<GridRow>& rows, const std::vector<long long>& ids, std::vector<long long>* removed,
                const Notify* notify) {
  // Rows are only marked in this loop. The vector stays whole and ordered for indexOf, and an ID
  // given twice is found marked and counted once.
  std::vector<char> doomed(rows.size(), 0);
  bool any = false;
  for (long long id : ids) {
    const long i = indexOf(rows, id);
    if (i < 0 || doomed[static_cast<std::size_t>(i)]) continue;
    doomed[static_cast<std::size_t>(i)] = 1;
    any = true;
    if (removed) removed->push_back(id);
  }
  if (!any) return false;
  // Blocks are reported from the bottom up, so each block's positions are
  // still right when the observer applies it after the ones before; the
  // rows themselves are closed up in one pass.
  for (long end = static_cast<long>(rows.size()) - 1; end >= 0;) {
    if (!doomed[static_cast<std::size_t>(end)]) {
      --end;
      continue;
    }
    long begin = end;
    while (begin > 0 && doomed[static_cast<std::size_t>(begin - 1)]) --begin;
    // With rows 2, 3 and 5 of six marked, 5..5 is reported first and then 2..3.
    report(notify, GridChange::Kind::RowsRemoved, static_cast<int>(begin) + 1, static_cast<int>(end) + 1);
    end = begin - 1;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (doomed[i]) continue;
    // Survivors move down in their old order, which keeps the IDs ascending. The test avoids
    // moving a row onto itself before the first gap.
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.erase(rows.begin() + static_cast<long>(kept), rows.end());
  return true;
}

// Adds the rows whose IDs `rows` lacks, each at its place; `add` is keyed.
std::size_t mergeInto(std::vector<GridRow>& rows, std::vector<GridRow> add, const Notify* notify) {
  // A row already in the grid wins over the one being added, so its tick, colour and verdict stay
  // as they are.
  std::erase_if(add, [&](const GridRow& r) { return indexOf(rows, r.id) >= 0; });
  if (add.empty()) return 0;
  const std::size_t count = add.size();
  // Since add is ascending, its first ID lying above the last existing one means all of them do,
  // and only the new rows need position numbers.
  if (rows.empty() || add.front().id > rows.back().id) {
    // New records get higher IDs than any before them: the usual case.
    const int first = static_cast<int>(rows.size()) + 1;
    long long position = first;
    for (GridRow& r : add) r.text[0] = formatInteger(position++);
    rows.insert(rows.end(), std::make_move_iterator(add.begin()), std::make_move_iterator(add.end()));
    report(notify, GridChange::Kind::RowsInserted, first, static_cast<int>(rows.size()));
    return count;
  }
  // Rows of two imports arriving interleaved: one merge pass. Each added
  // row is reported at its final place, top down, so every report is right
  // once the ones before it are applied.
  std::vector<GridRow> merged;
  merged.reserve(rows.size() + add.size());
  std::vector<int> placed;
  std::size_t a = 0;
  // i runs one past the last row so that added IDs above it are still taken. Existing 10, 20, 40
  // with added 15, 30, 50 gives 10, 15, 20, 30, 40, 50 and placed 2, 4, 6.
  for (std::size_t i = 0; i <= rows.size(); ++i) {
    while (a < add.size() && (i == rows.size() || add[a].id < rows[i].id)) {
      placed.push_back(static_cast<int>(merged.size()) + 1);
      merged.push_back(std::move(add[a++]));
    }
    if (i < rows.size()) merged.push_back(std::move(rows[i]));
  }
  rows.swap(merged);
  // Neighbouring positions are joined into one report: placed 2, 3, 6 gives 2..3 and then 6..6.
  for (std::size_t k = 0; k < placed.size();) {
    std::size_t j = k;
    while (j + 1 < placed.size() && placed[j + 1] == placed[j] + 1) ++j;
    report(notify, GridChange::Kind::RowsInserted, placed[k], placed[j]);
    k = j + 1;
  }
  // Every row below the first one added has moved.
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].text[0] = formatInteger(static_cast<long long>(i) + 1);
  report(notify, GridChange::Kind::RowsChanged, 1, static_cast<int>(rows.size()));
  return count;
}

}  // namespace

// Applies `c` to `rows`. Returns whether anything changed; `removed` gets
// the IDs a Remove took out.
static bool applyChange(std::vector<GridRow>& rows, const SourceGrid::Change& c, const Notify* notify,
                        std::vector<long long>* removed = nullptr, std::size_t* merged = nullptr);

// Works on the live rows and on the private rows of a reload alike. A reload passes no notify, so
// the observer hears nothing of the replay until the rows are swapped in.
bool applyChange(std::vector<GridRow>& rows, const SourceGrid::Change& c, const Notify* notify,
                 std::vector<long long>* removed, std::size_t* merged) {
  using Kind = SourceGrid::Change::Kind;
  switch (c.kind) {
    case Kind::Verdict:
    case Kind::Text:
    case Kind::Stability:
    case Kind::Colour:
    case Kind::Checked: {
      const long i = indexOf(rows, c.id);
      // The record may be deleted by now, or absent from the rows a reload read; the change then
      // lapses and the caller gets false.
      if (i < 0) return false;
      GridRow& r = rows[static_cast<std::size_t>(i)];
      if (c.kind == Kind::Verdict) {
        r.text[4] = c.text;
        r.colour = c.colour;
      } else if (c.kind == Kind::Text) {
        r.text[static_cast<std::size_t>(c.column - 1)] = c.text;
      } else if (c.kind == Kind::Stability) {
        r.stability = c.recent;
        // A change without a reason leaves the row's earlier reason standing.
        if (c.reason) r.reason = *c.reason;
      } else if (c.kind == Kind::Colour) {
        r.colour = c.colour;
      } else {
        r.checked = c.checked;
      }
      report(notify, GridChange::Kind::RowsChanged, static_cast<int>(i) + 1, static_cast<int>(i) + 1);
      return true;
    }
    case Kind::Remove:
      return removeFrom(rows, c.ids, removed, notify);
    case Kind::Merge: {
      const std::size_t n = mergeInto(rows, c.rows, notify);
      if (merged) *merged = n;
      return n > 0;
    }
    case Kind::InvertChecks:
      for (GridRow& r : rows) r.checked = !r.checked;
      report(notify, GridChange::Kind::RowsChanged, 1, static_cast<int>(rows.size()));
      return !rows.empty();
    case Kind::Renumber:
      for (std::size_t i = 0; i < rows.size(); ++i) rows[i].text[0] = formatInteger(static_cast<long long>(i) + 1);
      report(notify, GridChange::Kind::RowsChanged, 1, static_cast<int>(rows.size()));
      return !rows.empty();
  }
  return false;
}

long SourceGrid::findLocked(long long id) const { return indexOf(rows_, id); }

// The caller holds mutex_. Positions must be turned into IDs under that same hold, or another
// thread could shift the rows in between.
bool SourceGrid::applyLocked(Change change) {
  const Notify notify = [this](GridChange::Kind kind, int first, int last) { this->notify(kind, first, last); };
  std::shared_ptr<Change> kept;
  if (reloadsInFlight_ > 0) kept = std::make_shared<Change>(change);
  const bool changed = applyChange(rows_, change, &notify);
  ++sequence_;
  // Journalled even when nothing changed here: an ID missing from the shown rows may be among
  // those the reload is reading.
  if (kept) journal_.emplace_back(sequence_, std::move(kept));
  return changed;
}

// Steps the counter as well as reading it, so anything numbered later compares as greater than
// this mark.
std::uint64_t SourceGrid::mark() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ++sequence_;
}

// Call this before reading the store: changes made from here on get higher numbers and are
// replayed, while earlier ones are not. Each ticket has to end in finishReload or abandonReload,
// or the count stays up and the journal keeps growing.
ReloadTicket SourceGrid::beginReload() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++reloadsInFlight_;
  return ReloadTicket{++sequence_};
}

void SourceGrid::abandonReload(ReloadTicket) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The journal serves all reloads in flight, so it is emptied only when the last of them ends.
  if (reloadsInFlight_ > 0 && --reloadsInFlight_ == 0) journal_.clear();
}

bool SourceGrid::finishReload(ReloadTicket ticket, std::vector<GridRow> rows, std::vector<GridRow>* replaced) {
  // Done before taking the lock, so sorting a large table does not hold up other users of the
  // grid.
  makeKeyed(rows);
  std::lock_guard<std::mutex> lock(mutex_);
  auto done = [this] {
    if (reloadsInFlight_ > 0 && --reloadsInFlight_ == 0) journal_.clear();
  };
  if (ticket.mark < landedMark_) {
    // A newer snapshot is shown already.
    done();
    // Whichever rows end up not shown leave through replaced: the refused ones here, the former
    // ones at the end.
    if (replaced) *replaced = std::move(rows);
    return false;
  }
  bool moved = false;
  for (const auto& [at, change] : journal_) {
    // Entries this old are kept for another reload that began earlier. With ticket 10, a change
    // numbered 8 is skipped and one numbered 12 is applied.
    if (at <= ticket.mark) continue;
    // Rows stored before the snapshot began are in it, or were deleted since.
    if (change->kind == Change::Kind::Merge && change->storedMark < ticket.mark) continue;
    const bool changed = applyChange(rows, *change, nullptr);
    // Only removing and merging shift rows. The position column is therefore rewritten once after
    // the loop, however many changes were replayed.
    moved = moved || (changed && (change->kind == Change::Kind::Remove || change->kind == Change::Kind::Merge));
  }
  if (moved) applyChange(rows, Change{Change::Kind::Renumber}, nullptr);
  const int oldData = static_cast<int>(rows_.size());
  const int newData = static_cast<int>(rows.size());
  rows_.swap(rows);
  // Holds when the snapshot began and not when it landed. Rows stored while it was being read may
  // be missing from it, and their merge, with a later mark, must still be let in.
  landedMark_ = ticket.mark;
  ++sequence_;
  done();
  // The difference in length is reported at the tail, then every row as changed: going from 100 to
  // 103 rows gives inserted 101..103 and changed 1..103.
  if (newData > oldData) notify(GridChange::Kind::RowsInserted, oldData + 1, newData);
  else if (newData < oldData) notify(GridChange::Kind::RowsRemoved, newData + 1, oldData);
  if (newData > 0) notify(GridChange::Kind::RowsChanged, 1, newData);
  if (replaced) *replaced = std::move(rows);
  return true;
}

std::vector<GridRow> SourceGrid::replaceRows(std::vector<GridRow> rows) {
  // The lock is free between the two calls, so a change slipping in is journalled and replayed.
  // Should a reload begun later land in that gap, the caller gets its own rows back, keyed,
  // instead of the former ones.
  const ReloadTicket ticket = beginReload();
  std::vector<GridRow> old;
  finishReload(ticket, std::move(rows), &old);
  return old;
}

bool SourceGrid::setVerdictById(long long id, std::string verdict, std::uint32_t colour) {
  Change c{Change::Kind::Verdict};
  c.id = id;
  c.text = std::move(verdict);
  c.colour = colour;
  std::lock_guard<std::mutex> lock(mutex_);
  return applyLocked(std::move(c));
}

bool SourceGrid::setCellTextById(long long id, int column, std::string text) {
  // False therefore means either a column that cannot be written or an ID that is not in the grid.
  if (!writableTextColumn(column)) return false;
  Change c{Change::Kind::Text};
  c.id = id;
  c.column = column;
  c.text = std::move(text);
  std::lock_guard<std::mutex> lock(mutex_);
  return applyLocked(std::move(c));
}

bool SourceGrid::setStabilityById(long long id, RecentOutcomes recent) {
  Change c{Change::Kind::Stability};
  c.id = id;
  c.recent = recent;
  std::lock_guard<std::mutex> lock(mutex_);
  return applyLocked(std::move(c));
}

bool SourceGrid::setStabilityById(long long id, RecentOutcomes recent, CheckReason reason) {
  Change c{Change::Kind::Stability};
  c.id = id;
  c.recent = recent;
  c.reason = reason;
  std::lock_guard<std::mutex> lock(mutex_);
  return applyLocked(std::move(c));
}

bool SourceGrid::setRowColourById(long long id, std::uint32_t colour) {
  Change c{Change::Kind::Colour};
  c.id = id;
  c.colour = colour;
  std::lock_guard<std::mutex> lock(mutex_);
  return applyLocked(std::move(c));
}

// storedMark has to be taken with mark() after the rows are committed. A mark below a reload's
// ticket is read as "the snapshot has these", so one taken too early could lose rows that the
// snapshot missed. Returns how many rows were really added.
std::size_t SourceGrid::mergeRows(std::vector<GridRow> rows, std::uint64_t storedMark) {
  makeKeyed(rows);
  if (rows.empty()) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  // The snapshot on show began after these rows were stored. Any of them it lacks have been
  // deleted since, and merging would bring them back.
  if (storedMark < landedMark_) return 0;
  // A copy only for a reload in flight; the slice itself moves into the rows.
  std::shared_ptr<Change> kept;
  if (reloadsInFlight_ > 0) {
    kept = std::make_shared<Change>(Change::Kind::Merge);
    // This copy has to be made before the rows are moved into the grid below.
    kept->rows = rows;
    kept->storedMark = storedMark;
  }
  const Notify notify = [this](GridChange::Kind kind, int first, int last) { this->notify(kind, first, last); };
  const std::size_t added = mergeInto(rows_, std::move(rows), &notify);
  ++sequence_;
  if (kept) journal_.emplace_back(sequence_, std::move(kept));
  return added;
}

// Moves the rows into a roomier buffer so that later appends need not reallocate. Order and
// content stay the same, so nothing is reported or journalled.
std::vector<GridRow> SourceGrid::adoptStorage(std::vector<GridRow> room) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A buffer that is no larger goes straight back, contents untouched.
  if (room.capacity() <= rows_.capacity()) return room;
  room.clear();
  room.insert(room.end(), std::make_move_iterator(rows_.begin()), std::make_move_iterator(rows_.end()));
  // After the swap room is the former buffer with its moved-from rows, handed back for the caller
  // to dispose of.
  rows_.swap(room);
  return room;
}

// Returns the IDs that were in the grid, each once and in the order given. It does the journalling
// itself because applyLocked has no way to pass that list out.
std::vector<long long> SourceGrid::removeIds(const std::vector<long long>& ids) {
  Change c{Change::Kind::Remove};
  c.ids = ids;
  std::vector<long long> removed;
  const Notify notify = [this](GridChange::Kind kind, int first, int last) { this->notify(kind, first, last); };
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Change> kept;
  if (reloadsInFlight_ > 0) kept = std::make_shared<Change>(c);
  applyChange(rows_, c, &notify, &removed);
  ++sequence_;
  if (kept) journal_.emplace_back(sequence_, std::move(kept));
  return removed;
}

int SourceGrid::rowOfId(long long id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(findLocked(id) + 1);
}

long long SourceGrid::idOfRow(int row) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return isDataRow(row) ? rows_[static_cast<std::size_t>(row - 1)].id : 0;
}

SourceGrid& sourceGrid() { return processSlot<SourceGrid>().get(); }
void bindSourceGrid(SourceGrid* grid) { processSlot<SourceGrid>().bind(grid); }

void SourceGrid::notify(GridChange::Kind kind, int first, int last) {
  // Runs with mutex_ held, so an observer must not call the grid's locking methods: the mutex is
  // not recursive and the thread would wait on itself.
  if (observer_ && first <= last) observer_(GridChange{kind, first, last});
}

int SourceGrid::rowCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Row 0, the header, is counted: five data rows give 6, which is why deleteCheckedRows subtracts
  // one.
  return static_cast<int>(rows_.size()) + 1;
}

// The position numbers shown in the rows below stay as they were until renumber runs.
void SourceGrid::deleteRow(int row) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!isDataRow(row)) return;
  Change c{Change::Kind::Remove};
  c.ids = {rows_[static_cast<std::size_t>(row - 1)].id};
  applyLocked(std::move(c));
}

std::string SourceGrid::cellText(int row, int column) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!isDataRow(row)) return {};
  return cellTextOf(rows_[static_cast<std::size_t>(row - 1)], column);
}

void SourceGrid::setCellText(int row, int column, std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The header, rows out of range and unwritable columns are ignored without a word to the caller.
  if (!isDataRow(row) || !writableTextColumn(column)) return;
  Change c{Change::Kind::Text};
  c.id = rows_[static_cast<std::size_t>(row - 1)].id;
  c.column = column;
  c.text = std::move(text);
  applyLocked(std::move(c));
}

bool SourceGrid::isChecked(int row) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return isDataRow(row) && rows_[static_cast<std::size_t>(row - 1)].checked;
}

void SourceGrid::setChecked(int row, bool checked) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!isDataRow(row)) return;
  Change c{Change::Kind::Checked};
  c.id = rows_[static_cast<std::size_t>(row - 1)].id;
  c.checked = checked;
  applyLocked(std::move(c));
}

void SourceGrid::invertChecks() {
  std::lock_guard<std::mutex> lock(mutex_);
  applyLocked(Change{Change::Kind::InvertChecks});
}

void SourceGrid::renumber() {
  std::lock_guard<std::mutex> lock(mutex_);
  applyLocked(Change{Change::Kind::Renumber});
}

std::uint32_t SourceGrid::rowColour(int row) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return isDataRow(row) ? rows_[static_cast<std::size_t>(row - 1)].colour : 0;
}

void SourceGrid::setRowColour(int row, std::uint32_t colour) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!isDataRow(row)) return;
  Change c{Change::Kind::Colour};
  c.id = rows_[static_cast<std::size_t>(row - 1)].id;
  c.colour = colour;
  applyLocked(std::move(c));
}

// Gives a copy, which stays valid after the lock is released but does not follow later changes. A
// row out of range gives a default GridRow.
GridRow SourceGrid::row(int row) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return isDataRow(row) ? rows_[static_cast<std::size_t>(row - 1)] : GridRow{};
}

GridColumn SourceGrid::column(int column) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (column < 0 || column >= kColumnCount) return {};
  return columns_[static_cast<std::size_t>(column)];
}

void SourceGrid::setColumn(int column, GridColumn spec) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (column < 0 || column >= kColumnCount) return;
  columns_[static_cast<std::size_t>(column)] = std::move(spec);
  // A column change has no row range; 0..0 is passed because notify drops a range whose first
  // exceeds its last.
  notify(GridChange::Kind::ColumnsChanged, 0, 0);
}

void SourceGrid::setObserver(Observer observer) {
  // Observers are called only under this lock, so once this method returns the former one is
  // neither running nor called again.
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

// fn runs under the lock: it must not call back into the grid, and it must copy out what it needs,
// since references into the rows may dangle after a later change.
void SourceGrid::withRows(const std::function<void(const std::vector<GridRow>& rows)>& fn) const {
  std::lock_guard<std::mutex> lock(mutex_);
  fn(rows_);
}

namespace {
// Index of the first row with an ID above afterId, whether or not afterId itself still exists: in
// 3, 7, 9 both 7 and 8 lead to index 2.
std::size_t firstAfter(const std::vector<GridRow>& rows, long long afterId) {
  return static_cast<std::size_t>(
      std::upper_bound(rows.begin(), rows.end(), afterId, [](long long want, const GridRow& r) { return want < r.id; }) -
      rows.begin());
}
}  // namespace

// Lets a caller walk the grid in slices with the lock released in between, passing each returned
// ID as the next afterId. Rows added or removed between calls do not upset the walk. 0 means no
// row was left, as stored IDs are above 0.
long long SourceGrid::visitRowsAfter(long long afterId, std::size_t limit,
                                     const std::function<void(const GridRow& row)>& fn) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t begin = firstAfter(rows_, afterId);
  // A limit of 0 counts as 1; otherwise nothing would be visited and the result would look like
  // the end of the rows.
  const std::size_t end = std::min(rows_.size(), begin + std::max<std::size_t>(limit, 1));
  long long last = 0;
  for (std::size_t i = begin; i < end; ++i) {
    fn(rows_[i]);
    last = rows_[i].id;
  }
  return last;
}

// Searches to the last row without wrapping, calling want under the lock. The position holds only
// until the rows next change, while the ID in the returned copy goes on naming the record.
std::optional<GridRow> SourceGrid::findRowAfter(long long afterId, const std::function<bool(const GridRow& row)>& want,
                                                int* position) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = firstAfter(rows_, afterId); i < rows_.size(); ++i) {
    if (!want(rows_[i])) continue;
    if (position) *position = static_cast<int>(i) + 1;
    return rows_[i];
  }
  return std::nullopt;
}

}  // namespace tivora
