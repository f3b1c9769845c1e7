#include "listview/row_editing.h"

#include <algorithm>

#include "common/gbk.h"
#include "common/process_slot.h"
#include "common/text_rules.h"
#include "common/job_runner.h"
#include "common/ui_dispatch.h"
#include "common/uptime.h"
#include "listview/grid_view_port.h"
#include "listview/source_grid.h"
#include "store/source_repository.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/source_store.h"
#include "uikit/bridge/prompts.h"
#include "uikit/bridge/status_line.h"

namespace tivora {

EditMemo& editMemo() { return processSlot<EditMemo>().get(); }
void bindEditMemo(EditMemo* memo) { processSlot<EditMemo>().bind(memo); }

bool ConfirmBox() { return askOkCancel(gbkFromUtf8("确定该操作吗？(不可恢复！)")); }

bool ConfirmDeleteBox(long long count) {
  return askOkCancel(gbkFromUtf8("将删除 ") + formatInteger(count) + gbkFromUtf8(" 条节目源，确定该操作吗？(不可恢复！)"));
}

std::string nothingToDeleteText() { return gbkFromUtf8("没有符合条件的节目源，未删除任何节目源。"); }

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
  EditMemo& memo = editMemo();
  const long long id = leadingNumber(memo.id);
  SourceGrid& grid = sourceGrid();
  // The row the edit began on, wherever it stands now.
  const int r = grid.rowOfId(id);
  if (r <= 0) {
    if (id != 0) StatusLine::SetText(gbkFromUtf8("修改未能保存：") + SourceRepository::recordGoneText());
    memo.id.clear();
    return;
  }
  const GridRow row = grid.row(r);
  if (textEquals(row.text[1], memo.name) && textEquals(row.text[2], memo.address) &&
      textEquals(row.text[3], memo.time)) {
    return;
  }
  const StoreStatus s = SourceRepository(SourceStore()).updateEditableFields(id, row.text[1], row.text[2], row.text[3]);
  if (!s) {
    grid.setCellTextById(id, 2, memo.name);
    grid.setCellTextById(id, 3, memo.address);
    grid.setCellTextById(id, 4, memo.time);
    StatusLine::SetText(gbkFromUtf8("修改未能保存，已恢复原值。错误信息:") + s.text());
    return;
  }
  // The group is kept by ID and address: a new address takes it along.
  if (!textEquals(row.text[2], memo.address)) {
    StoreStatus extras = sidecarStoreGroups(SourceStore(), {{id, row.text[2], row.text[6]}});
    // So does what its playlist said (attributes, headers): the source is the same.
    if (extras) extras = sidecarMovePlaylistExtras(SourceStore(), id, memo.address, row.text[2]);
    if (!extras) StatusLine::SetText(extras.text());
  }
  // A later end of the same edit (focus leaving after Return) finds nothing new.
  memo.name = row.text[1];
  memo.address = row.text[2];
  memo.time = row.text[3];
}

void invertAllChecks() {
  StatusLine::SetText(gbkFromUtf8("更改选择项中.."));
  sourceGrid().invertChecks();
  StatusLine::SetText(gbkFromUtf8("选择项更改完成！"));
}

StoreStatus deleteRecords(const std::vector<long long>& ids) {
  std::vector<long long> deleted;
  std::size_t done = 0, found = 0;
  StoreStatus extras;
  const StoreStatus s = SourceRepository(SourceStore()).deleteIds(
      ids, &deleted, [&](const std::vector<long long>& slice, std::size_t inTable) {
        // Only what left the store leaves the grid, a committed slice at a time,
        // and what was kept beside those records goes with them.
        sourceGrid().removeIds(slice);
        if (const StoreStatus e = sidecarForgetIds(SourceStore(), slice); !e && extras) extras = e;
        done += slice.size();
        found += inTable;
        if (done < ids.size()) {
          StatusLine::SetText(gbkFromUtf8("删除节目源中 已删除:") + formatInteger(static_cast<long long>(done)) +
                              gbkFromUtf8("/") + formatInteger(static_cast<long long>(ids.size())) +
                              gbkFromUtf8("条 请勿操作其他功能！"));
        }
      });
  if (!s) {
    StatusLine::SetText(gbkFromUtf8("删除失败，未删除的节目源仍在列表中。错误信息:") + s.text());
  } else if (found < done) {
    // Records another command took out first: gone all the same, but said.
    StatusLine::SetText(formatInteger(static_cast<long long>(done - found)) + gbkFromUtf8(" 条") +
                        SourceRepository::recordGoneText());
  }
  if (!extras) StatusLine::SetText(extras.text());
  return s;
}

void renumberRows() { sourceGrid().renumber(); }

namespace {
// The check-all box reads as "every row ticked": with no ticked row left it
// is cleared, so it never claims rows that are gone.
void untickCheckAllWhenNoneTicked() {
  bool anyTicked = false;
  sourceGrid().withRows([&](const std::vector<GridRow>& all) {
    anyTicked = std::any_of(all.begin(), all.end(), [](const GridRow& row) { return row.checked; });
  });
  if (GridViewPort* view = gridView(); view != nullptr && !anyTicked) view->untickCheckAllBox();
}
}  // namespace

void deleteCheckedRows() {
  std::vector<long long> ids;
  sourceGrid().withRows([&](const std::vector<GridRow>& all) {
    for (const GridRow& row : all) {
      if (row.checked) ids.push_back(row.id);
    }
  });
  if (ids.empty()) {
    StatusLine::SetText(gbkFromUtf8("没有勾选的节目源，未删除任何节目源。请先勾选要删除的节目源。"));
    return;
  }
  if (!ConfirmDeleteBox(static_cast<long long>(ids.size()))) return;
  StatusLine::SetText(gbkFromUtf8("删除节目源中 请勿操作其他功能！"));
  const std::uint64_t t0 = uptimeMs();
  // Off the UI thread: the window keeps painting and answering while tens
  // of thousands of records go; the grid follows the store by ID.
  const auto job = jobRunner().start("delete-ticked", [ids = std::move(ids), t0](const StopToken&) {
    const StoreStatus s = deleteRecords(ids);
    postToUi([ok = static_cast<bool>(s), t0] {
      renumberRows();
      untickCheckAllWhenNoneTicked();
      if (!ok) return;
      const long long count = sourceGrid().rowCount() - 1;
      const double seconds = static_cast<double>(uptimeMs() - t0) / 1000.0;
      StatusLine::SetText(gbkFromUtf8("选中节目源删除完成！ 当前剩余节目源数量:") + formatInteger(count) +
                          gbkFromUtf8("  耗时:") + formatSeconds(seconds) + gbkFromUtf8("秒"));
    });
  });
  if (!job) showMessage(gbkFromUtf8("无法开始删除：程序正在退出，或无法创建工作线程。"));
}

void deleteSelectedRange() {
  GridViewPort* view = gridView();
  if (view == nullptr) return;
  // Exactly the selected rows: Ctrl+click selections need not be one block.
  std::vector<long long> ids;
  SourceGrid& grid = sourceGrid();
  for (int row : view->selectedRows()) {
    if (const long long id = grid.idOfRow(row); id != 0) ids.push_back(id);
  }
  if (ids.empty() || !ConfirmDeleteBox(static_cast<long long>(ids.size()))) return;
  deleteRecords(ids);
  renumberRows();
  untickCheckAllWhenNoneTicked();
  view->clearSelection();
}

}  // namespace tivora
