// Timing from a bench: a piece of work, or another program.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tivora::bench {

// Seconds `work` took.
inline double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds `argv` (argv[0] looked up in PATH) took to run with its standard
// output thrown away; negative when it could not start or did not exit 0.
double timedRun(const std::vector<std::string>& argv);

}  // namespace tivora::bench
