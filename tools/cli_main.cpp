// tivora-cli: the command-line companion. Each subcommand lives in its own
// file and registers here.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/cli_commands.h"

namespace {

struct Command {
  const char* name;
  const char* usage;
  int (*run)(const std::vector<std::string>& args);
};

const std::vector<Command> kCommands = {
#define TIVORA_CLI_COMMAND(name, usage, fn) {name, usage, tivora::cli::fn},
#include "tools/cli_command_list.inc"
#undef TIVORA_CLI_COMMAND
};

void printHelp(std::FILE* out) {
  std::fprintf(out, "usage: tivora-cli COMMAND [ARGS...]\n\ncommands:\n");
  for (const Command& c : kCommands) std::fprintf(out, "  %s\n", c.usage);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    printHelp(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  for (const Command& c : kCommands) {
    if (std::strcmp(argv[1], c.name) == 0) {
      std::vector<std::string> args(argv + 2, argv + argc);
      return c.run(args);
    }
  }
  std::fprintf(stderr, "tivora-cli: unknown command '%s'\n", argv[1]);
  printHelp(stderr);
  return 2;
}
