// `tivora-cli prune FILE.mdb --dead-in-last N | --keep-best N`: the two
// filters that go by the check history, as the program's menu runs them.
// Prints "removed N" and the removed IDs, one per line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "store/db_connection.h"
#include "store/history_filters.h"
#include "tools/cli_commands.h"

namespace tivora::cli {

struct PruneArgs {
  std::string path;
  HistoryFilter filter = HistoryFilter::DeadInLast;
  int count = 0;  // 0: no filter chosen
};

// The options of `prune`; empty when they are fine, else what is wrong.
std::string parsePruneArgs(const std::vector<std::string>& args, PruneArgs* out) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--dead-in-last" || a == "--keep-best") {
      if (out->count != 0) return "give --dead-in-last or --keep-best once";
      const std::string value = i + 1 < args.size() ? args[++i] : std::string();
      const bool digits = !value.empty() && value.size() <= 4 && value.find_first_not_of("0123456789") == std::string::npos;
      const int n = digits ? std::atoi(value.c_str()) : 0;
      if (n < 1 || n > 1000) return a + " needs a number from 1 to 1000";
      out->filter = a == "--keep-best" ? HistoryFilter::KeepBestPerName : HistoryFilter::DeadInLast;
      out->count = n;
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option '" + a + "'";
    } else if (!out->path.empty()) {
      return "only one FILE, please";
    } else {
      out->path = a;
    }
  }
  if (out->path.empty()) return "no FILE given";
  if (out->count == 0) return "give --dead-in-last N or --keep-best N";
  return {};
}

int runPrune(const std::vector<std::string>& args) {
  PruneArgs parsed;
  if (const std::string wrong = parsePruneArgs(args, &parsed); !wrong.empty()) {
    std::fprintf(stderr, "tivora-cli prune: %s\nusage: tivora-cli prune FILE.mdb --dead-in-last N | --keep-best N\n",
                 wrong.c_str());
    return 2;
  }
  DbConnection connection;
  if (!connection.OpenAccessFile(parsed.path)) {
    std::fprintf(stderr, "tivora-cli prune: cannot open %s: %s\n", parsed.path.c_str(),
                 utf8FromGbk(connection.LastErrorText()).c_str());
    return 2;
  }
  HistoryFilterResult result;
  const StoreStatus s = runHistoryFilter(connection, parsed.filter, parsed.count, &result);
  std::printf("removed %zu\n", result.removed.size());
  for (long long id : result.removed) std::printf("%lld\n", id);
  int code = 0;
  if (!s) {
    std::fprintf(stderr, "tivora-cli prune: %s\n", utf8FromGbk(s.text()).c_str());
    code = 2;
  }
  if (!result.sidecar) {
    std::fprintf(stderr, "tivora-cli prune: %s\n", utf8FromGbk(result.sidecar.text()).c_str());
    code = 2;
  }
  if (!connection.Close()) {
    std::fprintf(stderr, "tivora-cli prune: %s\n", utf8FromGbk(connection.LastErrorText()).c_str());
    code = 2;
  }
  return code;
}

}  // namespace tivora::cli
