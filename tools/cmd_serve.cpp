// `tivora-cli serve FILE.mdb [--listen ADDR:PORT] [--best-first] [--per-name N]`: answers GET /live.m3u
// and /live.txt with the store's valid sources (?all=1 for every one) as the
// file holds them at each request, until SIGINT or SIGTERM. Listens on
// 127.0.0.1:8080 unless told otherwise.
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/file_places.h"
#include "common/gbk.h"
#include "export/best_first.h"
#include "export/list_server.h"
#include "export/store_snapshot.h"
#include "tools/cli_app.h"
#include "tools/cli_commands.h"

namespace tivora::cli {
namespace {

constexpr const char* kUsage = "usage: tivora-cli serve FILE.mdb [--listen ADDR:PORT] [--best-first] [--per-name N]\n";

struct ServeArgs {
  std::string storePath;
  ListServerOptions options;
  bool bestFirst = false;
  int perName = 0;
};

int runServe(ServeArgs parsed) {
  // A file that is no store, or a sidecar that cannot be read, is said at
  // once, not at the first request.
  StoreSnapshot probe;
  StoreStatus read = readStoreSnapshot(parsed.storePath, &probe);
  if (read) read = probe.groupsStatus;
  if (!read) {
    std::fprintf(stderr, "tivora-cli serve: %s\n", utf8FromGbk(read.text()).c_str());
    return 2;
  }
  probe = StoreSnapshot();

  // The server's threads inherit the mask: the signals wait for sigwait.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // A limit per name keeps the best ones, so it implies best first.
  if (parsed.bestFirst || parsed.perName > 0) {
    parsed.options.order = bestFirstServedOrder(sidecarPathFor(parsed.storePath), parsed.perName);
  }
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

}  // namespace

void addServeCommand(CLI::App& app) {
  CLI::App* command = addCommand(app, "serve",
                                 "answers GET /live.m3u and /live.txt with the store's valid sources (?all=1: every "
                                 "source) until SIGINT/SIGTERM",
                                 kUsage);
  auto args = std::make_shared<ServeArgs>();
  command->add_option("FILE", args->storePath, "the store (.mdb)")->required();
  command
      ->add_option_function<std::string>(
          "--listen", [args](const std::string& listen) { parseListenAddress(listen, &args->options); },
          "the address and port to listen on (default 127.0.0.1:8080)")
      ->check(CLI::Validator(
          [](const std::string& listen) {
            ListServerOptions scratch;
            return parseListenAddress(listen, &scratch);
          },
          "ADDR:PORT"));
  command->add_flag("--best-first", args->bestFirst, "each name's sources best first by their check history");
  command->add_option("--per-name", args->perName, "at most N sources per name, the best ones")
      ->check(CLI::Range(1, 1000));
  setAction(command, [args] { return runServe(*args); });
}

}  // namespace tivora::cli
