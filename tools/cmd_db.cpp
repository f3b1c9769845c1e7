// `tivora-cli db SUBCOMMAND ...`: the database subcommands.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/cli_commands.h"

namespace tivora::cli {

#define TIVORA_DB_COMMAND(name, usage, fn) int fn(const std::vector<std::string>& args);
#include "tools/db_command_list.inc"
#undef TIVORA_DB_COMMAND

namespace {
struct DbCommand {
  const char* name;
  const char* usage;
  int (*run)(const std::vector<std::string>& args);
};

const std::vector<DbCommand> kDbCommands = {
#define TIVORA_DB_COMMAND(name, usage, fn) {name, usage, fn},
#include "tools/db_command_list.inc"
#undef TIVORA_DB_COMMAND
};
}  // namespace

int runDb(const std::vector<std::string>& args) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::printf("usage:\n");
    for (const DbCommand& c : kDbCommands) std::printf("  tivora-cli db %s\n", c.usage);
    return 0;
  }
  if (!args.empty()) {
    for (const DbCommand& c : kDbCommands) {
      if (args[0] == c.name) return c.run(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    std::fprintf(stderr, "tivora-cli db: unknown subcommand '%s'\n", args[0].c_str());
  }
  std::fprintf(stderr, "usage:\n");
  for (const DbCommand& c : kDbCommands) std::fprintf(stderr, "  tivora-cli db %s\n", c.usage);
  return 2;
}

}  // namespace tivora::cli
