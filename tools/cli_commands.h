// Entry points of the subcommands; each returns the process exit status
// (0 success, 2 failure with a message on stderr).
#pragma once

#include <string>
#include <vector>

namespace tivora::cli {

#define TIVORA_CLI_COMMAND(name, usage, fn) int fn(const std::vector<std::string>& args);
#include "tools/cli_command_list.inc"
#undef TIVORA_CLI_COMMAND

}  // namespace tivora::cli
