#include "listview/row_editing.h"

#include <algorithm>

#include "common/gbk.h"
#include "common/text_rules.h"
#include "common/uptime.h"
#include "listview/grid_view_port.h"
#include "listview/source_grid.h"
#include "store/record_cursor.h"
#include "store/source_store.h"
#include "uikit/bridge/prompts.h"
#include "uikit/bridge/status_line.h"

namespace tivora {

EditMemo& editMemo() {
  static EditMemo memo;
  return memo;
}

bool ConfirmBox() { return askOkCancel(gbkFromUtf8("确定该操作吗？(不可恢复！)")); }

namespace {
int currentRow() {
  GridViewPort* view = gridView();
  return view ? view->currentRow() : 0;
}
}  // namespace

void rememberEditedRow() {
  const int r = currentRow();
  if (r <= 0) return;
  const GridRow row = sourceGrid().row(r);
  EditMemo& memo = editMemo();
  memo.id = row.text[5];
  memo.name = row.text[1];
  memo.address = row.text[2];
  memo.time = row.text[3];
}

void storeEditedRow() {
  const int r = currentRow();
  if (r <= 0) return;
  SourceGrid& grid = sourceGrid();
  const GridRow row = grid.row(r);
  const EditMemo& memo = editMemo();
  if (textEquals(row.text[1], memo.name) && textEquals(row.text[2], memo.address) &&
      textEquals(row.text[3], memo.time)) {
    return;
  }
  static const std::string kUpdate =
      gbkFromUtf8("Update 电视直播源 Set 节目名称=?, 直播地址=?, 添加时间=? where ID=");
  const std::string statement = kUpdate + formatInteger(leadingNumber(memo.id));
  if (!SourceStore().Execute(statement, {row.text[1], row.text[2], row.text[3]})) {
    grid.setCellText(r, 2, memo.name);
    grid.setCellText(r, 3, memo.address);
    grid.setCellText(r, 4, memo.time);
  }
}

void invertAllChecks() {
  StatusLine::SetText(gbkFromUtf8("更改选择项中.."));
  sourceGrid().invertChecks();
  StatusLine::SetText(gbkFromUtf8("选择项更改完成！"));
}

void deleteRows(const std::vector<int>& rows, const std::vector<long long>& ids) {
  static const std::string kDelete = gbkFromUtf8("DELETE FROM 电视直播源 WHERE ID = ");
  SourceGrid& grid = sourceGrid();
  RecordCursor cursor;
  const std::size_t n = std::min(rows.size(), ids.size());
  for (std::size_t k = 0; k < n; ++k) {
    cursor.Open(kDelete + formatInteger(ids[k]), SourceStore(), true);
    cursor.Update();
    cursor.Close();
    grid.deleteRow(rows[k] - static_cast<int>(k));
  }
}

void renumberRows() { sourceGrid().renumber(); }

void deleteCheckedRows() {
  if (!ConfirmBox()) return;
  StatusLine::SetText(gbkFromUtf8("删除节目源中 请勿操作其他功能！"));
  const std::uint64_t t0 = uptimeMs();
  std::vector<int> rows;
  std::vector<long long> ids;
  sourceGrid().withRows([&](const std::vector<GridRow>& all) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (!all[i].checked) continue;
      rows.push_back(static_cast<int>(i) + 1);
      ids.push_back(leadingNumber(all[i].text[5]));
    }
  });
  deleteRows(rows, ids);
  renumberRows();
  const long long count = sourceGrid().rowCount() - 1;
  const double seconds = static_cast<double>(uptimeMs() - t0) / 1000.0;
  StatusLine::SetText(gbkFromUtf8("选中节目源删除完成！ 当前剩余节目源数量:") + formatInteger(count) +
                      gbkFromUtf8("  耗时:") + formatSeconds(seconds) + gbkFromUtf8("秒"));
}

void deleteSelectedRange() {
  if (!ConfirmBox()) return;
  GridViewPort* view = gridView();
  if (view == nullptr) return;
  const RowRange range = view->selectedRange();
  std::vector<int> rows;
  std::vector<long long> ids;
  SourceGrid& grid = sourceGrid();
  for (int i = std::max(range.first, 1); i <= range.last; ++i) {
    if (i >= grid.rowCount()) break;
    rows.push_back(i);
    ids.push_back(leadingNumber(grid.cellText(i, 6)));
  }
  deleteRows(rows, ids);
  renumberRows();
  view->clearSelection();
}

}  // namespace tivora
