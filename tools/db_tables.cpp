// `tivora-cli db tables FILE`: the user tables of a Jet 4 file, one per line.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "store/jet/database.h"
#include "tools/cli_app.h"
#include "tools/cli_commands.h"

namespace tivora::cli {

namespace {

// Opens the file read-only and writes the names in the order the database returns them. A file
// that cannot be opened gives a message on stderr and exit status 2.
int dbTables(const std::vector<std::string>& args) {
  std::unique_ptr<jet::Database> db;
  jet::Status s = jet::Database::open(args[0], jet::OpenMode::ReadOnly, &db);
  if (!s.isOk()) {
    std::fprintf(stderr, "tivora-cli db tables: %s: %s\n", args[0].c_str(), s.toString().c_str());
    return 2;
  }
  // Names are UTF-16 in the database and are converted for output; a file with no user tables
  // prints nothing and still returns 0.
  for (const std::u16string& name : db->userTableNames()) std::printf("%s\n", utf8FromUtf16(name).c_str());
  return 0;
}

}  // namespace

void addDbTablesCommand(CLI::App& db) {
  CLI::App* command = addCommand(db, "tables", "the user tables, one per line", "usage: tivora-cli db tables FILE\n");
  // The callback shares ownership, so element 0, which the parser writes to, outlives this
  // function.
  auto args = std::make_shared<std::vector<std::string>>(1);
  command->add_option("FILE", (*args)[0], "the Jet 4 file")->required();
  setAction(command, [args] {
    return dbTables(*args);
  });
}

}  // namespace tivora::cli
