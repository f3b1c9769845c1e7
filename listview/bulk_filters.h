// Removing many sources at once by one statement, then reloading the list.
// All run on the UI thread.
#pragma once

#include <functional>
#include <string>

#include "store/store_status.h"

namespace tivora {

class SourceRepository;

// Asks ConfirmBox, runs `filter` on the store, then reloads the list; a
// failure is shown on the status line and the list stays as it is.
void runBulkDelete(const std::function<StoreStatus(SourceRepository&)>& filter);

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
