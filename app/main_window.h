// The program's only permanent window: a skinned, frameless 774 × 589 window
// holding the command bar, the grid "高级表格1" with the check-all box
// "表格_选择框1" over its first header cell, the status strip under the grid
// and the hidden probe surface "检测播放板" beyond the right edge.
//
// UI thread only, apart from the GridViewPort effects documented there.
#pragma once

#include <QPoint>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "listview/grid_view_port.h"

class QCheckBox;

namespace tivora {

class FindBar;
class SourceGridModel;
class SourceGridView;

namespace kit {
class SkinButton;
class StatusLineWidget;
}  // namespace kit

class MainWindow : public QWidget, public GridViewPort {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  SourceGridView* grid() const { return grid_; }
  QCheckBox* checkAllBox() const { return checkAll_; }
  QWidget* probeSurface() const { return probeSurface_; }
  FindBar* findBar() const { return findBar_; }
  // Null until start-up created it (and for good after a failed start-up).
  kit::StatusLineWidget* statusLine() const { return statusLine_; }
  const std::vector<kit::SkinButton*>& commandButtons() const { return buttons_; }

  // The five command-bar buttons and their press handlers.
  void CreateCommandBar();
  // Accepts files dropped from the desktop from now on.
  void acceptDroppedFiles();
  // Creates the status strip under the grid and routes StatusLine to it.
  void createStatusLine();

  // GridViewPort
  int currentRow() const override;
  RowRange selectedRange() const override;
  std::vector<int> selectedRows() const override;
  void clearSelection() override;
  void untickCheckAllBox() override;
  void processPendingEvents() override;
  void waitWhileResponsive(const std::function<bool()>& done) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void onCategoryButton(kit::SkinButton* button);

  SourceGridModel* model_ = nullptr;
  SourceGridView* grid_ = nullptr;
  QCheckBox* checkAll_ = nullptr;
  QWidget* probeSurface_ = nullptr;
  FindBar* findBar_ = nullptr;
  kit::StatusLineWidget* statusLine_ = nullptr;
  std::vector<kit::SkinButton*> buttons_;
  // Where the pointer holds the window while the caption is dragged by hand
  // (the pointer's offset from the window's top-left corner).
  std::optional<QPoint> dragOffset_;
};

// F5 reloads the list and Delete deletes the ticked rows, whether the grid
// or the window has the focus; modifiers are not looked at.
void onMainKey(int key, Qt::KeyboardModifiers modifiers);

// F5 and "刷新列表": reloads the list, or says on the status line why not
// while a probe plays.
void reloadListAsked();

// The extension of a dropped file's path: the text after its last ".",
// or the whole path when it holds no dot.
std::string dropExtension(const std::string& path);

// The right button was released over the grid: the row menu, when the
// selection ends on a data row.
void onGridRightButtonUp(const GridViewPort& view);

}  // namespace tivora
