#include "listview/source_grid.h"

#include <algorithm>

#include "common/text_rules.h"

namespace tivora {

SourceGrid& sourceGrid() {
  static SourceGrid grid;
  return grid;
}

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
  rows_[static_cast<std::size_t>(row - 1)].text[static_cast<std::size_t>(column - 1)] = std::move(text);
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
    rows_[static_cast<std::size_t>(r - 1)] = std::move(rows[k]);
    last = r;
  }
  notify(GridChange::Kind::RowsChanged, first, last);
}

void SourceGrid::replaceRows(std::vector<GridRow> rows) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int oldData = static_cast<int>(rows_.size());
  const int newData = static_cast<int>(rows.size());
  rows_ = std::move(rows);
  if (newData > oldData) notify(GridChange::Kind::RowsInserted, oldData + 1, newData);
  else if (newData < oldData) notify(GridChange::Kind::RowsRemoved, newData + 1, oldData);
  if (newData > 0) notify(GridChange::Kind::RowsChanged, 1, newData);
}

std::vector<GridRow> SourceGrid::takeRows() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<GridRow> out;
  out.swap(rows_);
  if (!out.empty()) notify(GridChange::Kind::RowsRemoved, 1, static_cast<int>(out.size()));
  return out;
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

}  // namespace tivora
