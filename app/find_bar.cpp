/*
 * Searches the grid for the typed text and moves the current row from match to match. The box
 * keeps no search position of its own: each step starts from the grid's current row, so clicking
 * another row changes where the next search begins. A failed search is reported on the status line
 * and leaves the current row alone.
 */
#include "app/find_bar.h"

#include <QKeyEvent>

#include "common/gbk.h"
#include "listview/row_find.h"
#include "listview/source_grid.h"
#include "listview/source_grid_model.h"
#include "listview/source_grid_view.h"
#include "uikit/bridge/status_line.h"

namespace tivora {

FindBar::FindBar(SourceGridView* grid, QWidget* parent) : QLineEdit(parent), grid_(grid) {
  setObjectName(QStringLiteral("查找框"));
  setPlaceholderText(QStringLiteral("查找节目名称、地址或分组（回车/F3 下一个，Esc 关闭）"));
  setClearButtonEnabled(true);
  hide();
  connect(this, &QLineEdit::returnPressed, this, [this] { findNext(); });
}

void FindBar::open() {
  show();
  raise();
  setFocus(Qt::ShortcutFocusReason);
  selectAll();
}

void FindBar::findNext() {
  if (text().isEmpty()) {
    open();
    return;
  }
  const std::string wanted = gbkFromUtf8(text().toStdString());
  // The model may lag the grid by a turn of the event loop: let it catch up
  // so the row found is the row shown.
  grid_->gridModel()->applyPendingChanges();
  const QModelIndex current = grid_->currentIndex();
  // Model rows count from 0, grid rows from 1 below the header. Current model row 4 is grid row 5,
  // so after is 5; a hit on grid row 8 becomes model row 7.
  const int after = current.isValid() ? current.row() + 1 : 0;
  const int row = findNextRow(grid_->gridModel()->grid(), wanted, after);
  if (row <= 0) {
    StatusLine::SetText(gbkFromUtf8("未找到：") + wanted);
    return;
  }
  const QModelIndex target = grid_->model()->index(row - 1, 2);
  grid_->setCurrentIndex(target);
  grid_->scrollTo(target, QAbstractItemView::PositionAtCenter);
}

void FindBar::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    hide();
    grid_->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (event->key() == Qt::Key_F3) {
    findNext();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

}  // namespace tivora
