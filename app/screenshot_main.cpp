// tivora-screenshot OUT.png [--menu CATEGORY | --settings PAGE | --summary | --guide-summary | --dialog import|export|kvb |
//                   --checking MS] [--size WxH] [--maximised] [--scroll-right] [--sample-history]
//
// Starts the program as it starts for a user (from the folder it was copied
// to, with the store file there), reloads the list, optionally opens the
// command menu CATEGORY under its button (and the first sub-menu in it), and
// saves a picture of the window with the menu on it. With --settings, the
// picture is of the settings window open on PAGE (1 check, 2 export,
// 3 player); it is not closed, so pz.ini is not written. With --summary,
// the picture is of the 检测结果 window a long run ends with, filled with a
// sample run; with --guide-summary, of the whole screen with the window
// 更新节目指南 ends with, filled with a sample; with --dialog, of the open dialog of "选择文件导入节目源" or
// the save dialog of a text or .KVB export. --size gives the window that
// size, --maximised maximises it (a window manager must run),
// --scroll-right scrolls the grid to its right end, and --sample-history
// gives every checked row ten checks of history first, so the stability
// column has marks to show. With --checking MS, a check of every row starts
// and the picture is taken MS milliseconds later, while it runs. Used by
// scripts/screenshot; not part of the program a user runs.
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include <QFileDialog>

#include "app/command_menus.h"
#include "common/gbk.h"
#include "app/commands.h"
#include "app/guide_summary_window.h"
#include "app/run_summary_window.h"
#include "export/export_dialog.h"
#include "app/app_context.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "common/file_places.h"
#include "listview/source_grid.h"
#include "store/sidecar/check_history.h"
#include "store/sidecar/sidecar_repository.h"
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

// Ten checks for each row whose verdict says it was checked: steady, dead,
// silent and flapping sources, told apart by the row's number.
void writeSampleHistory() {
  std::vector<tivora::CheckRecord> records;
  const long long now = tivora::utcNowMs();
  tivora::sourceGrid().withRows([&](const std::vector<tivora::GridRow>& rows) {
    for (const tivora::GridRow& row : rows) {
      const std::optional<tivora::CheckOutcome> last = tivora::outcomeOfVerdict(row.text[4]);
      if (!last) continue;
      const int count = row.id % 4 == 0 ? 6 : 10;
      for (int k = 0; k < count; ++k) {
        tivora::CheckOutcome outcome = *last;
        const bool flapping = row.id % 3 == 0;
        if (k + 1 < count) {
          if (flapping) {
            outcome = k % 2 == 0 ? tivora::CheckOutcome::Valid : tivora::CheckOutcome::TimedOut;
          } else if (k == 3 && row.id % 2 == 1) {
            outcome = *last == tivora::CheckOutcome::Valid ? tivora::CheckOutcome::Invalid : tivora::CheckOutcome::Valid;
          }
        }
        tivora::CheckRecord r;
        r.id = row.id;
        r.addressKey = tivora::addressKey(row.text[2]);
        r.atMs = now - static_cast<long long>(count - k) * 3600 * 1000;
        r.outcome = outcome;
        r.delayMs = outcome == tivora::CheckOutcome::Valid ? 80 + 10 * k : 0;
        r.bitrate = outcome == tivora::CheckOutcome::Valid ? 1500000 : 0;
        // A few of the reasons a list really shows.
        static const tivora::CheckReason kFailures[] = {
            tivora::CheckReason::AccessDenied, tivora::CheckReason::NotFound, tivora::CheckReason::Refused,
            tivora::CheckReason::WebPage, tivora::CheckReason::PlaylistEmpty};
        r.reason = outcome == tivora::CheckOutcome::Valid      ? tivora::CheckReason::Played
                   : outcome == tivora::CheckOutcome::TimedOut ? tivora::CheckReason::NoAnswer
                                                               : kFailures[row.id % 5];
        records.push_back(r);
      }
    }
  });
  std::unique_ptr<tivora::SidecarRepository> sidecar;
  const std::string path = tivora::sidecarPathFor(tivora::defaultProgramFiles().storePath);
  if (!tivora::SidecarRepository::open(path, tivora::SidecarRepository::OpenMode::CreateIfMissing, &sidecar) ||
      !sidecar || !sidecar->appendHistory(records, 30)) {
    std::fprintf(stderr, "tivora-screenshot: the sample history could not be written\n");
  }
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
  QSize size;
  bool maximised = false;
  bool scrollRight = false;
  bool sampleHistory = false;
  int checkingMs = -1;
  bool summary = false;
  bool guideSummary = false;
  for (int i = 2; i < argc; ++i) {
    const QByteArray arg(argv[i]);
    if (arg == "--summary") summary = true;
    if (arg == "--guide-summary") guideSummary = true;
    const QByteArray value = i + 1 < argc ? QByteArray(argv[i + 1]) : QByteArray();
    if (arg == "--menu") menu = QString::fromUtf8(value);
    if (arg == "--settings") settingsPage = value.toInt();
    if (arg == "--checking") checkingMs = value.toInt();
    if (arg == "--dialog") dialogKind = value;
    if (arg == "--size") {
      const QList<QByteArray> parts = value.split('x');
      if (parts.size() == 2) size = QSize(parts[0].toInt(), parts[1].toInt());
      if (size.width() <= 0 || size.height() <= 0) {
        std::fprintf(stderr, "tivora-screenshot: --size takes WIDTHxHEIGHT\n");
        return 2;
      }
    }
    if (arg == "--maximised") maximised = true;
    if (arg == "--scroll-right") scrollRight = true;
    if (arg == "--sample-history") sampleHistory = true;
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
    if (sampleHistory) writeSampleHistory();
    if (size.isValid()) window.resize(size);
    if (maximised) window.showMaximized();
    tivora::reloadList();
    pause(700);
    if (scrollRight) {
      QScrollBar* bar = window.grid()->horizontalScrollBar();
      bar->setValue(bar->maximum());
      pause(200);
    }

    if (checkingMs >= 0) {
      tivora::startCheckRun(tivora::CheckMode::AllRows);
      pause(checkingMs);
      saved = compose(window).save(out, "PNG");
    } else if (guideSummary) {
      // A sample update: the window over the main window, taken with the
      // whole screen so that its frame and anything stray show too.
      tivora::GuideUpdateResult sample;
      sample.guideChannels = 1186;
      sample.programmes = 162340;
      sample.match.sources = 24;
      sample.match.matched = 19;
      sample.match.channels = 22;
      sample.match.channelsMatched = 18;
      const char* const names[] = {"少儿动画", "围棋频道", "海洋频道", "交通广播"};
      for (const char* n : names) {
        tivora::GuideUnmatched u;
        u.channelGbk = tivora::gbkFromUtf8(n);
        sample.match.unmatched.push_back(u);
      }
      tivora::GuideUnmatched two;
      two.channelGbk = tivora::gbkFromUtf8("体育赛事");
      two.why = tivora::GuideMatchKind::TwoCandidates;
      two.candidateNames = {"体育赛事", "体育赛事高清"};
      sample.match.unmatched.push_back(two);
      tivora::showGuideSummary(sample, &window);
      pause(500);
      saved = QGuiApplication::primaryScreen()->grabWindow(0).save(out, "PNG");
    } else if (summary) {
      tivora::CheckRunSummary sample;
      sample.valid = 132;
      sample.invalid = 61;
      sample.timedOut = 18;
      sample.unchecked = 4;
      // The longest reason texts among them: no label may be cut.
      for (const auto& [reason, count] : std::initializer_list<std::pair<const char*, int>>{
               {"连接被拒绝", 24}, {"地址不存在(404)", 17}, {"无应答", 12}, {"拒绝访问(可能限制地区)", 9},
               {"服务器错误(5xx)", 7}, {"开始后中断", 6}, {"播放列表无可播放片段", 5}, {"协议不支持", 3}}) {
        sample.reasons.emplace_back(tivora::gbkFromUtf8(reason), count);
      }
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
