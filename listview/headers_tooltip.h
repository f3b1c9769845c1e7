// The headers a source is played with, for the tooltip of its address cell:
// what its playlist named (from the sidecar beside the store), and the
// default User-Agent of the checks where it names none.
#pragma once

#include <string>

namespace tivora {

// UTF-8 lines "User-Agent：…" and "Referer：…"; empty when the source is
// played with libvlc's and the player's own headers.
std::string headersToolTip(long long id, const std::string& address);

}  // namespace tivora
