// gzip bytes for the fetch tests' servers to send.
#pragma once

#include <string>
#include <string_view>

namespace tivora::nettest {

// gzip bytes of `plain` (zlib).
std::string gzipped(std::string_view plain);

}  // namespace tivora::nettest
