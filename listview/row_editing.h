// Editing, ticking and deleting single rows of the grid.
//
// Thread safety: everything here runs on the UI thread except
// invertAllChecks, which runs on a thread of its own per click, and
// deleteRecords, which any thread may call.
#pragma once

#include <string>
#include <vector>

#include "store/store_status.h"

namespace tivora {

// The values of the row whose cell is being edited (GBK), kept until the
// next edit begins.
struct EditMemo {
  std::string id;
  std::string name;
  std::string address;
  std::string time;
};

// The process-wide memo (UI thread only).
EditMemo& editMemo();
void bindEditMemo(EditMemo* memo);

// Asks "确定该操作吗？(不可恢复！)" with OK and Cancel; true for OK.
bool ConfirmBox();
// The question of a delete that removes `count` sources: "将删除 N 条节目源，
// 确定该操作吗？(不可恢复！)"; true for OK.
bool ConfirmDeleteBox(long long count);
// Said instead of asking when a delete would remove nothing (GBK).
std::string nothingToDeleteText();

// A cell edit of the current row begins: remember its values.
void rememberEditedRow();

// A cell edit ended: store a changed name, address or time of the record
// the edit began on (found by its ID, wherever its row stands now); when
// the update fails, put the remembered values back and say so.
void storeEditedRow();

// Flips the tick of every data row, with two status texts.
void invertAllChecks();

// Deletes the ticked rows after confirmation, on a job (the window keeps
// answering), and reports progress and then the remaining count.
void deleteCheckedRows();

// Deletes the selected rows (exactly those, not the rows between them)
// after confirmation.
void deleteSelectedRange();

// Deletes records by ID from the store, a slice per statement, and removes
// from the grid the rows of each slice once it is committed; a failure stops
// there and is shown on the status line. Any thread.
StoreStatus deleteRecords(const std::vector<long long>& ids);

// Writes each data row's position into column 1.
void renumberRows();

}  // namespace tivora
