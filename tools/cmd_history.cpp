// `tivora-cli history FILE.mdb [--id N] [--last K]`: the check history kept
// beside the store, one "ID<TAB>time verdict delay size bitrate" line per
// check (UTF-8, oldest first per source), all sources or the one with ID N,
// at most the latest K of each.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/file_places.h"
#include "common/gbk.h"
#include "store/check_history.h"
#include "store/sidecar_repository.h"
#include "tools/cli_commands.h"

namespace tivora::cli {

struct HistoryArgs {
  std::string path;
  long long id = 0;  // 0: every source
  int last = 0;      // 0: every check kept
};

namespace {

bool wholeNumber(const std::string& text, long long* value) {
  if (text.empty() || text.size() > 12) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  *value = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

// The options of `history`; empty when they are fine, else what is wrong.
std::string parseHistoryArgs(const std::vector<std::string>& args, HistoryArgs* out) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--id" || a == "--last") {
      long long n = 0;
      if (i + 1 == args.size() || !wholeNumber(args[++i], &n) || n < 1 || (a == "--last" && n > 100000)) {
        return a + " needs a whole number from 1";
      }
      if (a == "--id") {
        out->id = n;
      } else {
        out->last = static_cast<int>(n);
      }
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option '" + a + "'";
    } else if (!out->path.empty()) {
      return "only one FILE, please";
    } else {
      out->path = a;
    }
  }
  return out->path.empty() ? "no FILE given" : "";
}

int runHistory(const std::vector<std::string>& args) {
  HistoryArgs parsed;
  if (const std::string wrong = parseHistoryArgs(args, &parsed); !wrong.empty()) {
    std::fprintf(stderr, "tivora-cli history: %s\nusage: tivora-cli history FILE.mdb [--id N] [--last K]\n",
                 wrong.c_str());
    return 2;
  }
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

}  // namespace tivora::cli
