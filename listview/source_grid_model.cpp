/*
 * Serves the grid's rows to Qt views: cells are read straight from the grid, while the row count
 * is a separate figure that moves only as the view is told. A grid change reaches record on
 * whichever thread made it, joins the queue, and applyPendingChanges later turns the queue into
 * Qt's insert, remove and data-changed notifications on the model's thread. Edits go the other
 * way, from setData into the grid, and come back to the view through the same queue. Since record
 * takes pendingMutex_ under the grid's lock, nothing here may call the grid while holding
 * pendingMutex_.
 */
#include "listview/source_grid_model.h"

#include <ctime>

#include <QColor>

#include "common/gbk.h"
#include "common/source_address.h"
#include "listview/headers_tooltip.h"
#include "listview/now_on.h"
#include "listview/stability_tooltip.h"

namespace tivora {

namespace {
QString fromGbk(const std::string& gbk) { return QString::fromStdString(utf8FromGbk(gbk)); }

// Red sits in the lowest byte: 0x000080FF gives red 255, green 128, blue 0.
QColor fromWindowsColour(std::uint32_t c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}
}  // namespace

SourceGridModel::SourceGridModel(SourceGrid& grid, QObject* parent) : QAbstractTableModel(parent), grid_(grid) {
  grid_.setObserver([this](const GridChange& change) { record(change); });
  rows_ = grid_.rowCount() - 1;
}

// The observer captures this model, so it must be gone before the queue it writes to is destroyed.
SourceGridModel::~SourceGridModel() { grid_.setObserver({}); }

void SourceGridModel::record(const GridChange& change) {
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    // Merge with the previous change where that keeps the meaning, so long
    // runs of small changes reach the view as a few.
    if (!pending_.empty()) {
      // Only the newest entry may absorb a change, because an insert or removal in between
      // renumbers the rows. The early returns below need no post: a non-empty queue already has a
      // call on its way, as queue and flag change together under this lock.
      GridChange& last = pending_.back();
      if (last.kind == change.kind && change.kind == GridChange::Kind::RowsChanged) {
        // The union may cover rows that did not change: 3..3 and 10..10 become 3..10, and the
        // extra rows are merely read again.
        last.firstRow = std::min(last.firstRow, change.firstRow);
        last.lastRow = std::max(last.lastRow, change.lastRow);
        return;
      }
      if (last.kind == change.kind && change.kind == GridChange::Kind::ColumnsChanged) return;
      if (last.kind == change.kind && change.kind == GridChange::Kind::RowsRemoved &&
          change.firstRow == last.firstRow) {
        // Rows below a removal move up, so deleting row 5 twice takes the old rows 5 and 6: 5..5
        // grows to 5..6.
        last.lastRow += change.lastRow - change.firstRow + 1;
        return;
      }
      // Only an insert directly below the last one joins it: 11..20 followed by 21..25 becomes
      // 11..25.
      if (last.kind == change.kind && change.kind == GridChange::Kind::RowsInserted &&
          change.firstRow == last.lastRow + 1) {
        last.lastRow = change.lastRow;
        return;
      }
    }
    pending_.push_back(change);
    if (!applyPosted_) {
      applyPosted_ = true;
      post = true;
    }
  }
  // Queued even when the change was made on the UI thread: the grid's lock is still held here, and
  // a view reading cells at once would deadlock on it.
  if (post) QMetaObject::invokeMethod(this, "applyPendingChanges", Qt::QueuedConnection);
}

void SourceGridModel::applyPendingChanges() {
  std::deque<GridChange> changes;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    // Taking the whole queue lets the lock go before any signal is sent, since the slots read the
    // grid. Clearing the flag in the same hold makes the next change post again.
    changes.swap(pending_);
    applyPosted_ = false;
  }
  for (const GridChange& c : changes) {
    switch (c.kind) {
      case GridChange::Kind::RowsInserted: {
        // Grid rows count from 1 and model rows from 0. With 10 rows known, an insert of 11..15 is
        // announced as 10..14 and rows_ becomes 15, changed between the begin and end calls as Qt
        // requires.
        const int first = std::min(c.firstRow - 1, rows_);
        const int count = c.lastRow - c.firstRow + 1;
        beginInsertRows(QModelIndex(), first, first + count - 1);
        rows_ += count;
        endInsertRows();
        break;
      }
      case GridChange::Kind::RowsRemoved: {
        const int first = c.firstRow - 1;
        const int last = std::min(c.lastRow - 1, rows_ - 1);
        // Nothing is announced when the view knows none of the removed rows.
        if (first < 0 || first > last) break;
        beginRemoveRows(QModelIndex(), first, last);
        rows_ -= last - first + 1;
        endRemoveRows();
        break;
      }
      case GridChange::Kind::RowsChanged: {
        const int first = std::max(c.firstRow - 1, 0);
        const int last = std::min(c.lastRow - 1, rows_ - 1);
        // The whole width is refreshed because a row's colour applies to all its cells.
        if (first <= last) emit dataChanged(index(first, 0), index(last, SourceGrid::kColumnCount - 1));
        break;
      }
      case GridChange::Kind::ColumnsChanged:
        emit headerDataChanged(Qt::Horizontal, 0, SourceGrid::kColumnCount - 1);
        emit columnsChanged();
        break;
    }
  }
}

// Gives rows_ and not the grid's own count, which may already be ahead of what the view has been
// told.
int SourceGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int SourceGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : SourceGrid::kColumnCount;
}

QVariant SourceGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int row = index.row() + 1;
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      if (column == 0) return {};
      return fromGbk(grid_.cellText(row, column));
    case Qt::CheckStateRole:
      if (column != 0) return {};
      return grid_.isChecked(row) ? Qt::Checked : Qt::Unchecked;
    case kRecentOutcomesRole:
      if (column != SourceGrid::kStabilityColumn) return {};
      // The view's delegate unpacks this number with RecentOutcomes::fromPacked to draw the marks.
      return QVariant(static_cast<qlonglong>(grid_.row(row).stability.packed()));
    case Qt::ForegroundRole:
      return fromWindowsColour(grid_.rowColour(row));
    case Qt::ToolTipRole: {
      // The cell keeps the stored address; the line label it carries is
      // what people know the line by, and is never opened.
      // The stability cell draws the outcomes; its figure and the dates
      // of the checks are told here.
      if (column == SourceGrid::kStabilityColumn) {
        // One copy of the row keeps its outcomes, ID and address consistent while other threads
        // change the grid. Column n is text[n - 1], so text[2] is the address.
        const GridRow r = grid_.row(row);
        if (r.stability.empty()) return {};
        const QString figure = QStringLiteral("稳定性：") + fromGbk(stabilityText(r.stability));
        const std::string history = stabilityToolTip(r.id, r.text[2]);
        return history.empty() ? figure : figure + QStringLiteral("\n") + fromGbk(history);
      }
      // The verdict says what; its tooltip says why (the reason column may
      // be scrolled away).
      if (column == 5 || column == SourceGrid::kReasonColumn) {
        const GridRow r = grid_.row(row);
        if (r.reason == CheckReason::None) return {};
        return QStringLiteral("原因：") + fromGbk(reasonText(r.reason));
      }
      // What is on now on the channel's guide entry (the index made from
      // the kept guide; nothing without one).
      if (column == SourceGrid::kChannelColumn) {
        const std::shared_ptr<const NowOnIndex> guide = nowOnGuide().index();
        if (!guide) return {};
        const GridRow r = grid_.row(row);
        bool notKept = false;
        const std::string text =
            nowOnText(guide.get(), r.text[1], r.tvgId, static_cast<long long>(std::time(nullptr)), &notKept);
        // The rebuild is only asked for; this tooltip still shows whatever text came back.
        if (notKept) nowOnGuide().askRebuild();
        if (text.empty()) return {};
        return fromGbk(text);
      }
      if (column != 3) return {};
      const GridRow r = grid_.row(row);
      const std::string& address = r.text[2];
      const std::string_view label = lineLabel(address);
      QString tip;
      if (!label.empty()) {
        tip = QStringLiteral("线路：") + fromGbk(std::string(label)) + QStringLiteral("\n打开：") +
              fromGbk(std::string(addressForPlaying(address)));
      }
      // The headers it is played with (its playlist's, or the checks' default).
      if (const std::string headers = headersToolTip(r.id, address); !headers.empty()) {
        // Unlike the label and address, this text is taken as UTF-8, so it skips fromGbk.
        tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + QString::fromStdString(headers);
      }
      if (tip.isEmpty()) return {};
      return tip;
    }
    default:
      return {};
  }
}

// Emits no dataChanged itself, since the grid reports the write to record. Text typed in the
// view's editors bypasses this and is written by record ID in the delegate's setModelData.
bool SourceGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.row() >= rows_) return false;
  const int row = index.row() + 1;
  if (index.column() == 0 && role == Qt::CheckStateRole) {
    grid_.setChecked(row, value.value<Qt::CheckState>() == Qt::Checked || value.toInt() == Qt::Checked);
  } else if (index.column() > 0 && role == Qt::EditRole) {
    grid_.setCellText(row, index.column(), gbkFromUtf8(value.toString().toStdString()));
  } else {
    return false;
  }
  return true;
}

Qt::ItemFlags SourceGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  if (index.column() == 0) return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
  // The group comes from the list it was imported with.
  // The stability comes from the check history.
  // The channel comes from the name, the reason from the history.
  if (index.column() == SourceGrid::kGroupColumn || index.column() == SourceGrid::kChannelColumn ||
      index.column() == SourceGrid::kReasonColumn || index.column() == SourceGrid::kStabilityColumn) {
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  }
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

QVariant SourceGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= SourceGrid::kColumnCount) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  if (role == Qt::DisplayRole) return fromGbk(grid_.column(section).caption);
  if (role == Qt::TextAlignmentRole) {
    // Default is spelled out as left, because an empty answer would leave the alignment to the
    // header view.
    return grid_.column(section).headerAlignment == HeaderAlignment::Centre
               ? QVariant(Qt::AlignCenter)
               : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
  }
  return {};
}

}  // namespace tivora
