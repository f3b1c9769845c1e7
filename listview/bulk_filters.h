// Removing many sources at once by one statement, then reloading the list.
// All run on the UI thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "store/sidecar/sidecar_repository.h"
#include "store/source_repository.h"
#include "store/store_status.h"

namespace tivora {

// Asks ConfirmDeleteBox with the number `count` gives (ConfirmBox without
// it; nothing is asked and the status line says so when it is 0), runs
// `filter` on the store, then reloads the list; a failure is shown on the
// status line and the list stays as it is.
void runBulkDelete(const std::function<StoreStatus(SourceRepository&)>& filter,
                   const std::function<StoreStatus(SourceRepository&, long long*)>& count = {});

void deleteInvalidSources();
void deleteTimedOutSources();
void deleteDuplicateAddresses();
void deleteDuplicateNames();

// "删除同频道重复地址": of the sources of one channel (channels/channel_name)
// that a player would open at the same address (comparableAddress), only the
// one added last stays. Asks ConfirmDeleteBox with the number, removes them
// with what the sidecar keeps of them, reloads and says how many went.
void deleteDuplicateChannelAddresses();
// The IDs that filter removes from `records` (ascending IDs), ascending.
std::vector<long long> duplicateChannelAddressIds(const std::vector<SourceRecord>& records,
                                                  const SourceGroups* tvgIds = nullptr);

// The filters that go by the check history (counts from the settings):
// "删除连续多次失效节目源" and "同名节目保留最好的几个". Each asks
// ConfirmDeleteBox with the number it chose (nothing when none), removes the sources with their history, reloads, and says on the status
// line how many it removed.
void deleteRepeatedlyDeadSources();
void keepBestSourcesPerName();

// The status texts those two show after removing `removed` sources with
// the count `n` (GBK).
std::string deadSourcesRemovedText(std::size_t removed, int n);
std::string bestPerNameRemovedText(std::size_t removed, int n);

// Empties the table after the user typed "OK" (any letter case) into the
// "高级操作" input dialog, then reloads the list.
void clearAllSources();

// Whether a typed answer confirms clearing the table.
bool confirmsClearAll(const std::string& typed);

}  // namespace tivora
