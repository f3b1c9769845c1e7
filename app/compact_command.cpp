// "压缩数据库": the store file rewritten into a fresh, smaller one. Runs on
// the UI thread with SourceStore closed around it, so it is refused while
// a check run, a probe or any job may use the store.
#include <QCoreApplication>

#include "app/commands.h"
#include "checker/check_state.h"
#include "checker/probe_engine.h"
#include "common/gbk.h"
#include "common/job_runner.h"
#include "common/text_rules.h"
#include "listview/row_editing.h"
#include "store/source_store.h"
#include "store/store_compaction.h"
#include "uikit/bridge/status_line.h"

namespace tivora {

void compactDatabase() {
  if (!isCheckRunIdle() || hasProbe() || jobRunner().running() > 0) {
    StatusLine::SetText(gbkFromUtf8("检测、导入或导出正在进行，请等它结束后再压缩数据库。"));
    return;
  }
  if (!ConfirmBox()) return;
  StatusLine::SetText(gbkFromUtf8("正在压缩数据库..."));
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  StoreCompaction done;
  const StoreStatus s = compactOpenStore(SourceStore(), &done);
  if (!s) {
    StatusLine::SetText(s.text());
    return;
  }
  const auto kb = [](std::uint64_t bytes) { return formatInteger(static_cast<long long>((bytes + 1023) / 1024)); };
  StatusLine::SetText(gbkFromUtf8("数据库压缩完毕：共") + formatInteger(static_cast<long long>(done.rows)) +
                      gbkFromUtf8("条，文件由") + kb(done.bytesBefore) + gbkFromUtf8("KB减为") +
                      kb(done.bytesAfter) + "KB");
}

}  // namespace tivora
