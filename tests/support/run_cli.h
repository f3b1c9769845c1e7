// The companion run through the shell, its arguments written as one line
// the way a user types them (tests only). The test target names the program
// in TIVORA_CLI.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

#ifndef TIVORA_CLI
#error "TIVORA_CLI must name the tivora-cli program"
#endif

namespace tivora::testsupport {

// Runs `tivora-cli ARGS` with its error output thrown away: the standard
// output, and in *exitStatus the exit status (-1 when it did not start or
// did not exit).
inline std::string runCli(const std::string& args, int* exitStatus) {
  *exitStatus = -1;
  FILE* pipe = popen((std::string(TIVORA_CLI) + " " + args + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  const int status = pclose(pipe);
  *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

}  // namespace tivora::testsupport
