// The program's clock for timings and waits.
#pragma once

#include <cstdint>

namespace tivora {

// Milliseconds from a fixed point in the past, on a monotonic clock that
// never jumps with the wall clock. Thread-safe.
std::uint64_t uptimeMs();

}  // namespace tivora
