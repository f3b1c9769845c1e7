// Running a program and capturing its output (tests only).
#pragma once

#include <string>
#include <vector>

namespace tivora::testsupport {

struct CommandResult {
  int exitCode = -1;  // -1 when it could not run or died from a signal
  int signal = 0;     // the signal that ended it, if any
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up in PATH) with the arguments, feeding `input` on
// stdin, and waits for it.
CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input = {});

// True when `program` can be found in PATH.
bool haveProgram(const std::string& program);

}  // namespace tivora::testsupport
