// `tivora-cli export FILE.mdb OUT --format txt|m3u|kvb [--select valid|invalid|all]
// [--separator S] [--suffix txt|tv] [--best-first] [--per-name N] [--channel-names]`: writes the export the program would
// write from the store's rows (ascending ID order), through the same
// writers, to OUT + "." + suffix (text), OUT + ".m3u" (the text export's
// playlist, as with the suffix "m3u" in the settings) or OUT + ".KVB".
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "export/best_first.h"
#include "export/kavo_export.h"
#include "export/text_export.h"
#include "settings/settings.h"
#include "store/db_connection.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "tools/cli_app.h"
#include "tools/cli_commands.h"

namespace tivora::cli {
namespace {

constexpr const char* kUsage =
    "usage: tivora-cli export FILE.mdb OUT --format txt|m3u|kvb [--select valid|invalid|all] [--separator S] "
    "[--suffix txt|tv] [--best-first] [--per-name N] [--channel-names]\n";

struct ExportArgs {
  std::vector<std::string> positional{2};  // FILE.mdb, OUT
  std::string format;
  std::string select = "all";
  std::string separator;
  std::string suffix;
  bool lineOptions = false;  // --separator or --suffix given
  bool bestFirst = false;
  int perName = 0;           // at most this many sources per name; 0: all
  bool channelNames = false;  // each source's channel for its name
};

// Working text for an argument, or false when GBK cannot hold it.
bool toWorkingText(const std::string& utf8, std::string* gbk) {
  *gbk = gbkFromUtf8(utf8);
  return utf8FromGbk(*gbk) == utf8;
}

int runExport(const CLI::App& command, ExportArgs args) {
  auto usageError = [&](const std::string& message) { return cli::usageError(command, message); };
  const std::vector<std::string>& positional = args.positional;
  const std::string& format = args.format;
  const std::string& select = args.select;
  const std::string& separator = args.separator;
  std::string& suffix = args.suffix;
  const bool lineOptions = args.lineOptions;
  if (format == "m3u" && lineOptions) return usageError("--separator and --suffix are for --format txt");
  if (format == "m3u") suffix = std::string(kPlaylistSuffix);
  if (format == "txt" && suffix != "txt" && suffix != "tv") return usageError("--suffix must be txt or tv");

  ExportFilter filter;
  if (select == "valid" || select == "invalid") {
    filter.selection = ExportSelection::ByVerdict;
    filter.word = gbkFromUtf8(select == "valid" ? "有效" : "失效");
  } else if (select != "all") {
    return usageError("--select must be valid, invalid or all");
  }

  const std::string& store = positional[0];
  const std::string& out = positional[1];
  std::string separatorGbk;
  if (!toWorkingText(separator, &separatorGbk)) {
    return usageError("the separator holds characters GBK cannot hold");
  }

  // The store is only read: opened for reading, it may lie in a read-only
  // folder (its sidecar is read the same way).
  DbConnection connection;
  if (!connection.OpenAccessFile(store, {}, AccessMode::Read)) {
    std::fprintf(stderr, "tivora-cli export: %s: %s\n", positional[0].c_str(),
                 utf8FromGbk(connection.LastErrorText()).c_str());
    return 2;
  }
  StoreRowSource rows(connection);
  // A limit per name keeps the best ones, so it implies best first.
  const bool bestFirst = args.bestFirst || args.perName > 0;
  std::vector<CheckRecord> history;
  if (bestFirst) {
    // Without the history every source ranks alike: the list's order stays.
    if (StoreStatus s = sidecarLoadHistory(connection, 0, kStabilityWindow, &history); !s) {
      std::fprintf(stderr, "tivora-cli export: %s\n", utf8FromGbk(s.text()).c_str());
    }
  }
  BestFirstRowSource ordered(rows, filter, std::move(history), args.perName);
  ExportRowSource& chosen = bestFirst ? static_cast<ExportRowSource&>(ordered) : rows;
  ChannelNameRowSource renamed(chosen);
  ExportRowSource& source = args.channelNames ? static_cast<ExportRowSource&>(renamed) : chosen;
  if (bestFirst) filter = ExportFilter{};  // the ordered source took the rows already
  ExportOutcome outcome;
  if (format == "txt" || format == "m3u") {
    outcome = runTextExport(source, filter, out, separatorGbk, suffix, {});
  } else {
    DbConnection exchange;
    outcome = runKavoExport(source, filter, out, exchange, {});
  }
  connection.Close();
  if (!outcome.status) {
    std::fprintf(stderr, "tivora-cli export: %s\n", utf8FromGbk(outcome.status.text()).c_str());
    return 2;
  }
  // The rows went out; that their groups could not is worth a word.
  if (!rows.groupsStatus()) {
    std::fprintf(stderr, "tivora-cli export: %s\n", utf8FromGbk(rows.groupsStatus().text()).c_str());
  }
  std::printf("%lld\n%s\n", outcome.rows, outcome.file.c_str());
  return std::fflush(stdout) == 0 ? 0 : 2;
}

}  // namespace

void addExportCommand(CLI::App& app) {
  CLI::App* command =
      addCommand(app, "export", "write OUT.txt/.tv/.m3u or OUT.KVB from the store's rows; prints the count and the file",
                 kUsage);
  auto args = std::make_shared<ExportArgs>();
  const Settings defaults = defaultSettings();
  args->separator = utf8FromGbk(defaults.exportSeparator);
  args->suffix = utf8FromGbk(defaults.exportSuffix);
  command->add_option("FILE", args->positional[0], "the store (.mdb)")->required();
  command->add_option("OUT", args->positional[1], "the output path without its suffix")->required();
  command->add_option("--format", args->format, "the kind of file")->required()->check(CLI::IsMember({"txt", "m3u", "kvb"}));
  command->add_option("--select", args->select, "the rows by verdict (default all)")
      ->check(CLI::IsMember({"valid", "invalid", "all"}));
  CLI::Option* separator =
      command->add_option("--separator", args->separator, "between name and address (text export; default the settings')");
  CLI::Option* suffix =
      command->add_option("--suffix", args->suffix, "the text file's suffix, txt or tv (default the settings')");
  command->add_flag("--best-first", args->bestFirst, "each name's sources best first by their check history");
  command->add_flag("--channel-names", args->channelNames, "write each source's channel in place of its name");
  command->add_option("--per-name", args->perName, "at most N sources per name, the best ones")
      ->check(CLI::Range(1, 1000));
  setAction(command, [command, args, separator, suffix] {
    args->lineOptions = separator->count() > 0 || suffix->count() > 0;
    return runExport(*command, *args);
  });
}

}  // namespace tivora::cli
