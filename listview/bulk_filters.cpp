#include "listview/bulk_filters.h"

#include "common/gbk.h"
#include "listview/list_loading.h"
#include "listview/row_editing.h"
#include "store/record_cursor.h"
#include "store/source_store.h"
#include "uikit/bridge/prompts.h"

namespace tivora {

void runBulkDelete(const std::string& statement) {
  RecordCursor cursor;
  if (!ConfirmBox()) return;
  cursor.Close();
  cursor.Open(statement, SourceStore(), true);
  cursor.Update();
  cursor.Close();
  reloadList();
}

void deleteInvalidSources() {
  runBulkDelete(gbkFromUtf8("delete from 电视直播源 where 检测信息 = '失效'"));
}

void deleteTimedOutSources() {
  runBulkDelete(gbkFromUtf8("delete from 电视直播源 where 检测信息 = '超时'"));
}

void deleteDuplicateAddresses() {
  runBulkDelete(gbkFromUtf8(
      "delete from 电视直播源 where id not In (select max(ID) from 电视直播源 group by 直播地址)"));
}

void deleteDuplicateNames() {
  runBulkDelete(gbkFromUtf8(
      "delete from 电视直播源 where id not In (select max(ID) from 电视直播源 group by 节目名称)"));
}

bool confirmsClearAll(const std::string& typed) {
  std::string upper = typed;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper == "OK";
}

void clearAllSources() {
  TextInputRequest request;
  request.title = gbkFromUtf8("高级操作");
  request.prompt = gbkFromUtf8("本操作会清空所有记录的节目源 如需清空请在输入框中 输入 OK");
  request.okText = gbkFromUtf8("确认输入(&O)");
  request.cancelText = gbkFromUtf8("取消(&C)");
  const std::string typed = askText(request).value_or(std::string());
  if (!confirmsClearAll(typed)) return;
  SourceStore().Execute(gbkFromUtf8("delete * from 电视直播源"));
  reloadList();
}

}  // namespace tivora
