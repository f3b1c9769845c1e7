// The tooltip of a row's stability cell: its latest checks from the
// history beside the store, newest first, one line each (GBK).
#pragma once

#include <string>

namespace tivora {

// Empty when the history has none for exactly this record (ID and address)
// or cannot be read.
std::string stabilityToolTip(long long id, const std::string& address);

}  // namespace tivora
