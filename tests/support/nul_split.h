// The arguments a stand-in player wrote down, each ended by a NUL.
#pragma once

#include <string>
#include <vector>

namespace tivora::testsupport {

inline std::vector<std::string> splitAtNul(const std::string& bytes) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t end = bytes.find('\0', at);
    parts.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

}  // namespace tivora::testsupport
