/*
 * Shows the grid model as a table and turns user input into signals. Typed edits go through a
 * custom delegate that remembers the record's ID when the editor opens and writes the text back by
 * that ID. Column widths and visibility are copied from the grid at construction and again at each
 * columnsChanged. The selection helpers translate model rows into grid row numbers, one higher.
 */
#include "listview/source_grid_view.h"

#include <QHeaderView>
#include <algorithm>
#include <QKeyEvent>
#include <QMetaProperty>
#include <QMouseEvent>

#include "common/gbk.h"

namespace tivora {

namespace {

// Tells the view when an edit of a cell begins and when it has ended.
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

 private:
  SourceGridView* view_;
  mutable long long editingId_ = 0;
};

}  // namespace

SourceGridView::SourceGridView(SourceGridModel* model, QWidget* parent) : QTableView(parent), model_(model) {
  setObjectName(QStringLiteral("高级表格1"));
  setModel(model_);
  auto* delegate = new EditNotifyingDelegate(this);
  // Must come before the commitData connection below: slots run in connection order, and the
  // view's own slot, connected here, stores the value.
  setItemDelegate(delegate);
  // The end notification comes once the edited value reached the model and
  // before the view hands the edit on (Tab opens the next cell's editor,
  // which begins a new edit): however an edit ends, it is stored for the
  // row it began on.
  connect(delegate, &QAbstractItemDelegate::commitData, this, [this] { emit editEnded(); });

  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::SelectedClicked);
  setWordWrap(false);
  setAlternatingRowColors(true);
  setCornerButtonEnabled(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(22);
  horizontalHeader()->setFixedHeight(24);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionsClickable(false);
  // Lets a column be as narrow as the grid asks, instead of stopping at the style's minimum.
  horizontalHeader()->setMinimumSectionSize(0);
  setStyleSheet(QStringLiteral(
      "QTableView { background: #ffffff; alternate-background-color: #f3f7fb; gridline-color: #dde5ee;"
      " border: 1px solid #2d5d8f; selection-background-color: #cfe3fa; selection-color: #0b2a4a; }"
      "QHeaderView::section { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f7fafd,"
      " stop:1 #e3ebf4); color: #1d3550; border: none; border-right: 1px solid #cfd9e4;"
      " border-bottom: 1px solid #b9c8d8; padding: 0 4px; }"));

  connect(model_, &SourceGridModel::columnsChanged, this, &SourceGridView::applyColumns);
  // Columns set up before the connection raised no signal here, so they are applied once by hand.
  applyColumns();
}

void SourceGridView::applyColumns() {
  for (int c = 0; c < SourceGrid::kColumnCount; ++c) {
    const GridColumn column = model_->grid().column(c);
    // Called for visible columns too, so one whose width goes from 0 to 80 appears again.
    setColumnHidden(c, column.width == 0);
    if (column.width > 0) setColumnWidth(c, column.width);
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
