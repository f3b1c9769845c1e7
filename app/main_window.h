// The program's only permanent window: a skinned, frameless window, 774 × 589
// at first, holding the command bar, the grid "高级表格1" with the check-all
// box "表格_选择框1" over its first header cell, the status strip under the
// grid and the hidden probe surface "检测播放板" beyond the right edge. It
// can be resized by its edges and maximised (the caption's button or a
// double click on the caption); the grid and the strip grow with it, and
// its size and the grid's column widths are kept in pz.ini's 窗口布局.
//
// UI thread only, apart from the GridViewPort effects documented there.
#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "listview/grid_view_port.h"
#include "settings/window_layout.h"

class QCheckBox;
class QTimer;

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
  kit::SkinButton* maximiseButton() const { return maximise_; }

  // The first size, which the window never goes below.
  static constexpr int kFirstWidth = 774;
  static constexpr int kFirstHeight = 589;

  // Takes the size, the maximised state and the column widths kept in the
  // pz.ini at `settingsPath`, and keeps them there from now on as they
  // change. Called once before the window is shown.
  void restoreLayout(const std::string& settingsPath);
  // Writes the layout now when it differs from what the file holds. False
  // (with the reason) when pz.ini could not be written.
  bool saveLayout(FileError* error = nullptr);
  // Maximised ↔ its normal size.
  void toggleMaximised();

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
  void followRow(long long id, bool fresh) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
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
  void layoutChildren();
  // The edges (Qt::Edges) a press at `at` grabs, none inside the border.
  Qt::Edges edgesAt(const QPoint& at) const;
  WindowLayout currentLayout() const;
  void layoutChanged();
  // Scrolls to the latest row followRow named (UI thread).
  void applyFollow();

  SourceGridModel* model_ = nullptr;
  SourceGridView* grid_ = nullptr;
  QCheckBox* checkAll_ = nullptr;
  QWidget* probeSurface_ = nullptr;
  FindBar* findBar_ = nullptr;
  kit::StatusLineWidget* statusLine_ = nullptr;
  std::vector<kit::SkinButton*> buttons_;
  kit::SkinButton* minimise_ = nullptr;
  kit::SkinButton* maximise_ = nullptr;
  kit::SkinButton* close_ = nullptr;
  // Where the layout is kept (empty: nowhere) and what the file holds.
  std::string layoutPath_;
  WindowLayout storedLayout_;
  QTimer* layoutSaver_ = nullptr;
  // A resize by hand where the system offers none: the edges held, and the
  // pointer and the geometry when the press came.
  Qt::Edges resizeEdges_;
  QPoint resizeFrom_;
  QRect resizeStart_;
  // Where the pointer holds the window while the caption is dragged by hand
  // (the pointer's offset from the window's top-left corner).
  std::optional<QPoint> dragOffset_;
  // The row a check run is on, handed over from its thread; one posted
  // task at a time, however fast the run moves.
  std::mutex followMutex_;
  long long followId_ = 0;
  bool followFresh_ = false;
  bool followPosted_ = false;
  long long followedId_ = 0;  // UI thread: the row scrolled to last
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
