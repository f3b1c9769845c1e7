// Commands whose work lands later; present so the menus are complete.
#include "app/commands.h"

#include "checker/check_run.h"
#include "checker/grid_check_rows.h"
#include "checker/probe_engine.h"
#include "common/gbk.h"
#include "common/job_runner.h"
#include "listview/source_grid.h"
#include "store/source_store.h"
#include "uikit/bridge/prompts.h"
#include "uikit/bridge/status_line.h"

namespace tivora {

void importFromFileDialog() {}
void openManualEntry() {}
void startTextExport(ExportChoice) {}
void startKavoExport(ExportChoice) {}
void startCheckRun(CheckMode mode) {
  if (!isCheckRunIdle()) return;
  libvlc_instance_t* engine = probePlayer().instance;
  if (engine == nullptr) {
    showMessage(gbkFromUtf8("播放器初始化失败！"));
    return;
  }
  if (!beginCheckRun(mode)) return;
  const std::uintptr_t surface = probeSurface();
  const auto job = jobRunner().start("check run", [mode, engine, surface](const StopToken& stop) {
    GridCheckRows rows(sourceGrid(), SourceStore());
    runCheck(rows, mode, engine, surface, jobRunner(), stop);
  });
  if (!job) {
    checkState().stopRequested.store(1);
    checkState().runActive.store(0);
    StatusLine::SetText(gbkFromUtf8("节目源检测未能开始：程序正在退出或无法创建线程"));
  }
}

void stopCheckRun() { checkState().stopRequested.store(1); }
void openSettingsWindow(SettingsPage) {}
void playCurrentSource() {}
void importDroppedFile(int, int, const std::string&, const std::string&) {}

}  // namespace tivora
