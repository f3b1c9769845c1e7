// `tivora-cli db create FILE`: writes the empty source database to FILE.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "store/jet/store_template.h"
#include "tools/cli_app.h"
#include "tools/cli_commands.h"

namespace tivora::cli {

namespace {

// Prints nothing on success; the exit status alone tells. Failure puts the path and the reason on
// stderr and returns 2.
int dbCreate(const std::vector<std::string>& args) {
  jet::Status s = jet::writeStoreTemplate(args[0]);
  if (!s.isOk()) {
    std::fprintf(stderr, "tivora-cli db create: %s: %s\n", args[0].c_str(), s.toString().c_str());
    return 2;
  }
  return 0;
}

}  // namespace

void addDbCreateCommand(CLI::App& db) {
  CLI::App* command = addCommand(db, "create", "write the empty source database", "usage: tivora-cli db create FILE\n");
  // Shared with the callback, so the string the parser fills still exists when the command runs
  // after this function has returned.
  auto args = std::make_shared<std::vector<std::string>>(1);
  command->add_option("FILE", (*args)[0], "the new file")->required();
  setAction(command, [args] {
    return dbCreate(*args);
  });
}

}  // namespace tivora::cli
