// The on-screen table over SourceGridModel ("高级表格1"): column widths and
// header captions follow the grid's column set-up, column 0 shows check
// boxes, cells are edited in place with begin and end notifications, and F5,
// Delete and the right button are reported to the window.
//
// The tick, ID and name columns stay in view when the table is scrolled
// sideways: a second table over the same model and selection shows them on
// top of the first one's left edge. Widths the user drags are kept by the
// column's caption, over reloads and (through the window) restarts.
//
// UI thread only.
#pragma once

#include <QStyledItemDelegate>
#include <QTableView>
#include <map>
#include <string>
#include <vector>

#include "listview/grid_view_port.h"
#include "listview/source_grid_model.h"

namespace tivora {

class SourceGridView : public QTableView {
  Q_OBJECT
 public:
  // Columns 0 to kFrozenColumns - 1 stay in view.
  static constexpr int kFrozenColumns = 3;

  SourceGridView(SourceGridModel* model, QWidget* parent);

  SourceGridModel* gridModel() const { return model_; }
  // The table that shows the columns kept in view.
  QTableView* frozenView() const { return frozen_; }

  // Grid row numbers (data rows from 1; 0 for none).
  int currentGridRow() const;
  RowRange selectedGridRange() const;
  std::vector<int> selectedGridRows() const;

  // The widths the user gave columns, by caption (GBK); they stand in for
  // the column set-up's widths.
  std::map<std::string, int> keptWidths() const { return keptWidths_; }
  void setKeptWidths(std::map<std::string, int> widths);

  // The width a column takes when the user gave it none.
  int defaultWidth(int column) const;

  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  using QTableView::edit;

 signals:
  void keyPressed(int key, Qt::KeyboardModifiers modifiers);
  void rightButtonReleased();
  void editBegins();
  void editEnded();
  // The user dragged a column's width.
  void columnWidthsChanged();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void updateGeometries() override;

 private:
  friend class FrozenColumnsView;
  void applyColumns();
  void onSectionResized(int column, int newWidth);
  void placeFrozenView();

  SourceGridModel* model_;
  QTableView* frozen_ = nullptr;
  std::map<std::string, int> keptWidths_;
  bool applyingColumns_ = false;
};

// Whether a press or release of `event` may start an edit: only the left
// button edits; the right one belongs to the row menu.
bool eventMayEdit(const QEvent* event);

}  // namespace tivora
