// Commands whose work lands later; present so the menus are complete.
#include "app/commands.h"

#include "app/main_window.h"
#include "common/program_dir.h"
#include "listview/grid_view_port.h"
#include "listview/source_grid.h"
#include "player/player_launch.h"
#include "player/process_control.h"
#include "settings/settings_window.h"
#include "uikit/bridge/status_line.h"

namespace tivora {

void importFromFileDialog() {}
void openManualEntry() {}
void startTextExport(ExportChoice) {}
void startKavoExport(ExportChoice) {}
void startCheckRun(CheckMode) {}
void stopCheckRun() {}

void openSettingsWindow(SettingsPage page) {
  SettingsWindow window(page, dynamic_cast<MainWindow*>(gridView()));
  window.exec();
}

void playCurrentSource() {
  const GridViewPort* view = gridView();
  const int row = view ? view->currentRow() : 0;
  if (row < 1 || row >= sourceGrid().rowCount()) return;
  const PlayResult result = playSource(*currentSettings(), sourceGrid().cellText(row, 3), programDirectory());
  reapWhenEnded(result.started);
  const std::string text = playResultText(result);
  if (!text.empty()) StatusLine::SetText(text);
}

void importDroppedFile(int, int, const std::string&, const std::string&) {}

}  // namespace tivora
