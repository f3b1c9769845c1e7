// The on-screen table over SourceGridModel ("高级表格1"): column widths and
// header captions follow the grid's column set-up, column 0 shows check
// boxes, cells are edited in place with begin and end notifications, and F5,
// Delete and the right button are reported to the window.
//
// UI thread only.
#pragma once

#include <QStyledItemDelegate>
#include <QTableView>
#include <vector>

#include "listview/grid_view_port.h"
#include "listview/source_grid_model.h"

namespace tivora {

class SourceGridView : public QTableView {
  Q_OBJECT
 public:
  SourceGridView(SourceGridModel* model, QWidget* parent);

  SourceGridModel* gridModel() const { return model_; }

  // Grid row numbers (data rows from 1; 0 for none).
  int currentGridRow() const;
  RowRange selectedGridRange() const;
  std::vector<int> selectedGridRows() const;

 signals:
  void keyPressed(int key, Qt::KeyboardModifiers modifiers);
  void rightButtonReleased();
  void editBegins();
  void editEnded();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void applyColumns();

  SourceGridModel* model_;
};

}  // namespace tivora
