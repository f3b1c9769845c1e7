// `tivora-cli prune FILE.mdb --dead-in-last N | --keep-best N`: the two
// filters that go by the check history, as the program's menu runs them.
// Prints "removed N" and the removed IDs, one per line.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "store/db_connection.h"
#include "store/sidecar/history_filters.h"
#include "tools/cli_app.h"
#include "tools/cli_commands.h"

namespace tivora::cli {

// Removes sources from a store by one of two check-history filters and lists the IDs that went.
// The option callbacks write the chosen filter and its N into one shared PruneArgs, and the action
// turns a run without a filter away before the store is opened. runPrune then opens the store,
// runs the filter, prints the result and closes. Failures after the open are gathered rather than
// returned at once, and the exit code is 2 if there was one.
struct PruneArgs {
  std::string path;
  HistoryFilter filter = HistoryFilter::DeadInLast;
  int count = 0;  // 0: no filter chosen
};

namespace {

constexpr const char* kPruneUsage = "usage: tivora-cli prune FILE.mdb --dead-in-last N | --keep-best N\n";

int runPrune(const PruneArgs& parsed) {
  DbConnection connection;
  if (!connection.OpenAccessFile(parsed.path)) {
    std::fprintf(stderr, "tivora-cli prune: cannot open %s: %s\n", parsed.path.c_str(),
                 utf8FromGbk(connection.LastErrorText()).c_str());
    return 2;
  }
  HistoryFilterResult result;
  const StoreStatus s = runHistoryFilter(connection, parsed.filter, parsed.count, &result);
  // Printed before the status is looked at, so the IDs in the result reach stdout even when the
  // filter, the sidecar or the close reports an error.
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

}  // namespace

void addPruneCommand(CLI::App& app) {
  CLI::App* command = addCommand(app, "prune",
                                 "removes the sources whose latest N checks all failed, or all but the best N of each "
                                 "name; prints removed N and the IDs",
                                 kPruneUsage);
  // Shared, because the callbacks and the action run at parse time, after this function has
  // returned.
  auto args = std::make_shared<PruneArgs>();
  command->add_option("FILE", args->path, "the store (.mdb)")->required();
  CLI::Option* dead = command
                          ->add_option_function<int>(
                              "--dead-in-last",
                              [args](int n) {
                                args->filter = HistoryFilter::DeadInLast;
                                // The range starts at 1, so a count of 0 can only mean that
                                // neither option was given.
                                args->count = n;
                              },
                              "remove sources whose latest N checks were all 失效 or 超时")
                          ->check(wholeNumber(1, 1000));
  CLI::Option* best = command
                          ->add_option_function<int>(
                              "--keep-best",
                              [args](int n) {
                                args->filter = HistoryFilter::KeepBestPerName;
                                args->count = n;
                              },
                              "keep the best N sources of each name (those that played, then the never checked, then the dead)")
                          ->check(wholeNumber(1, 1000));
  // Both options write the same two fields, so without this the later callback would silently
  // replace the earlier choice.
  dead->excludes(best);
  setAction(command, [command, args] {
    if (args->count == 0) return usageError(*command, "give --dead-in-last N or --keep-best N");
    return runPrune(*args);
  });
}

}  // namespace tivora::cli
