// tivora-screenshot OUT.png [--menu CATEGORY | --settings PAGE | --summary | --dialog import|export|kvb]
//
// Starts the program as it starts for a user (from the folder it was copied
// to, with the store file there), reloads the list, optionally opens the
// command menu CATEGORY under its button (and the first sub-menu in it), and
// saves a picture of the window with the menu on it. With --settings, the
// picture is of the settings window open on PAGE (1 check, 2 export,
// 3 player); it is not closed, so pz.ini is not written. With --summary,
// the picture is of the 检测结果 window a long run ends with, filled with a
// sample run; with --dialog, of the open dialog of "选择文件导入节目源" or
// the save dialog of a text or .KVB export. Used by
// scripts/screenshot; not part of the program a user runs.
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include <QFileDialog>

#include "app/command_menus.h"
#include "app/commands.h"
#include "app/run_summary_window.h"
#include "export/export_dialog.h"
#include "app/app_context.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "listview/list_loading.h"
#include "listview/source_grid_view.h"
#include "settings/settings_window.h"
#include "uikit/popup_menu.h"
#include "uikit/skin_button.h"

namespace {

void pause(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The window and any open menu panels, painted into one picture.
QImage compose(tivora::MainWindow& window) {
  const QPoint origin = window.mapToGlobal(QPoint(0, 0));
  QRect area(QPoint(0, 0), window.size());
  // Open menu panels, the deepest level (the active popup) painted last.
  std::vector<tivora::kit::MenuPanel*> panels;
  QWidget* active = QApplication::activePopupWidget();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* p = qobject_cast<tivora::kit::MenuPanel*>(w);
    if (p && p->isVisible() && p != active) panels.push_back(p);
  }
  if (auto* p = qobject_cast<tivora::kit::MenuPanel*>(active)) panels.push_back(p);
  for (auto* p : panels) area = area.united(QRect(p->mapToGlobal(QPoint(0, 0)) - origin, p->size()));
  // At the screen's device-pixel ratio, so a scaled run gives a sharp
  // picture of twice (or so) the size.
  const qreal ratio = window.devicePixelRatioF();
  QImage image(area.size() * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(QColor(40, 44, 52));
  QPainter painter(&image);
  painter.drawPixmap(-area.topLeft(), window.grab());
  for (auto* p : panels) painter.drawPixmap(p->mapToGlobal(QPoint(0, 0)) - origin - area.topLeft(), p->grab());
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tivora-screenshot OUT.png [--menu CATEGORY | --settings 1|2|3]\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  QString menu;
  QByteArray dialogKind;
  int settingsPage = 0;
  bool summary = false;
  for (int i = 2; i < argc; ++i) {
    if (QByteArray(argv[i]) == "--summary") summary = true;
    if (i + 1 >= argc) continue;
    if (QByteArray(argv[i]) == "--menu") menu = QString::fromUtf8(argv[i + 1]);
    if (QByteArray(argv[i]) == "--settings") settingsPage = QByteArray(argv[i + 1]).toInt();
    if (QByteArray(argv[i]) == "--dialog") dialogKind = QByteArray(argv[i + 1]);
  }
  if (settingsPage != 0 && (settingsPage < 1 || settingsPage > 3)) {
    std::fprintf(stderr, "tivora-screenshot: --settings takes 1, 2 or 3\n");
    return 2;
  }

  tivora::AppContext context;
  QApplication app(argc, argv);
  tivora::initialiseKit();
  bool saved = false;
  {
    tivora::MainWindow window;
    tivora::onMainWindowCreated(window, tivora::defaultProgramFiles());
    tivora::reloadList();
    pause(700);

    if (summary) {
      tivora::CheckRunSummary sample;
      sample.valid = 132;
      sample.invalid = 61;
      sample.timedOut = 18;
      sample.unchecked = 4;
      sample.medianDelayMs = 412;
      sample.elapsedSeconds = 843.6;
      auto* shown = tivora::showRunSummary(sample, &window);
      pause(300);
      saved = shown->grab().save(out, "PNG");
    } else if (!dialogKind.isEmpty()) {
      std::unique_ptr<QFileDialog> dialog =
          dialogKind == "import" ? tivora::makeImportDialog(&window)
                                 : tivora::makeExportDialog(&window, dialogKind == "kvb" ? tivora::ExportFileKind::Kavo
                                                                                          : tivora::ExportFileKind::Text);
      dialog->setDirectory(QStringLiteral("."));
      dialog->show();
      pause(500);
      saved = dialog->grab().save(out, "PNG");
    } else if (settingsPage != 0) {
      auto* settings = new tivora::SettingsWindow(static_cast<tivora::SettingsPage>(settingsPage), &window);
      settings->show();
      pause(300);
      saved = settings->grab().save(out, "PNG");
    } else if (menu.isEmpty()) {
      saved = compose(window).save(out, "PNG");
    } else {
      tivora::kit::SkinButton* button = nullptr;
      for (auto* b : window.commandButtons()) {
        if (b->caption() == menu) button = b;
      }
      const QPoint at = button ? button->mapToGlobal(QPoint(4, button->height() + 2))
                               : window.grid()->viewport()->mapToGlobal(QPoint(160, 60));
      QCursor::setPos(at);
      if (!button) {
        const QModelIndex index = window.grid()->model()->index(1, 2);
        window.grid()->setCurrentIndex(index);
      }
      QTimer::singleShot(300, [&] {
        auto* panel = qobject_cast<tivora::kit::MenuPanel*>(QApplication::activePopupWidget());
        if (panel) {
          const auto& items = panel->menu().items();
          for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].kind == tivora::kit::MenuItem::Kind::SubMenu) {
              panel->activate(static_cast<int>(i));
              break;
            }
          }
        }
        pause(300);
        saved = compose(window).save(out, "PNG");
        if (panel) panel->close();
      });
      tivora::ShowCommandMenu(menu);
      if (!saved) saved = compose(window).save(out, "PNG");
    }
    tivora::onMainWindowDestroying();
  }
  std::fflush(nullptr);
  std::_Exit(saved ? 0 : 2);
}
