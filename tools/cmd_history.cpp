// `tivora-cli history FILE.mdb [--id N] [--last K]`: the check history kept
// beside the store, one "ID<TAB>time verdict delay size bitrate" line per
// check (UTF-8, oldest first per source), all sources or the one with ID N,
// at most the latest K of each.
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/file_places.h"
#include "common/gbk.h"
#include "store/sidecar/check_history.h"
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

int runHistory(const HistoryArgs& parsed) {
  struct stat info {};
  if (::stat(parsed.path.c_str(), &info) != 0) {
    std::fprintf(stderr, "tivora-cli history: no such file %s\n", parsed.path.c_str());
    return 2;
  }
  std::unique_ptr<SidecarRepository> repo;
  const std::string sidecar = sidecarPathFor(parsed.path);
  if (StoreStatus s = SidecarRepository::open(sidecar, SidecarRepository::OpenMode::ExistingOnly, &repo); !s) {
    std::fprintf(stderr, "tivora-cli history: %s\n", utf8FromGbk(s.text()).c_str());
    return 2;
  }
  std::vector<CheckRecord> records;
  if (repo) {
    if (StoreStatus s = repo->loadHistory(parsed.id, parsed.last, &records); !s) {
      std::fprintf(stderr, "tivora-cli history: %s\n", utf8FromGbk(s.text()).c_str());
      return 2;
    }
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
