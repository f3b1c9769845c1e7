// Timing another program from a bench.
#pragma once

#include <string>
#include <vector>

namespace tivora::bench {

// Seconds `argv` (argv[0] looked up in PATH) took to run with its standard
// output thrown away; negative when it could not start or did not exit 0.
double timedRun(const std::vector<std::string>& argv);

}  // namespace tivora::bench
