// `tivora-cli serve FILE.mdb [--listen ADDR:PORT] [--best-first] [--per-name N]`:
// answers GET /live.m3u
// and /live.txt with the store's valid sources (?all=1 for every one), read
// from the file at each request, until SIGINT or SIGTERM. Listens on
// 127.0.0.1:8080 unless told otherwise. --best-first serves each name's
// sources best first by their check history, --per-name N at most N of each
// name (best first too).
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "export/list_server.h"
#include "export/store_snapshot.h"
#include "common/file_places.h"
#include "export/best_first.h"
#include "tools/cli_commands.h"
#include "tools/per_name_arg.h"

namespace tivora::cli {
namespace {

constexpr const char* kUsage = "usage: tivora-cli serve FILE.mdb [--listen ADDR:PORT] [--best-first] [--per-name N]\n";

struct ServeArgs {
  std::string storePath;
  ListServerOptions options;
  bool bestFirst = false;
  int perName = 0;
};

// Returns an empty text, or what is wrong.
std::string parseServeArgs(const std::vector<std::string>& args, ServeArgs* out) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string listen;
    if (a == "--listen") {
      if (i + 1 == args.size()) return "--listen needs ADDR:PORT";
      listen = args[++i];
    } else if (a.rfind("--listen=", 0) == 0) {
      listen = a.substr(9);
    } else if (a == "--best-first") {
      out->bestFirst = true;
      continue;
    } else if (a == "--per-name") {
      if (i + 1 == args.size() || !parsePerName(args[++i], &out->perName)) return "--per-name needs a number from 1 to 1000";
      out->bestFirst = true;
      continue;
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option '" + a + "'";
    } else {
      paths.push_back(a);
      continue;
    }
    if (std::string wrong = parseListenAddress(listen, &out->options); !wrong.empty()) return "--listen: " + wrong;
  }
  if (paths.size() != 1) return "give the database FILE";
  out->storePath = paths[0];
  return {};
}

}  // namespace

int runServe(const std::vector<std::string>& args) {
  ServeArgs parsed;
  if (const std::string wrong = parseServeArgs(args, &parsed); !wrong.empty()) {
    std::fprintf(stderr, "tivora-cli serve: %s\n%s", wrong.c_str(), kUsage);
    return 2;
  }
  // A file that is no store is said at once, not at the first request.
  StoreSnapshot probe;
  if (StoreStatus s = readStoreSnapshot(parsed.storePath, &probe); !s) {
    std::fprintf(stderr, "tivora-cli serve: %s\n", utf8FromGbk(s.text()).c_str());
    return 2;
  }
  probe = StoreSnapshot();

  // The server's threads inherit the mask: the signals wait for sigwait.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  if (parsed.bestFirst) parsed.options.order = bestFirstServedOrder(sidecarPathFor(parsed.storePath), parsed.perName);
  ListServer server;
  if (StoreStatus s = server.start(parsed.options, rowsOfStoreFile(parsed.storePath)); !s) {
    std::fprintf(stderr, "tivora-cli serve: %s\n", utf8FromGbk(s.text()).c_str());
    return 2;
  }
  std::printf("serving %s\n", server.playlistUrl().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.stop();
  return 0;
}

}  // namespace tivora::cli
