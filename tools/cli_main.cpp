// tivora-cli: the command-line companion. Each command lives in its own
// file and adds itself here; usage errors exit with 2, --help with 0.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/cli_app.h"
#include "tools/cli_commands.h"

int main(int argc, char** argv) {
  CLI::App app("The command-line companion: works on the program's files as the program does.", "tivora-cli");
  // A repeated option counts once, with its last value.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // One command per call, so that a FILE named like a command stays a FILE.
  app.require_subcommand(1);
  tivora::cli::addDbCommand(app);
  tivora::cli::addSourcesCommand(app);
  tivora::cli::addExportCommand(app);
  tivora::cli::addImportCommand(app);
  tivora::cli::addCheckCommand(app);
  tivora::cli::addServeCommand(app);
  tivora::cli::addChannelsCommand(app);
  tivora::cli::addGuideCommand(app);
  tivora::cli::addSubscribeCommand(app);
  tivora::cli::addHistoryCommand(app);
  tivora::cli::addPruneCommand(app);
  std::string usage = "usage: tivora-cli COMMAND [ARGS...]   (tivora-cli COMMAND --help for one)\n";
  for (const CLI::App* command : app.get_subcommands({})) usage += command->get_footer();
  app.footer(usage);

  // "tivora-cli help" and "tivora-cli db help" stay the same as --help.
  std::vector<std::string> args(argv + 1, argv + argc);
  if ((args.size() == 1 || (args.size() == 2 && args[0] == "db")) && args.back() == "help") args.back() = "--help";
  std::reverse(args.begin(), args.end());  // the parser takes them last first
  try {
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    // The help of the deepest command named.
    std::cout << app.help();
    return std::cout.flush() ? 0 : 2;
  } catch (const CLI::ParseError& e) {
    const CLI::App* at = &app;
    while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
    // A word where a command was due is named rather than "a subcommand is required".
    const std::vector<std::string> left = at->remaining();
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && at->get_require_subcommand_min() > 0 && !left.empty()) {
      return tivora::cli::usageError(*at, "unknown command '" + left.front() + "'");
    }
    return tivora::cli::usageError(*at, e.what());
  }
  return tivora::cli::actionExitStatus();
}
