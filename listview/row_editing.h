// Editing, ticking and deleting single rows of the grid.
//
// Thread safety: everything here runs on the UI thread except
// invertAllChecks, which runs on a thread of its own per click.
#pragma once

#include <string>
#include <vector>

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

// Asks "确定该操作吗？(不可恢复！)" with OK and Cancel; true for OK.
bool ConfirmBox();

// A cell edit of the current row begins: remember its values.
void rememberEditedRow();

// A cell edit of the current row ended: store a changed name, address or
// time (texts bound as parameters); put the remembered values back into the
// cells when the update fails.
void storeEditedRow();

// Flips the tick of every data row, with two status texts.
void invertAllChecks();

// Deletes the ticked rows after confirmation and reports the remaining count.
void deleteCheckedRows();

// Deletes the rows of the selected range after confirmation.
void deleteSelectedRange();

// Deletes records by ID and the matching grid rows (ascending row numbers).
void deleteRows(const std::vector<int>& rows, const std::vector<long long>& ids);

// Writes each data row's position into column 1.
void renumberRows();

}  // namespace tivora
