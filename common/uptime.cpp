/*
 * Reads the steady clock in whole milliseconds; only differences between readings carry meaning.
 */
#include "common/uptime.h"

#include <chrono>

namespace tivora {

std::uint64_t uptimeMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace tivora
