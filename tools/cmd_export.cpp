// `tivora-cli export FILE.mdb OUT --format txt|m3u|kvb [--select valid|invalid|all]
// [--separator S] [--suffix txt|tv] [--best-first] [--per-name N]`: writes
// the export the program would
// write from the store's rows (ascending ID order), through the same
// writers, to OUT + "." + suffix (text), OUT + ".m3u" (the text export's
// playlist, as with the suffix "m3u" in the settings) or OUT + ".KVB".
// --best-first puts each name's sources best first by their check history
// (names in first-seen order, groups together); --per-name N writes at most
// N of each name, the best ones.
#include <cstdio>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "export/kavo_export.h"
#include "export/text_export.h"
#include "settings/settings.h"
#include "store/db_connection.h"
#include "export/best_first.h"
#include "store/sidecar_upkeep.h"
#include "tools/cli_commands.h"
#include "tools/per_name_arg.h"

namespace tivora::cli {
namespace {

int usageError(const std::string& message) {
  std::fprintf(stderr, "tivora-cli export: %s\n", message.c_str());
  std::fprintf(stderr,
               "usage: tivora-cli export FILE.mdb OUT --format txt|m3u|kvb [--select valid|invalid|all] "
               "[--separator S] [--suffix txt|tv] [--best-first] [--per-name N]\n");
  return 2;
}

// Working text for an argument, or false when GBK cannot hold it.
bool toWorkingText(const std::string& utf8, std::string* gbk) {
  *gbk = gbkFromUtf8(utf8);
  return utf8FromGbk(*gbk) == utf8;
}

}  // namespace

int runExport(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  std::string format;
  std::string select = "all";
  const Settings defaults = defaultSettings();
  std::string separator = utf8FromGbk(defaults.exportSeparator);
  std::string suffix = utf8FromGbk(defaults.exportSuffix);
  bool lineOptions = false;  // --separator or --suffix given
  bool bestFirst = false;
  int perName = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--best-first") {
      bestFirst = true;
      continue;
    }
    if (a == "--per-name") {
      if (i + 1 == args.size() || !parsePerName(args[++i], &perName)) {
        return usageError("--per-name needs a number from 1 to 1000");
      }
      bestFirst = true;
      continue;
    }
    std::string* target = nullptr;
    if (a == "--format") target = &format;
    else if (a == "--select") target = &select;
    else if (a == "--separator") target = &separator;
    else if (a == "--suffix") target = &suffix;
    else if (a.size() > 1 && a[0] == '-' && a[1] == '-') return usageError("unknown option '" + a + "'");
    if (target == nullptr) {
      positional.push_back(a);
      continue;
    }
    if (i + 1 == args.size()) return usageError(a + " needs a value");
    lineOptions = lineOptions || target == &separator || target == &suffix;
    *target = args[++i];
  }
  if (positional.size() != 2) return usageError("give the database FILE and the OUT path");
  if (format != "txt" && format != "m3u" && format != "kvb") return usageError("--format must be txt, m3u or kvb");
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

  DbConnection connection;
  if (!connection.OpenAccessFile(store)) {
    std::fprintf(stderr, "tivora-cli export: %s: %s\n", positional[0].c_str(),
                 utf8FromGbk(connection.LastErrorText()).c_str());
    return 2;
  }
  StoreRowSource rows(connection);
  std::vector<CheckRecord> history;
  if (bestFirst) {
    // Without the history every source ranks alike: the list's order stays.
    if (StoreStatus s = sidecarLoadHistory(connection, 0, kStabilityWindow, &history); !s) {
      std::fprintf(stderr, "tivora-cli export: %s\n", utf8FromGbk(s.text()).c_str());
    }
  }
  BestFirstRowSource ordered(rows, filter, std::move(history), perName);
  ExportRowSource& source = bestFirst ? static_cast<ExportRowSource&>(ordered) : rows;
  if (bestFirst) filter = ExportFilter{};  // the ordered source took the rows already
  ExportOutcome outcome;
  if (format == "txt" || format == "m3u") {
    outcome = runTextExport(source, filter, out, separatorGbk, suffix, {});
  } else {
    DbConnection exchange;
    outcome = runKvbExport(source, filter, out, exchange, {});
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

}  // namespace tivora::cli
