// `tivora-cli db create FILE [--force]`: writes the empty source database to
// FILE. An existing FILE (or a sidecar left beside it) is refused; --force
// replaces the file and its sidecar together.
#include <cstdio>
#include <memory>
#include <string>

#include "common/gbk.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "tools/cli_app.h"
#include "tools/cli_commands.h"

namespace tivora::cli {

namespace {

struct CreateArgs {
  std::string path;
  bool force = false;
};

int dbCreate(const CreateArgs& args) {
  if (StoreStatus s = createEmptyStore(args.path, args.force); !s) {
    std::fprintf(stderr, "tivora-cli db create: %s\n", utf8FromGbk(s.text()).c_str());
    return 2;
  }
  return 0;
}

}  // namespace

void addDbCreateCommand(CLI::App& db) {
  CLI::App* command = addCommand(db, "create", "write the empty source database (--force: in place of FILE and its sidecar)",
                                 "usage: tivora-cli db create FILE [--force]\n");
  auto args = std::make_shared<CreateArgs>();
  command->add_option("FILE", args->path, "the new file")->required();
  command->add_flag("--force", args->force, "replace an existing FILE, and the groups and history kept beside it");
  setAction(command, [args] { return dbCreate(*args); });
}

}  // namespace tivora::cli
