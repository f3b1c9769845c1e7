// The companion's commands. Each adds itself, its options and its action to
// the parser; the action's return is the process exit status (0 success,
// 2 failure with a message on stderr).
#pragma once

#include <CLI/CLI.hpp>

namespace tivora::cli {

void addSourcesCommand(CLI::App& app);
void addExportCommand(CLI::App& app);
void addImportCommand(CLI::App& app);
void addCheckCommand(CLI::App& app);
void addServeCommand(CLI::App& app);
void addSubscribeCommand(CLI::App& app);
void addHistoryCommand(CLI::App& app);
void addChannelsCommand(CLI::App& app);
void addGuideCommand(CLI::App& app);
void addPruneCommand(CLI::App& app);
void addDbCommand(CLI::App& app);

// The `db` family, added by addDbCommand.
void addDbTablesCommand(CLI::App& db);
void addDbDumpCommand(CLI::App& db);
void addDbCreateCommand(CLI::App& db);
void addDbAppendCommand(CLI::App& db);
void addDbCheckCommand(CLI::App& db);
void addDbExecCommand(CLI::App& db);
void addDbCompactCommand(CLI::App& db);

}  // namespace tivora::cli
