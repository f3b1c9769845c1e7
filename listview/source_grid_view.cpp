#include "listview/source_grid_view.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "common/gbk.h"
#include "listview/list_loading.h"
#include "settings/settings.h"

namespace tivora {

namespace {

const QString kTableStyle = QStringLiteral(
    "QTableView { background: #ffffff; alternate-background-color: #f3f7fb; gridline-color: #dde5ee;"
    " border: 1px solid #2d5d8f; selection-background-color: #cfe3fa; selection-color: #0b2a4a; }"
    "QHeaderView::section { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f7fafd,"
    " stop:1 #e3ebf4); color: #1d3550; border: none; border-right: 1px solid #cfd9e4;"
    " border-bottom: 1px solid #b9c8d8; padding: 0 4px; }"
    // The thumb is the one dark thing on a pale track, so nobody takes the
    // track for the thumb.
    "QScrollBar:horizontal { height: 14px; background: #e9eff6; border: none; border-top: 1px solid #d3dde8; }"
    "QScrollBar:vertical { width: 14px; background: #e9eff6; border: none; border-left: 1px solid #d3dde8; }"
    "QScrollBar::handle:horizontal { background: #7f9fc2; border-radius: 4px; min-width: 32px; margin: 3px 2px; }"
    "QScrollBar::handle:vertical { background: #7f9fc2; border-radius: 4px; min-height: 32px; margin: 2px 3px; }"
    "QScrollBar::handle:hover { background: #4f79a8; }"
    "QScrollBar::handle:pressed { background: #2d5d8f; }"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");

// The kept columns end in a line that shows where the rest slides under.
const QString kFrozenStyle = QStringLiteral("QTableView { border: none; border-right: 1px solid #9fb6cf; }");

QColor fromWindowsColour(long long c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

// The stability cell: the latest outcomes as a row of small marks in the
// verdict colours, the newest at the right; places not yet checked are
// faint ticks, so a short history reads as short.
void paintStability(QPainter* painter, const QRect& cell, RecentOutcomes recent, const Settings& s) {
  constexpr int kPad = 4;
  const QRect area = cell.adjusted(kPad, 0, -kPad, 0);
  const int slot = std::clamp(area.width() / kStabilityWindow, 3, 8);
  const int markWidth = std::max(2, slot - 2);
  const int markHeight = std::min(12, std::max(6, cell.height() - 10));
  const int top = cell.top() + (cell.height() - markHeight) / 2;
  const int left = area.right() + 1 - slot * kStabilityWindow;
  const int count = recent.size();
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  for (int k = 0; k < kStabilityWindow; ++k) {
    const QRectF mark(left + k * slot + (slot - markWidth) / 2.0, top, markWidth, markHeight);
    const int index = k - (kStabilityWindow - count);  // into the outcomes, oldest first
    if (index < 0) {
      painter->setBrush(QColor(190, 200, 212));
      painter->drawRect(QRectF(mark.left(), mark.bottom() - 2, mark.width(), 2));
      continue;
    }
    long long colour = s.invalidColor;
    switch (recent.at(index)) {
      case CheckOutcome::Valid:
        colour = s.validColor;
        break;
      case CheckOutcome::TimedOut:
        colour = s.timeoutColor;
        break;
      case CheckOutcome::Invalid:
        colour = s.invalidColor;
        break;
    }
    painter->setBrush(fromWindowsColour(colour));
    painter->drawRoundedRect(mark, 1, 1);
  }
  painter->restore();
}

// Tells the view when an edit of a cell begins and when it has ended, and
// draws the stability marks.
class EditNotifyingDelegate : public QStyledItemDelegate {
 public:
  explicit EditNotifyingDelegate(SourceGridView* view) : QStyledItemDelegate(view), view_(view) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    // Mutable because Qt declares createEditor const. One ID is enough as long as one edit is
    // committed before the next begins.
    editingId_ = view_->gridModel()->grid().idOfRow(index.row() + 1);
    emit view_->editBegins();
    return QStyledItemDelegate::createEditor(parent, option, index);
  }

  // The edited text goes to the record the edit began on: rows may move or
  // go while the editor is open.
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    // The user property is the one Qt marks as an editor's main value, such as text on a
    // QLineEdit, so no editor type is assumed.
    const QByteArray property = editor->metaObject()->userProperty().name();
    const QString text = editor->property(property.constData()).toString();
    view_->gridModel()->grid().setCellTextById(editingId_, index.column(), gbkFromUtf8(text.toStdString()));
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (index.column() != SourceGrid::kStabilityColumn) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    // The cell as any other (background, selection, focus), without its text.
    QStyleOptionViewItem plain = option;
    initStyleOption(&plain, index);
    plain.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &plain, painter, widget);
    const auto recent = RecentOutcomes::fromPacked(index.data(SourceGridModel::kRecentOutcomesRole).toLongLong());
    if (recent && !recent->empty()) paintStability(painter, option.rect, *recent, *currentSettings());
  }

 private:
  SourceGridView* view_;
  mutable long long editingId_ = 0;
};

}  // namespace

bool eventMayEdit(const QEvent* event) {
  if (event == nullptr) return true;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      return static_cast<const QMouseEvent*>(event)->button() == Qt::LeftButton;
    default:
      return true;
  }
}

// The columns kept in view, over the left edge of the main table. Input on
// it is the main table's: the same keys, the same right button, the same
// edit notifications.
class FrozenColumnsView : public QTableView {
 public:
  explicit FrozenColumnsView(SourceGridView* main) : QTableView(main), main_(main) {
    setObjectName(QStringLiteral("高级表格1_固定列"));
  }

  bool editHere(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    setFocus(Qt::OtherFocusReason);
    return QTableView::edit(index, trigger, event);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_F5 || event->key() == Qt::Key_Delete) {
      emit main_->keyPressed(event->key(), event->modifiers());
      event->accept();
      return;
    }
    QTableView::keyPressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    QTableView::mouseReleaseEvent(event);
    if (event->button() == Qt::RightButton) emit main_->rightButtonReleased();
  }
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override {
    if (!eventMayEdit(event)) return false;
    // Tab from the name goes on to a column this table does not show.
    if (index.isValid() && index.column() >= SourceGridView::kFrozenColumns) {
      main_->setFocus(Qt::OtherFocusReason);
      main_->scrollTo(index);
      return main_->QTableView::edit(index, trigger, event);
    }
    return QTableView::edit(index, trigger, event);
  }
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
    const QModelIndex current = currentIndex();
    if ((action == MoveRight || action == MoveNext) && current.isValid() &&
        current.column() == SourceGridView::kFrozenColumns - 1) {
      return model()->index(current.row(), SourceGridView::kFrozenColumns);
    }
    return QTableView::moveCursor(action, modifiers);
  }
  // Keys that move the current cell past the kept columns hand it to the
  // main table, which shows it.
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
    QTableView::currentChanged(current, previous);
    if (hasFocus() && current.isValid() && current.column() >= SourceGridView::kFrozenColumns) {
      main_->setFocus(Qt::OtherFocusReason);
      main_->scrollTo(current);
    }
  }

 private:
  SourceGridView* main_;
};

SourceGridView::SourceGridView(SourceGridModel* model, QWidget* parent) : QTableView(parent), model_(model) {
  setObjectName(QStringLiteral("高级表格1"));
  setModel(model_);
  auto* delegate = new EditNotifyingDelegate(this);
  setItemDelegate(delegate);
  // The end notification comes once the edited value reached the model and
  // before the view hands the edit on (Tab opens the next cell's editor,
  // which begins a new edit): however an edit ends, it is stored for the
  // row it began on.
  connect(delegate, &QAbstractItemDelegate::commitData, this, [this] { emit editEnded(); });

  frozen_ = new FrozenColumnsView(this);
  frozen_->setModel(model_);
  frozen_->setSelectionModel(selectionModel());
  // Each table has a delegate of its own: an editor is closed by the table
  // that opened it.
  auto* frozenDelegate = new EditNotifyingDelegate(this);
  frozen_->setItemDelegate(frozenDelegate);
  connect(frozenDelegate, &QAbstractItemDelegate::commitData, this, [this] { emit editEnded(); });

  for (QTableView* view : {static_cast<QTableView*>(this), frozen_}) {
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectItems);
    // A double click or F2 edits. A click on a selected cell does not: its
    // editor would open unseen a moment later and take the next right
    // click, which belongs to the row menu.
    view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    view->setWordWrap(false);
    view->setAlternatingRowColors(true);
    view->setCornerButtonEnabled(false);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(22);
    view->horizontalHeader()->setFixedHeight(24);
    view->horizontalHeader()->setHighlightSections(false);
    view->horizontalHeader()->setSectionsClickable(false);
    view->horizontalHeader()->setMinimumSectionSize(0);
  }
  setStyleSheet(kTableStyle);
  frozen_->setStyleSheet(kFrozenStyle);
  frozen_->setFrameShape(QFrame::NoFrame);
  frozen_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  frozen_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  frozen_->setFocusPolicy(Qt::StrongFocus);
  // The check-all box sits over the tick column's header.
  horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
  frozen_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
  viewport()->stackUnder(frozen_);

  connect(frozen_->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(), &QAbstractSlider::setValue);
  connect(verticalScrollBar(), &QAbstractSlider::valueChanged, frozen_->verticalScrollBar(), &QAbstractSlider::setValue);
  connect(horizontalHeader(), &QHeaderView::sectionResized, this,
          [this](int column, int, int width) { onSectionResized(column, width); });
  connect(frozen_->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
    if (column < kFrozenColumns) onSectionResized(column, width);
  });

  connect(model_, &SourceGridModel::columnsChanged, this, &SourceGridView::applyColumns);
  applyColumns();
  frozen_->show();
}

int SourceGridView::defaultWidth(int column) const {
  const int width = model_->grid().column(column).width;
  if (column != 5 || width == 0) return width;
  // The check information takes the longest verdict the checker writes
  // (a delay and a picture size) whole, in the font at hand.
  static const QString kLongest = QStringLiteral("有效 9999MS 宽:1920 高:1080");
  return std::max(width, fontMetrics().horizontalAdvance(kLongest) + 12);
}

void SourceGridView::setKeptWidths(std::map<std::string, int> widths) {
  keptWidths_ = std::move(widths);
  applyColumns();
}

void SourceGridView::applyColumns() {
  applyingColumns_ = true;
  for (int c = 0; c < SourceGrid::kColumnCount; ++c) {
    const GridColumn column = model_->grid().column(c);
    const bool hidden = column.width == 0;
    int width = defaultWidth(c);
    if (c > 0) {
      if (const auto kept = keptWidths_.find(column.caption); kept != keptWidths_.end() && !hidden) width = kept->second;
    }
    setColumnHidden(c, hidden);
    frozen_->setColumnHidden(c, hidden || c >= kFrozenColumns);
    if (!hidden) {
      setColumnWidth(c, width);
      frozen_->setColumnWidth(c, width);
    }
  }
  applyingColumns_ = false;
  placeFrozenView();
}

void SourceGridView::onSectionResized(int column, int width) {
  if (column < kFrozenColumns && frozen_->columnWidth(column) != width) frozen_->setColumnWidth(column, width);
  if (column < kFrozenColumns && columnWidth(column) != width) setColumnWidth(column, width);
  placeFrozenView();
  if (applyingColumns_ || column == 0 || isColumnHidden(column)) return;
  const std::string caption = model_->grid().column(column).caption;
  if (caption.empty()) return;
  const auto it = keptWidths_.find(caption);
  if (it != keptWidths_.end() && it->second == width) return;
  keptWidths_[caption] = width;
  emit columnWidthsChanged();
}

void SourceGridView::placeFrozenView() {
  if (frozen_ == nullptr) return;
  int width = 0;
  for (int c = 0; c < kFrozenColumns; ++c) {
    if (!isColumnHidden(c)) width += columnWidth(c);
  }
  frozen_->setGeometry(frameWidth(), frameWidth(), width + 1, viewport()->height() + horizontalHeader()->height());
}

void SourceGridView::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  placeFrozenView();
}

void SourceGridView::updateGeometries() {
  QTableView::updateGeometries();
  placeFrozenView();
}

void SourceGridView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid()) return;
  QScrollBar* bar = horizontalScrollBar();
  const int across = bar->value();
  QTableView::scrollTo(index, hint);
  if (index.column() < kFrozenColumns) {
    // Always in view: only the rows move.
    bar->setValue(across);
    return;
  }
  // A cell that went under the kept columns comes out to their right.
  const int hiddenBy = frozen_->width() - visualRect(index).left();
  if (hiddenBy > 0) bar->setValue(bar->value() - hiddenBy);
}

bool SourceGridView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  if (!eventMayEdit(event)) return false;
  // A kept column's cell is edited where it shows, on the table on top.
  if (index.isValid() && index.column() < kFrozenColumns && frozen_ != nullptr) {
    return static_cast<FrozenColumnsView*>(frozen_)->editHere(index, trigger, event);
  }
  return QTableView::edit(index, trigger, event);
}

void SourceGridView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  // Keys that move the current cell onto a kept column hand it to the
  // table on top, where it shows (and is edited).
  if (hasFocus() && current.isValid() && current.column() < kFrozenColumns && frozen_ != nullptr) {
    frozen_->setFocus(Qt::OtherFocusReason);
  }
}

// Returns 0 when there is no current cell; that is the header's number in the grid, so it can't be
// mistaken for a data row.
int SourceGridView::currentGridRow() const {
  const QModelIndex index = currentIndex();
  return index.isValid() ? index.row() + 1 : 0;
}

// Gives the span from the topmost to the lowest selected row, including unselected rows between
// them: model rows 2 and 6 give 3..7. Use selectedGridRows for the exact rows.
RowRange SourceGridView::selectedGridRange() const {
  const QModelIndexList indexes = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
  if (indexes.isEmpty()) return {};
  int first = indexes.front().row();
  int last = first;
  for (const QModelIndex& index : indexes) {
    first = std::min(first, index.row());
    last = std::max(last, index.row());
  }
  return RowRange{first + 1, last + 1};
}

std::vector<int> SourceGridView::selectedGridRows() const {
  std::vector<int> rows;
  if (!selectionModel()) return rows;
  for (const QModelIndex& index : selectionModel()->selectedIndexes()) rows.push_back(index.row() + 1);
  // Cells are selected singly, so a row turns up once per selected cell. Sorting brings repeats
  // together for unique: 5, 5, 2 becomes 2, 5.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

// F5 and Delete go out as a signal and stop here; other keys keep the table's usual handling.
void SourceGridView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F5 || event->key() == Qt::Key_Delete) {
    emit keyPressed(event->key(), event->modifiers());
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

void SourceGridView::mouseReleaseEvent(QMouseEvent* event) {
  // The base class handles the release first, so listeners find the table's own mouse handling
  // finished.
  QTableView::mouseReleaseEvent(event);
  if (event->button() == Qt::RightButton) emit rightButtonReleased();
}

}  // namespace tivora
