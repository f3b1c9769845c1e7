// `tivora-cli history FILE.mdb [--id N] [--last K]`: the check history kept
// beside the store, one "ID<TAB>time verdict delay size bitrate reason" line per
// check (UTF-8, oldest first per source), all sources or the one with ID N,
// at most the latest K of each. Only the checks of the store's rows as they
// are now: those kept under an ID for another address (the ID was given
// again after a delete, or the sidecar is another store's) are not shown.
// Neither file is written, and the store is read without its lock.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/file_places.h"
#include "common/gbk.h"
#include "export/store_snapshot.h"
#include "store/sidecar/check_history.h"
#include "store/sidecar/history_filters.h"
#include "store/sidecar/sidecar_repository.h"
#include "tools/cli_app.h"
#include "tools/cli_commands.h"

namespace tivora::cli {

struct HistoryArgs {
  std::string path;
  long long id = 0;  // 0: every source
  int last = 0;      // 0: every check kept
};

namespace {

constexpr const char* kHistoryUsage = "usage: tivora-cli history FILE.mdb [--id N] [--last K]\n";

int failure(const StoreStatus& s) {
  std::fprintf(stderr, "tivora-cli history: %s\n", utf8FromGbk(s.text()).c_str());
  return 2;
}

int runHistory(const HistoryArgs& parsed) {
  struct stat info {};
  if (::stat(parsed.path.c_str(), &info) != 0) {
    std::fprintf(stderr, "tivora-cli history: no such file %s\n", parsed.path.c_str());
    return 2;
  }
  // The rows say which address each ID stands for now.
  StoreSnapshot table;
  if (StoreStatus s = readStoreSnapshot(parsed.path, &table); !s) return failure(s);
  std::unique_ptr<SidecarRepository> repo;
  const std::string sidecar = sidecarPathFor(parsed.path);
  if (StoreStatus s = SidecarRepository::open(sidecar, SidecarRepository::OpenMode::ReadOnly, &repo); !s) {
    return failure(s);
  }
  std::vector<CheckRecord> records;
  if (repo && parsed.id > 0) {
    const auto row = std::lower_bound(table.records.begin(), table.records.end(), parsed.id,
                                      [](const SourceRecord& r, long long id) { return r.id < id; });
    if (row != table.records.end() && row->id == parsed.id) {
      if (StoreStatus s = repo->loadHistoryOf(row->id, row->address, parsed.last, &records); !s) return failure(s);
    }
  } else if (repo) {
    std::vector<CheckRecord> all;
    if (StoreStatus s = repo->loadHistory(0, parsed.last, &all); !s) return failure(s);
    records = checksOfRecords(table.records, all);
  }
  std::string out;
  for (const CheckRecord& r : records) out += std::to_string(r.id) + "\t" + utf8FromGbk(historyLine(r)) + "\n";
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "tivora-cli history: cannot write the output\n");
    return 2;
  }
  return 0;
}

}  // namespace

void addHistoryCommand(CLI::App& app) {
  CLI::App* command = addCommand(app, "history",
                                 "the checks kept beside the store: ID TAB time verdict delay size bitrate per check, "
                                 "oldest first",
                                 kHistoryUsage);
  auto args = std::make_shared<HistoryArgs>();
  command->add_option("FILE", args->path, "the store (.mdb)")->required();
  command->add_option("--id", args->id, "only the source with this ID")->check(wholeNumber(1, 999999999999LL));
  command->add_option("--last", args->last, "at most the latest K checks of each source")->check(wholeNumber(1, 100000));
  setAction(command, [args] { return runHistory(*args); });
}

}  // namespace tivora::cli
