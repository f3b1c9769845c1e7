// "压缩数据库": the store file rewritten into a fresh, smaller one. Runs on
// the UI thread with SourceStore closed around it, so it is refused while
// a check run, a probe or any job may use the store; the shared list, which
// reads the store from its own threads, pauses around it.
#include <QCoreApplication>

#include "app/app_context.h"
#include "app/commands.h"
#include "app/main_window.h"
#include "app/maintenance.h"
#include "app/shared_list.h"
#include "checker/check_state.h"
#include "checker/probe_engine.h"
#include "common/gbk.h"
#include "common/job_runner.h"
#include "common/text_rules.h"
#include "listview/grid_view_port.h"
#include "store/source_store.h"
#include "store/store_compaction.h"
#include "uikit/bridge/prompts.h"
#include "uikit/bridge/status_line.h"

namespace tivora {

void compactDatabase() {
  AppContext* busy = AppContext::current();
  if (!isCheckRunIdle() || hasProbe() || jobRunner().running() > 0 || (busy != nullptr && busy->maintenance.running())) {
    StatusLine::SetText(gbkFromUtf8("检测、导入或导出正在进行，请等它结束后再压缩数据库。"));
    return;
  }
  // Nothing is lost by a compaction: the question says so instead of
  // warning as the deletes do.
  if (!askOkCancel(gbkFromUtf8("压缩数据库会把节目源重新写入一个更小的文件，所有节目源都会保留。确定开始压缩吗？"))) return;
  StatusLine::SetText(gbkFromUtf8("正在压缩数据库..."));
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  AppContext* context = AppContext::current();
  const bool sharing = context != nullptr && context->sharedList.running();
  if (sharing) context->sharedList.stop();
  // The schedule's runs use the store: none may start while it is closed.
  const bool maintaining = context != nullptr && context->maintenance.started();
  if (maintaining) stopMaintenance();
  StoreCompaction done;
  const StoreStatus s = compactOpenStore(SourceStore(), &done);
  // After the text of the compaction, so that a failed restart is what shows.
  const auto resumeSharing = [sharing, maintaining] {
    auto* main = dynamic_cast<MainWindow*>(gridView());
    if (sharing && main != nullptr) followShareSettings(*main, ShareFailureShown::OnStatusLine);
    if (maintaining && main != nullptr) followMaintenanceSettings(*main);
  };
  if (!s) {
    StatusLine::SetText(s.text());
    resumeSharing();
    return;
  }
  const auto kb = [](std::uint64_t bytes) { return formatInteger(static_cast<long long>((bytes + 1023) / 1024)); };
  StatusLine::SetText(gbkFromUtf8("数据库压缩完毕：共") + formatInteger(static_cast<long long>(done.rows)) +
                      gbkFromUtf8("条，文件由") + kb(done.bytesBefore) + gbkFromUtf8("KB减为") +
                      kb(done.bytesAfter) + "KB");
  resumeSharing();
}

}  // namespace tivora
