// Removing many sources at once by one statement, then reloading the list.
// All run on the UI thread.
#pragma once

#include <string>

namespace tivora {

// Asks ConfirmBox, runs `statement` (GBK) through a record set on the store,
// then reloads the list.
void runBulkDelete(const std::string& statement);

void deleteInvalidSources();
void deleteTimedOutSources();
void deleteDuplicateAddresses();
void deleteDuplicateNames();

// Empties the table after the user typed "OK" (any letter case) into the
// "高级操作" input dialog, then reloads the list.
void clearAllSources();

// Whether a typed answer confirms clearing the table.
bool confirmsClearAll(const std::string& typed);

}  // namespace tivora
