/*
 * Builds the frameless main window around the source grid and does by hand what a window frame
 * would: caption, buttons, moving, resizing and maximising. Keys, command buttons and dropped
 * files are passed on to the commands, and the window serves the rest of the program as its grid
 * view. Size and column widths go from restoreLayout through storedLayout_ to saveLayout, which
 * writes when they differ, after a quiet second, on hiding or on destruction. Other threads reach
 * the UI through queued calls, and followRow gathers its requests under followMutex_.
 */
#include "app/main_window.h"

#include <QCheckBox>
#include <algorithm>
#include <cstdio>
#include <QCloseEvent>
#include <QShortcut>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QThread>
#include <QUrl>
#include <QWindow>

#include "app/command_menus.h"
#include "app/commands.h"
#include "common/gbk.h"
#include "common/job_runner.h"
#include "common/ui_dispatch.h"
#include "listview/list_loading.h"
#include "listview/row_editing.h"
#include "listview/source_grid.h"
#include "listview/source_grid_model.h"
#include "listview/source_grid_view.h"
#include "app/find_bar.h"
#include "checker/probe_engine.h"
#include "uikit/bridge/status_line.h"
#include "uikit/kit_style.h"
#include "uikit/skin_button.h"
#include "uikit/status_line_widget.h"
#include "uikit/bridge/status_line.h"

namespace tivora {

namespace {
constexpr int kWindowWidth = MainWindow::kFirstWidth;
constexpr int kWindowHeight = MainWindow::kFirstHeight;
// The grid at the first size; at any other size it keeps its left and top
// and the margins to the right and bottom edges.
const QRect kGridRect(10, 66, 753, 497);
// The grid's right edge stands at 10 + 753 = 763. Taking this margin off the current width gives
// exactly 753 again at the first size.
constexpr int kGridRightMargin = kWindowWidth - (10 + 753);
constexpr int kGridBottomMargin = kWindowHeight - (66 + 497);
const QRect kCheckAllRect(14, 71, 13, 13);
// Beyond the right edge, whatever the width.
const QRect kProbeSurfaceRect(776, 152, 200, 120);
constexpr int kProbeSurfaceGap = 776 - kWindowWidth;
// How far in from the window's edges a press grabs an edge to resize.
constexpr int kEdgeGrip = 6;
// Quiet time after the last change before the layout is written.
constexpr int kLayoutSaveDelayMs = 1000;

std::vector<std::string> columnCaptions() {
  std::vector<std::string> captions;
  for (int c = 0; c < SourceGrid::kColumnCount; ++c) captions.push_back(sourceGrid().column(c).caption);
  return captions;
}

// Decides whether saveLayout writes. A field added to WindowLayout must be compared here too, or a
// change to it alone is not saved.
bool sameLayout(const WindowLayout& a, const WindowLayout& b) {
  return a.width == b.width && a.height == b.height && a.maximised == b.maximised && a.columnWidths == b.columnWidths;
}
}  // namespace

// Serves both the grid's keyPressed signal and the window's own key events. The modifiers are
// ignored, so Shift+F5 acts like F5.
void onMainKey(int key, Qt::KeyboardModifiers) {
  if (key == Qt::Key_F5) reloadListAsked();
  if (key == Qt::Key_Delete) deleteCheckedRows();
}

void reloadListAsked() {
  // The list cannot be read again while a probe plays: say so rather than
  // leave the key without an answer.
  if (hasProbe()) {
    StatusLine::SetText(gbkFromUtf8("检测正在进行，列表暂不刷新；检测结束后再刷新列表。"));
    return;
  }
  reloadList();
}

// Gives the text after the last dot, without the dot and with its case kept: "/tv/a.b.M3U" gives
// "M3U".
std::string dropExtension(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  return dot == std::string::npos ? path : path.substr(dot + 1);
}

void onGridRightButtonUp(const GridViewPort& view) {
  // Grid rows count from 1, so the menu opens only when the selection reaches a real row.
  if (view.selectedRange().last > 0) ShowCommandMenu(kRightButtonCategory);
}

MainWindow::MainWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("MainWindow"));
  setGeometry(50, 50, kWindowWidth, kWindowHeight);
  setMinimumSize(kWindowWidth, kWindowHeight);
  setFocusPolicy(Qt::StrongFocus);
  // Hovering over the border shows where it can be dragged.
  setMouseTracking(true);

  model_ = new SourceGridModel(sourceGrid(), this);
  grid_ = new SourceGridView(model_, this);
  grid_->setGeometry(kGridRect);
  connect(grid_, &SourceGridView::keyPressed, this,
          [](int key, Qt::KeyboardModifiers modifiers) { onMainKey(key, modifiers); });
  connect(grid_, &SourceGridView::editBegins, this, [] { rememberEditedRow(); });
  connect(grid_, &SourceGridView::editEnded, this, [] { storeEditedRow(); });
  connect(grid_, &SourceGridView::rightButtonReleased, this, [this] { onGridRightButtonUp(*this); });
  connect(grid_, &SourceGridView::columnWidthsChanged, this, &MainWindow::layoutChanged);

  findBar_ = new FindBar(grid_, this);
  findBar_->setGeometry(kGridRect.right() - 330, kGridRect.bottom() - 28, 320, 24);
  auto* openFind = new QShortcut(QKeySequence::Find, this);
  connect(openFind, &QShortcut::activated, findBar_, &FindBar::open);
  auto* findNext = new QShortcut(QKeySequence(Qt::Key_F3), this);
  connect(findNext, &QShortcut::activated, findBar_, &FindBar::findNext);

  checkAll_ = new QCheckBox(this);
  checkAll_->setObjectName(QStringLiteral("表格_选择框1"));
  checkAll_->setGeometry(kCheckAllRect);
  checkAll_->setFocusPolicy(Qt::NoFocus);
  // The box lies inside the grid's area (14,71 against the grid's 10,66), so it has to stand above
  // the grid to be seen and clicked.
  checkAll_->raise();
  // clicked is emitted for the user's own clicks and not for setChecked(), so untickCheckAllBox()
  // can clear the box without inverting every row's tick.
  connect(checkAll_, &QCheckBox::clicked, this, [] {
    // When no job can be started the inversion runs right here instead, so the click is not lost.
    if (!jobRunner().start("invert-checks", [](const StopToken&) { invertAllChecks(); })) invertAllChecks();
  });

  probeSurface_ = new QWidget(this);
  probeSurface_->setObjectName(QStringLiteral("检测播放板"));
  probeSurface_->setGeometry(kProbeSurfaceRect);
  probeSurface_->setAttribute(Qt::WA_NativeWindow);
  probeSurface_->hide();

  minimise_ = new kit::SkinButton(QString(), this, kit::SkinButton::Look::CaptionMinimise);
  connect(minimise_, &kit::SkinButton::leftButtonDown, this, [this] { showMinimized(); });
  maximise_ = new kit::SkinButton(QString(), this, kit::SkinButton::Look::CaptionMaximise);
  maximise_->setObjectName(QStringLiteral("MaximiseButton"));
  connect(maximise_, &kit::SkinButton::leftButtonDown, this, [this] { toggleMaximised(); });
  close_ = new kit::SkinButton(QString(), this, kit::SkinButton::Look::CaptionClose);
  connect(close_, &kit::SkinButton::leftButtonDown, this, [this] { QWidget::close(); });

  layoutSaver_ = new QTimer(this);
  layoutSaver_->setSingleShot(true);
  layoutSaver_->setInterval(kLayoutSaveDelayMs);
  connect(layoutSaver_, &QTimer::timeout, this, [this] {
    FileError error;
    if (!saveLayout(&error)) {
      StatusLine::SetText(gbkFromUtf8("窗口大小和列宽没能保存到 pz.ini。原因: ") + gbkFromUtf8(error.text));
    }
  });
  // The children that layoutChildren() uses without a null check all exist by now. The status line
  // does not, and is placed when createStatusLine() makes it.
  layoutChildren();

  installGridView(this);
  markUiThread();
  // Tasks are queued even when posted from the UI thread, so one does not run inside its poster's
  // call. The receiver is the application, so destroying this window does not discard tasks still
  // waiting.
  installUiPoster([](std::function<void()> task) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
  });
}

MainWindow::~MainWindow() {
  // Only this window's own registration is removed; a view installed since then stays.
  if (gridView() == this) installGridView(nullptr);
  // The last change may not have waited its quiet time yet.
  FileError error;
  if (!saveLayout(&error)) std::fprintf(stderr, "tivora: the window's layout was not kept: %s\n", error.text.c_str());
}

// Derives every position from the current size, so it can be called again at any time. The grid
// takes up the change in size, while the buttons and the probe surface keep their distance from
// the right edge.
void MainWindow::layoutChildren() {
  const int w = width();
  const int h = height();
  const QRect gridRect(kGridRect.left(), kGridRect.top(), std::max(0, w - kGridRect.left() - kGridRightMargin),
                       std::max(0, h - kGridRect.top() - kGridBottomMargin));
  grid_->setGeometry(gridRect);
  findBar_->setGeometry(gridRect.right() - 330, gridRect.bottom() - 28, 320, 24);
  if (statusLine_ != nullptr) {
    // The strip overlaps the grid's last two pixels, which is why createStatusLine() raises it.
    statusLine_->setGeometry(gridRect.left(), gridRect.top() + gridRect.height() - 2, gridRect.width(), 25);
  }
  probeSurface_->move(w + kProbeSurfaceGap, kProbeSurfaceRect.top());
  minimise_->setGeometry(w - 92, 2, 28, 22);
  maximise_->setGeometry(w - 62, 2, 28, 22);
  close_->setGeometry(w - 32, 2, 28, 22);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutChildren();
  layoutChanged();
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  // Set from the state the window really has, so the button is also right when the window manager
  // did the maximising.
  maximise_->setLook(isMaximized() ? kit::SkinButton::Look::CaptionRestore : kit::SkinButton::Look::CaptionMaximise);
  layoutChanged();
}

void MainWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A closing window writes its last change at once: the process may end
  // without destroying it.
  FileError error;
  // Cheap when nothing changed, since saveLayout() compares before it writes. The destructor calls
  // it again, which gives a failed write another try.
  if (!saveLayout(&error)) std::fprintf(stderr, "tivora: the window's layout was not kept: %s\n", error.text.c_str());
}

void MainWindow::toggleMaximised() {
  if (isMaximized()) {
    showNormal();
  } else {
    showMaximized();
  }
}

WindowLayout MainWindow::currentLayout() const {
  WindowLayout layout;
  // Maximised, the size kept is the one the window goes back to.
  QSize normal = size();
  if (isMaximized()) {
    // Without a valid normal geometry the size last read or written is used instead.
    normal = normalGeometry().isValid() ? normalGeometry().size() : QSize(storedLayout_.width, storedLayout_.height);
  }
  layout.width = std::max(normal.width(), kWindowWidth);
  layout.height = std::max(normal.height(), kWindowHeight);
  layout.maximised = isMaximized();
  layout.columnWidths = grid_->keptWidths();
  return layout;
}

void MainWindow::layoutChanged() {
  // Nothing is scheduled until restoreLayout() has set a path. Starting a running timer begins its
  // second anew, so dragging an edge ends in one write.
  if (!layoutPath_.empty()) layoutSaver_->start();
}

// Expected before changes are to be kept, as it supplies the path that saving needs. A stored
// width of 0 means the file holds no size, and the window then keeps its first one.
void MainWindow::restoreLayout(const std::string& settingsPath) {
  layoutPath_ = settingsPath;
  storedLayout_ = readWindowLayout(settingsPath, columnCaptions());
  grid_->setKeptWidths(storedLayout_.columnWidths);
  if (storedLayout_.width > 0) {
    // A size kept on a bigger screen is brought within this one.
    QSize wanted(std::max(storedLayout_.width, kWindowWidth), std::max(storedLayout_.height, kWindowHeight));
    // The screen limits the size first and the minimum is applied last, so the minimum wins on a
    // very small screen. A kept 2560x1400 becomes 1920x1040 on a screen with that much room, given
    // a smaller minimum.
    if (const QScreen* s = screen()) wanted = wanted.boundedTo(s->availableGeometry().size()).expandedTo(minimumSize());
    resize(wanted);
  }
  if (storedLayout_.maximised) setWindowState(windowState() | Qt::WindowMaximized);
  // What the file holds stands for the first size where it holds none, so
  // a window nobody resized writes nothing.
  if (storedLayout_.width == 0) {
    storedLayout_.width = kWindowWidth;
    storedLayout_.height = kWindowHeight;
  }
  // Takes the widths as the grid holds them after setting, so that later comparisons are made
  // against the grid's own values.
  storedLayout_.columnWidths = grid_->keptWidths();
}

bool MainWindow::saveLayout(FileError* error) {
  // Whoever calls, this save covers the pending one, so the timer need not fire as well.
  layoutSaver_->stop();
  if (layoutPath_.empty()) return true;
  const WindowLayout now = currentLayout();
  if (sameLayout(now, storedLayout_)) return true;
  if (!writeWindowLayout(now, layoutPath_, error)) return false;
  // Updated only after a successful write: after a failure the layouts still differ, and the next
  // save tries again.
  storedLayout_ = now;
  return true;
}

// A corner yields two edges and the inside none. In a window 800 wide, x from 794 to 799 is the
// right edge and 793 is not. A maximised window has no edges to grab.
Qt::Edges MainWindow::edgesAt(const QPoint& at) const {
  Qt::Edges edges;
  if (isMaximized()) return edges;
  if (at.x() < kEdgeGrip) edges |= Qt::LeftEdge;
  if (at.x() >= width() - kEdgeGrip) edges |= Qt::RightEdge;
  if (at.y() < 3) edges |= Qt::TopEdge;
  if (at.y() >= height() - kEdgeGrip) edges |= Qt::BottomEdge;
  return edges;
}

void MainWindow::CreateCommandBar() {
  static const QString kCaptions[] = {kImportExportCategory, kDeleteFilterCategory, kCheckCategory,
                                      kSettingsCategory, QStringLiteral("刷新列表")};
  int left = 12;
  for (int i = 0; i < 5; ++i) {
    auto* button = new kit::SkinButton(kCaptions[i], this);
    button->setGeometry(left, 33, 70, 30);
    button->show();
    // The first four captions are menu categories; the fifth button has no menu and reloads the
    // list. With a step of 75 the buttons start at 12, 87, 162, 237 and 312.
    if (i < 4) {
      connect(button, &kit::SkinButton::leftButtonDown, this, &MainWindow::onCategoryButton);
    } else {
      connect(button, &kit::SkinButton::leftButtonDown, this, [] { reloadListAsked(); });
    }
    buttons_.push_back(button);
    left += 70 + 5;
  }
}

void MainWindow::onCategoryButton(kit::SkinButton* pressed) {
  for (kit::SkinButton* button : buttons_) {
    if (button == pressed) {
      // The caption itself is the category key, so a button whose caption differs from the
      // constants would open no menu.
      ShowCommandMenu(button->caption());
      return;
    }
  }
}

void MainWindow::acceptDroppedFiles() { setAcceptDrops(true); }

void MainWindow::createStatusLine() {
  if (statusLine_ != nullptr) return;
  statusLine_ = new kit::StatusLineWidget(this);
  statusLine_->setObjectName(QStringLiteral("StatusLine"));
  // Places the new strip, which earlier calls had to skip.
  layoutChildren();
  statusLine_->attachToStatusLine();
  statusLine_->show();
  statusLine_->raise();
}

int MainWindow::currentRow() const { return grid_->currentGridRow(); }

RowRange MainWindow::selectedRange() const { return grid_->selectedGridRange(); }

std::vector<int> MainWindow::selectedRows() const { return grid_->selectedGridRows(); }

void MainWindow::clearSelection() { grid_->clearSelection(); }

void MainWindow::untickCheckAllBox() {
  // Queued, so the box is changed on the thread it belongs to, whichever thread asks. The box
  // pointer is copied into the task.
  QMetaObject::invokeMethod(checkAll_, [box = checkAll_] { box->setChecked(false); }, Qt::QueuedConnection);
}

void MainWindow::processPendingEvents() {
  // Called from another thread this does nothing, as the model and the event loop belong to the
  // window's thread.
  if (QThread::currentThread() != thread()) return;
  model_->applyPendingChanges();
  QCoreApplication::processEvents();
}

void MainWindow::waitWhileResponsive(const std::function<bool()>& done) {
  // A worker thread has no window to keep alive, so it simply asks again every millisecond.
  if (QThread::currentThread() != thread()) {
    while (!done()) QThread::msleep(1);
    return;
  }
  while (!done()) {
    model_->applyPendingChanges();
    // User input is held back so that no new command starts during the wait. The call sleeps until
    // an event arrives, so whatever makes done() true must also cause an event on this thread, or
    // the loop would sleep on.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
  }
}

// Many calls collapse into one queued applyFollow(): the last id wins, while `fresh` sticks once
// set. followRow(7, true) and followRow(8, false) before the UI thread gets to run lead to a
// single pass with id 8 and fresh true.
void MainWindow::followRow(long long id, bool fresh) {
  {
    std::lock_guard<std::mutex> lock(followMutex_);
    followId_ = id;
    followFresh_ = followFresh_ || fresh;
    if (followPosted_) return;
    followPosted_ = true;
  }
  QMetaObject::invokeMethod(this, [this] { applyFollow(); }, Qt::QueuedConnection);
}

namespace {

// rowAt() gives -1 where no row is drawn. At the bottom that means the rows end above the edge, so
// the last row counts as the lowest visible one; at the top it means the view is empty.
bool modelRowInSight(const QTableView& view, int modelRow) {
  const int top = view.rowAt(0);
  int bottom = view.rowAt(view.viewport()->height() - 1);
  if (bottom < 0) bottom = view.model()->rowCount() - 1;
  return top >= 0 && modelRow >= top && modelRow <= bottom;
}

}  // namespace

void MainWindow::applyFollow() {
  long long id = 0;
  bool fresh = false;
  {
    // The request is copied and the mark cleared under the lock, which is released before the
    // slower work on the model. A followRow() call made from then on posts a new pass.
    std::lock_guard<std::mutex> lock(followMutex_);
    id = followId_;
    fresh = followFresh_;
    followFresh_ = false;
    followPosted_ = false;
  }
  // The model must catch up with the grid first, or a row found below might not yet exist in the
  // view.
  model_->applyPendingChanges();
  const int row = sourceGrid().rowOfId(id);
  // The row may have been removed since the request was made; it is then left alone.
  if (row < 1 || row > model_->rowCount()) return;
  if (!fresh && followedId_ != 0) {
    // Scrolled away from the run: it is followed again once its row is in
    // sight by the user's own doing.
    const int last = sourceGrid().rowOfId(followedId_);
    // Following pauses only when both the row last scrolled to and the new one are out of sight.
    // followedId_ keeps its old value then, so bringing either row back into view resumes it. A
    // fresh run skips this test.
    if (!(last >= 1 && modelRowInSight(*grid_, last - 1)) && !modelRowInSight(*grid_, row - 1)) return;
  }
  followedId_ = id;
  // Grid rows count from 1 and model rows from 0. EnsureVisible leaves the view where it is when
  // the row already shows.
  grid_->scrollTo(model_->index(row - 1, 2), QAbstractItemView::EnsureVisible);
}

void MainWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  kit::paintBackdrop(p, rect());
  kit::paintCaption(p, rect(), windowTitle());
  // A thin frame so the window reads as one piece on any desktop.
  p.setPen(QColor(90, 150, 215, 150));
  // A one-pixel outline is drawn one pixel beyond the rectangle's size, so without the -1 its
  // right and bottom sides would fall outside the window.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F5 || event->key() == Qt::Key_Delete) {
    onMainKey(event->key(), event->modifiers());
    return;
  }
  QWidget::keyPressEvent(event);
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
  // The border resizes the window and the drawn caption moves it, as a
  // frame would: by the window manager where it offers that, by hand where
  // it does not.
  const Qt::Edges edges = edgesAt(event->position().toPoint());
  // Tested before the caption, so a press on the thin strip along the top edge resizes instead of
  // moving.
  if (event->button() == Qt::LeftButton && edges) {
    if (windowHandle() && windowHandle()->startSystemResize(edges)) return;
    // The start of the drag is kept in screen coordinates along with the first geometry. Each move
    // is worked out from these, so nothing adds up while the window itself shifts.
    resizeEdges_ = edges;
    resizeFrom_ = event->globalPosition().toPoint();
    resizeStart_ = geometry();
    return;
  }
  if (event->button() == Qt::LeftButton && event->position().y() < kit::kCaptionHeight && !isMaximized()) {
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    dragOffset_ = event->globalPosition().toPoint() - pos();
    return;
  }
  QWidget::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
  if (resizeEdges_ && (event->buttons() & Qt::LeftButton)) {
    const QPoint d = event->globalPosition().toPoint() - resizeFrom_;
    QRect g = resizeStart_;
    const int minW = minimumWidth();
    const int minH = minimumHeight();
    // Moving the left or top edge must leave the opposite edge in place. With left 100, right 999
    // and a minimum width of 800, left stops at 999 + 1 - 800 = 200, where the width is exactly
    // 800.
    if (resizeEdges_ & Qt::LeftEdge) g.setLeft(std::min(g.left() + d.x(), g.right() + 1 - minW));
    if (resizeEdges_ & Qt::RightEdge) g.setRight(std::max(g.right() + d.x(), g.left() + minW - 1));
    if (resizeEdges_ & Qt::TopEdge) g.setTop(std::min(g.top() + d.y(), g.bottom() + 1 - minH));
    if (resizeEdges_ & Qt::BottomEdge) g.setBottom(std::max(g.bottom() + d.y(), g.top() + minH - 1));
    setGeometry(g);
    return;
  }
  // Reached without a pressed button thanks to mouse tracking; it only chooses the cursor.
  if (event->buttons() == Qt::NoButton) {
    const Qt::Edges edges = edgesAt(event->position().toPoint());
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
      // Top left and bottom right share the diagonal that falls from left to right; the other two
      // corners share the rising one.
      const bool falling = (edges & Qt::LeftEdge) ? bool(edges & Qt::TopEdge) : bool(edges & Qt::BottomEdge);
      setCursor(falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
    } else if (horizontal) {
      setCursor(Qt::SizeHorCursor);
    } else if (vertical) {
      setCursor(Qt::SizeVerCursor);
    } else {
      unsetCursor();
    }
  }
  if (dragOffset_ && (event->buttons() & Qt::LeftButton)) {
    // The offset from the window's corner to the pointer was taken at the press, so the grabbed
    // point stays under the pointer.
    move(event->globalPosition().toPoint() - *dragOffset_);
    return;
  }
  QWidget::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (resizeEdges_ && event->button() == Qt::LeftButton) {
    resizeEdges_ = {};
    return;
  }
  if (dragOffset_ && event->button() == Qt::LeftButton) {
    dragOffset_.reset();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void MainWindow::mouseDoubleClickEvent(QMouseEvent* event) {
  // The border is left out, so a double click meant for resizing does not maximise the window.
  if (event->button() == Qt::LeftButton && event->position().y() < kit::kCaptionHeight &&
      !edgesAt(event->position().toPoint())) {
    toggleMaximised();
    return;
  }
  QWidget::mouseDoubleClickEvent(event);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Qt delivers the later move and drop events only for a drag accepted here.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  const int count = static_cast<int>(urls.size());
  for (int i = 1; i <= count; ++i) {
    const QString local = urls[i - 1].toLocalFile();
    // An entry that is no local file, such as a web address, is skipped but still counts: with the
    // second of three skipped, the calls carry 1 and 3 out of 3.
    if (local.isEmpty()) continue;
    const std::string path = QFile::encodeName(local).toStdString();
    importDroppedFile(count, i, path, dropExtension(path));
  }
  event->acceptProposedAction();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // A running check is not cut off unasked; the run stops cleanly first.
  if (!confirmCloseDuringCheck()) {
    event->ignore();
    return;
  }
  // An accepted close hides the window, and hideEvent() then saves the layout.
  QWidget::closeEvent(event);
}

}  // namespace tivora
