// `tivora-cli db SUBCOMMAND ...`: the database subcommands, each in its own
// db_*.cpp.
#include <string>

#include "tools/cli_app.h"
#include "tools/cli_commands.h"

namespace tivora::cli {

void addDbCommand(CLI::App& app) {
  CLI::App* db = addCommand(app, "db", "database subcommands (tivora-cli db --help for the list)", "");
  db->require_subcommand(1);
  addDbTablesCommand(*db);
  addDbDumpCommand(*db);
  addDbCreateCommand(*db);
  addDbAppendCommand(*db);
  addDbCheckCommand(*db);
  addDbExecCommand(*db);
  addDbCompactCommand(*db);
  std::string usage;
  for (const CLI::App* command : db->get_subcommands({})) usage += command->get_footer();
  db->footer(usage);
}

}  // namespace tivora::cli
