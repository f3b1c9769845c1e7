#include "listview/source_grid.h"

#include <algorithm>

#include "common/process_slot.h"
#include "common/text_rules.h"

namespace tivora {

namespace {

// Makes the numeric ID and column 6 agree, from whichever is set.
void normalise(GridRow& row) {
  if (row.id == 0 && !row.text[5].empty()) {
    row.id = leadingNumber(row.text[5]);
  } else if (row.id != 0 && row.text[5].empty()) {
    row.text[5] = formatInteger(row.id);
  }
}

}  // namespace

long SourceGrid::findLocked(long long id) const {
  if (id == 0) return -1;
  if (sortedById_) {
    const auto it = std::lower_bound(rows_.begin(), rows_.end(), id,
                                     [](const GridRow& r, long long want) { return r.id < want; });
    if (it != rows_.end() && it->id == id) return static_cast<long>(it - rows_.begin());
    return -1;
  }
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].id == id) return static_cast<long>(i);
  }
  return -1;
}

void SourceGrid::recheckOrderLocked() {
  sortedById_ = std::is_sorted(rows_.begin(), rows_.end(),
                               [](const GridRow& a, const GridRow& b) { return a.id < b.id; }) &&
                std::adjacent_find(rows_.begin(), rows_.end(), [](const GridRow& a, const GridRow& b) {
                  return a.id == b.id;
                }) == rows_.end();
}

bool SourceGrid::setVerdictById(long long id, std::string verdict, std::uint32_t colour) {
  std::lock_guard<std::mutex> lock(mutex_);
  const long i = findLocked(id);
  if (i < 0) return false;
  GridRow& r = rows_[static_cast<std::size_t>(i)];
  r.text[4] = std::move(verdict);
  r.colour = colour;
  notify(GridChange::Kind::RowsChanged, static_cast<int>(i) + 1, static_cast<int>(i) + 1);
  return true;
}

bool SourceGrid::setCellTextById(long long id, int column, std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  const long i = findLocked(id);
  if (i < 0 || column < 1 || column >= kColumnCount - 1) return false;  // the ID column stays
  rows_[static_cast<std::size_t>(i)].text[static_cast<std::size_t>(column - 1)] = std::move(text);
  notify(GridChange::Kind::RowsChanged, static_cast<int>(i) + 1, static_cast<int>(i) + 1);
  return true;
}

bool SourceGrid::setRowColourById(long long id, std::uint32_t colour) {
  std::lock_guard<std::mutex> lock(mutex_);
  const long i = findLocked(id);
  if (i < 0) return false;
  rows_[static_cast<std::size_t>(i)].colour = colour;
  notify(GridChange::Kind::RowsChanged, static_cast<int>(i) + 1, static_cast<int>(i) + 1);
  return true;
}

void SourceGrid::appendRows(std::vector<GridRow> rows) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (rows.empty()) return;
  const int first = static_cast<int>(rows_.size()) + 1;
  for (GridRow& r : rows) {
    normalise(r);
    if (sortedById_ && !rows_.empty() && r.id <= rows_.back().id) sortedById_ = false;
    rows_.push_back(std::move(r));
  }
  notify(GridChange::Kind::RowsInserted, first, static_cast<int>(rows_.size()));
}

std::vector<GridRow> SourceGrid::adoptStorage(std::vector<GridRow> room) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (room.capacity() <= rows_.capacity()) return room;
  room.clear();
  room.insert(room.end(), std::make_move_iterator(rows_.begin()), std::make_move_iterator(rows_.end()));
  rows_.swap(room);
  return room;
}

std::vector<long long> SourceGrid::removeIds(const std::vector<long long>& ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<char> doomed(rows_.size(), 0);
  std::vector<long long> removed;
  for (long long id : ids) {
    const long i = findLocked(id);
    if (i < 0 || doomed[static_cast<std::size_t>(i)]) continue;
    doomed[static_cast<std::size_t>(i)] = 1;
    removed.push_back(id);
  }
  if (removed.empty()) return removed;
  // Blocks are reported from the bottom up, so each block's positions are
  // still right when the observer applies it after the ones before.
  for (long end = static_cast<long>(rows_.size()) - 1; end >= 0;) {
    if (!doomed[static_cast<std::size_t>(end)]) {
      --end;
      continue;
    }
    long begin = end;
    while (begin > 0 && doomed[static_cast<std::size_t>(begin - 1)]) --begin;
    rows_.erase(rows_.begin() + begin, rows_.begin() + end + 1);
    notify(GridChange::Kind::RowsRemoved, static_cast<int>(begin) + 1, static_cast<int>(end) + 1);
    end = begin - 1;
  }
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
  if (observer_ && first <= last) observer_(GridChange{kind, first, last});
}

int SourceGrid::rowCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(rows_.size()) + 1;
}

void SourceGrid::setRowCount(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int oldData = static_cast<int>(rows_.size());
  const int newData = std::max(count, 1) - 1;
  if (newData == oldData) return;
  rows_.resize(static_cast<std::size_t>(newData));
  recheckOrderLocked();
  if (newData > oldData) {
    notify(GridChange::Kind::RowsInserted, oldData + 1, newData);
  } else {
    rows_.shrink_to_fit();
    notify(GridChange::Kind::RowsRemoved, newData + 1, oldData);
  }
}

void SourceGrid::deleteRow(int row) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!isDataRow(row)) return;
  rows_.erase(rows_.begin() + (row - 1));
  notify(GridChange::Kind::RowsRemoved, row, row);
}

void SourceGrid::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (GridRow& r : rows_) r = GridRow{};
  recheckOrderLocked();
  columns_.fill(GridColumn{});
  notify(GridChange::Kind::ColumnsChanged, 0, 0);
  notify(GridChange::Kind::RowsChanged, 1, static_cast<int>(rows_.size()));
}

std::string SourceGrid::cellText(int row, int column) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!isDataRow(row) || column < 1 || column >= kColumnCount) return {};
  return rows_[static_cast<std::size_t>(row - 1)].text[static_cast<std::size_t>(column - 1)];
}

void SourceGrid::setCellText(int row, int column, std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!isDataRow(row) || column < 1 || column >= kColumnCount) return;
  GridRow& r = rows_[static_cast<std::size_t>(row - 1)];
  r.text[static_cast<std::size_t>(column - 1)] = std::move(text);
  if (column == kColumnCount - 1) {
    r.id = leadingNumber(r.text[5]);
    recheckOrderLocked();
  }
  notify(GridChange::Kind::RowsChanged, row, row);
}

bool SourceGrid::isChecked(int row) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return isDataRow(row) && rows_[static_cast<std::size_t>(row - 1)].checked;
}

void SourceGrid::setChecked(int row, bool checked) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!isDataRow(row)) return;
  rows_[static_cast<std::size_t>(row - 1)].checked = checked;
  notify(GridChange::Kind::RowsChanged, row, row);
}

void SourceGrid::invertChecks() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (GridRow& r : rows_) r.checked = !r.checked;
  notify(GridChange::Kind::RowsChanged, 1, static_cast<int>(rows_.size()));
}

void SourceGrid::renumber() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].text[0] = formatInteger(static_cast<long long>(i) + 1);
  notify(GridChange::Kind::RowsChanged, 1, static_cast<int>(rows_.size()));
}

std::uint32_t SourceGrid::rowColour(int row) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return isDataRow(row) ? rows_[static_cast<std::size_t>(row - 1)].colour : 0;
}

void SourceGrid::setRowColour(int row, std::uint32_t colour) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!isDataRow(row)) return;
  rows_[static_cast<std::size_t>(row - 1)].colour = colour;
  notify(GridChange::Kind::RowsChanged, row, row);
}

GridRow SourceGrid::row(int row) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return isDataRow(row) ? rows_[static_cast<std::size_t>(row - 1)] : GridRow{};
}

void SourceGrid::setRows(int first, std::vector<GridRow> rows) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (first < 1) return;
  int last = first - 1;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const int r = first + static_cast<int>(k);
    if (!isDataRow(r)) break;
    normalise(rows[k]);
    rows_[static_cast<std::size_t>(r - 1)] = std::move(rows[k]);
    last = r;
  }
  recheckOrderLocked();
  notify(GridChange::Kind::RowsChanged, first, last);
}

std::vector<GridRow> SourceGrid::replaceRows(std::vector<GridRow> rows) {
  for (GridRow& r : rows) normalise(r);
  std::lock_guard<std::mutex> lock(mutex_);
  const int oldData = static_cast<int>(rows_.size());
  const int newData = static_cast<int>(rows.size());
  rows_.swap(rows);
  recheckOrderLocked();
  if (newData > oldData) notify(GridChange::Kind::RowsInserted, oldData + 1, newData);
  else if (newData < oldData) notify(GridChange::Kind::RowsRemoved, newData + 1, oldData);
  if (newData > 0) notify(GridChange::Kind::RowsChanged, 1, newData);
  return rows;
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
  notify(GridChange::Kind::ColumnsChanged, 0, 0);
}

void SourceGrid::setObserver(Observer observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

void SourceGrid::withRows(const std::function<void(const std::vector<GridRow>& rows)>& fn) const {
  std::lock_guard<std::mutex> lock(mutex_);
  fn(rows_);
}

long long SourceGrid::visitRowsAfter(long long afterId, std::size_t limit,
                                     const std::function<void(const GridRow& row)>& fn) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t begin = 0;
  if (afterId != 0) {
    if (sortedById_) {
      begin = static_cast<std::size_t>(
          std::upper_bound(rows_.begin(), rows_.end(), afterId,
                           [](long long want, const GridRow& r) { return want < r.id; }) -
          rows_.begin());
    } else {
      const long at = findLocked(afterId);
      if (at < 0) return 0;
      begin = static_cast<std::size_t>(at) + 1;
      limit = rows_.size();
    }
  }
  const std::size_t end = std::min(rows_.size(), begin + std::max<std::size_t>(limit, 1));
  long long last = 0;
  for (std::size_t i = begin; i < end; ++i) {
    fn(rows_[i]);
    last = rows_[i].id;
  }
  // A row without an ID cannot carry the walk on: resume by position then.
  if (end < rows_.size() && last == 0) {
    for (std::size_t i = end; i < rows_.size(); ++i) {
      fn(rows_[i]);
      last = rows_[i].id;
    }
  }
  return last;
}

}  // namespace tivora
