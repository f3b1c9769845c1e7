#include "app/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QShortcut>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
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

namespace tivora {

namespace {
constexpr int kWindowWidth = 774;
constexpr int kWindowHeight = 589;
const QRect kGridRect(10, 66, 753, 497);
const QRect kCheckAllRect(14, 71, 13, 13);
const QRect kProbeSurfaceRect(776, 152, 200, 120);
}  // namespace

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

std::string dropExtension(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  return dot == std::string::npos ? path : path.substr(dot + 1);
}

void onGridRightButtonUp(const GridViewPort& view) {
  if (view.selectedRange().last > 0) ShowCommandMenu(kRightButtonCategory);
}

MainWindow::MainWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("MainWindow"));
  setGeometry(50, 50, kWindowWidth, kWindowHeight);
  setFixedSize(kWindowWidth, kWindowHeight);
  setFocusPolicy(Qt::StrongFocus);

  model_ = new SourceGridModel(sourceGrid(), this);
  grid_ = new SourceGridView(model_, this);
  grid_->setGeometry(kGridRect);
  connect(grid_, &SourceGridView::keyPressed, this,
          [](int key, Qt::KeyboardModifiers modifiers) { onMainKey(key, modifiers); });
  connect(grid_, &SourceGridView::editBegins, this, [] { rememberEditedRow(); });
  connect(grid_, &SourceGridView::editEnded, this, [] { storeEditedRow(); });
  connect(grid_, &SourceGridView::rightButtonReleased, this, [this] { onGridRightButtonUp(*this); });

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
  checkAll_->raise();
  connect(checkAll_, &QCheckBox::clicked, this, [] {
    if (!jobRunner().start("invert-checks", [](const StopToken&) { invertAllChecks(); })) invertAllChecks();
  });

  probeSurface_ = new QWidget(this);
  probeSurface_->setObjectName(QStringLiteral("检测播放板"));
  probeSurface_->setGeometry(kProbeSurfaceRect);
  probeSurface_->setAttribute(Qt::WA_NativeWindow);
  probeSurface_->hide();

  auto* minimise = new kit::SkinButton(QString(), this, kit::SkinButton::Look::CaptionMinimise);
  minimise->setGeometry(kWindowWidth - 62, 2, 28, 22);
  connect(minimise, &kit::SkinButton::leftButtonDown, this, [this] { showMinimized(); });
  auto* close = new kit::SkinButton(QString(), this, kit::SkinButton::Look::CaptionClose);
  close->setGeometry(kWindowWidth - 32, 2, 28, 22);
  connect(close, &kit::SkinButton::leftButtonDown, this, [this] { QWidget::close(); });

  installGridView(this);
  markUiThread();
  installUiPoster([](std::function<void()> task) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
  });
}

MainWindow::~MainWindow() {
  if (gridView() == this) installGridView(nullptr);
}

void MainWindow::CreateCommandBar() {
  static const QString kCaptions[] = {kImportExportCategory, kDeleteFilterCategory, kCheckCategory,
                                      kSettingsCategory, QStringLiteral("刷新列表")};
  int left = 12;
  for (int i = 0; i < 5; ++i) {
    auto* button = new kit::SkinButton(kCaptions[i], this);
    button->setGeometry(left, 33, 70, 30);
    button->show();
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
      ShowCommandMenu(button->caption());
      return;
    }
  }
}

void MainWindow::acceptDroppedFiles() { setAcceptDrops(true); }

void MainWindow::createStatusLine() {
  if (statusLine_ != nullptr) return;
  const QRect g = grid_->geometry();
  statusLine_ = new kit::StatusLineWidget(this);
  statusLine_->setObjectName(QStringLiteral("StatusLine"));
  statusLine_->setGeometry(g.left(), g.top() + g.height() - 2, g.width(), 25);
  statusLine_->attachToStatusLine();
  statusLine_->show();
  statusLine_->raise();
}

int MainWindow::currentRow() const { return grid_->currentGridRow(); }

RowRange MainWindow::selectedRange() const { return grid_->selectedGridRange(); }

std::vector<int> MainWindow::selectedRows() const { return grid_->selectedGridRows(); }

void MainWindow::clearSelection() { grid_->clearSelection(); }

void MainWindow::untickCheckAllBox() {
  QMetaObject::invokeMethod(checkAll_, [box = checkAll_] { box->setChecked(false); }, Qt::QueuedConnection);
}

void MainWindow::processPendingEvents() {
  if (QThread::currentThread() != thread()) return;
  model_->applyPendingChanges();
  QCoreApplication::processEvents();
}

void MainWindow::waitWhileResponsive(const std::function<bool()>& done) {
  if (QThread::currentThread() != thread()) {
    while (!done()) QThread::msleep(1);
    return;
  }
  while (!done()) {
    model_->applyPendingChanges();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
  }
}

void MainWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  kit::paintBackdrop(p, rect());
  kit::paintCaption(p, rect(), windowTitle());
  // A thin frame so the window reads as one piece on any desktop.
  p.setPen(QColor(90, 150, 215, 150));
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
  // The drawn caption moves the window, as a frame's title bar would: by
  // the window manager where it offers that, by hand where it does not.
  if (event->button() == Qt::LeftButton && event->position().y() < kit::kCaptionHeight) {
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    dragOffset_ = event->globalPosition().toPoint() - pos();
    return;
  }
  QWidget::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
  if (dragOffset_ && (event->buttons() & Qt::LeftButton)) {
    move(event->globalPosition().toPoint() - *dragOffset_);
    return;
  }
  QWidget::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (dragOffset_ && event->button() == Qt::LeftButton) {
    dragOffset_.reset();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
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
  QWidget::closeEvent(event);
}

}  // namespace tivora
