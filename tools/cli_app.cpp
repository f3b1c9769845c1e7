/*
 * Helpers the commands use to declare themselves to CLI11 and report how they ended. An action
 * runs as a parser callback, which has no return value, so its status is kept in a file-level
 * variable and read back after parsing. The validators check an option's text before it is
 * converted and may rewrite it.
 */
#include "tools/cli_app.h"

#include <cstdio>

#include "import/source_text.h"
#include "settings/settings.h"

namespace tivora::cli {
namespace {
int gExitStatus = 2;
}  // namespace

CLI::App* addCommand(CLI::App& parent, const std::string& name, const std::string& description,
                     const std::string& usage) {
  // The usage lines are stored as the footer, which is where usageError reads them back.
  CLI::App* command = parent.add_subcommand(name, description);
  command->footer(usage);
  return command;
}

void setAction(CLI::App* command, std::function<int()> run) {
  command->callback([run = std::move(run)] { gExitStatus = run(); });
}

int actionExitStatus() { return gExitStatus; }

// Walks up through the parents, putting each name in front: "dump", then "db dump", then
// "tivora-cli db dump".
std::string commandPath(const CLI::App& command) {
  std::string path = command.get_name();
  for (const CLI::App* up = command.get_parent(); up != nullptr; up = up->get_parent()) {
    path = up->get_name() + " " + path;
  }
  return path;
}

int usageError(const CLI::App& command, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n%s", commandPath(command).c_str(), message.c_str(), command.get_footer().c_str());
  return 2;
}

CLI::Validator wholeNumber(long long low, long long high) {
  const std::string range = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  return CLI::Validator(
      [low, high, range](std::string& text) -> std::string {
        // At most 12 characters, leading zeros included, so std::stoll below cannot overflow.
        if (text.empty() || text.size() > 12) return "needs " + range;
        for (char c : text) {
          if (c < '0' || c > '9') return "needs " + range + ", not '" + text + "'";
        }
        const std::size_t first = text.find_first_not_of('0');
        // Rewrites the option's own text: "007" becomes "7" and "000" becomes "0".
        text = first == std::string::npos ? "0" : text.substr(first);
        const long long value = std::stoll(text);
        if (value < low || value > high) return "needs " + range + ", not " + text;
        return {};
      },
      "N");
}

CLI::Validator encodingLabel() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (textEncodingFromLabel(text)) return {};
        return "unknown encoding '" + text + "' (ANSI, UTF-8 or Unicode)";
      },
      "ANSI|UTF-8|Unicode");
}

// The default appears only in the help text; *seconds is left untouched when the option is absent.
// The parser keeps a reference to it, so it must outlive parsing.
void addFetchDeadlineOption(CLI::App* command, long* seconds) {
  command
      ->add_option("--fetch-deadline", *seconds,
                   "give up a list's download that is not done after SECONDS in all (default " +
                       std::to_string(kDefaultFetchDeadlineSeconds) + "); one that sends nothing for 30 s ends sooner")
      ->check(wholeNumber(kMinFetchDeadlineSeconds, kMaxFetchDeadlineSeconds));
}

}  // namespace tivora::cli
