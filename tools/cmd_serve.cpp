// `tivora-cli serve FILE.mdb [--listen ADDR:PORT] [--best-first] [--per-name N]
// [--token T] [--allow NETS] [--update-every D] [--check-every D] [--check-select S]
// [--prune-dead-in-last N] [--jobs N] [--per-host M] [--wait-ms N]`: answers GET /live.m3u
// and /live.txt with the store's valid sources (?all=1 for every one) as the
// file holds them at each request, GET /status and GET / with the upkeep's
// runs, until SIGINT or SIGTERM. Listens on 127.0.0.1:8080 unless told
// otherwise. With a schedule it updates the subscriptions, checks and prunes
// on it while it serves (serve_schedule.h).
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/file_places.h"
#include "common/gbk.h"
#include "export/access_guard.h"
#include "export/best_first.h"
#include "export/list_server.h"
#include "export/store_snapshot.h"
#include "tools/cli_app.h"
#include "tools/cli_commands.h"
#include "tools/serve_schedule.h"

namespace tivora::cli {
namespace {

constexpr const char* kUsage =
    "usage: tivora-cli serve FILE.mdb [--listen ADDR:PORT] [--best-first] [--per-name N]\n"
    "                        [--token TOKEN] [--allow NET,NET...]\n"
    "                        [--update-every DURATION] [--check-every DURATION] [--check-select invalid|valid|all]\n"
    "                        [--prune-dead-in-last N] [--jobs N] [--per-host M] [--wait-ms N]\n";

struct ServeArgs {
  std::string storePath;
  ListServerOptions options;
  bool bestFirst = false;
  int perName = 0;
  ScheduleOptions schedule;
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
  if (parsed.schedule.check.settings.checkWaitMs < kMinCheckWaitMs) {
    std::fprintf(stderr, "tivora-cli serve: --wait-ms %lld raised to %lld\n", parsed.schedule.check.settings.checkWaitMs,
                 kMinCheckWaitMs);
    parsed.schedule.check.settings.checkWaitMs = kMinCheckWaitMs;
  }

  // The server's and the schedule's threads inherit the mask: the signals
  // wait for sigwait.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  parsed.schedule.storePath = parsed.storePath;
  ServeSchedule schedule;
  if (const std::string failed = schedule.start(parsed.schedule); !failed.empty()) {
    std::fprintf(stderr, "tivora-cli serve: %s\n", failed.c_str());
    return 2;
  }
  parsed.options.statusJson = [&schedule] { return schedule.statusJson(); };
  parsed.options.statusPage = [&schedule](const std::string& address) { return schedule.statusPage(address); };

  // A limit per name keeps the best ones, so it implies best first.
  if (parsed.bestFirst || parsed.perName > 0) {
    parsed.options.order = bestFirstServedOrder(sidecarPathFor(parsed.storePath), parsed.perName);
  }
  ListServer server;
  if (StoreStatus s = server.start(parsed.options, rowsOfStoreFile(parsed.storePath)); !s) {
    schedule.stop();
    std::fprintf(stderr, "tivora-cli serve: %s\n", utf8FromGbk(s.text()).c_str());
    return 2;
  }
  std::printf("serving %s\n", server.playlistUrl().c_str());
  std::fflush(stdout);
  if (parsed.options.token.empty() && !isLoopbackAddress(parsed.options.listenAddress)) {
    std::fprintf(stderr,
                 "tivora-cli serve: no --token is set: anyone on the network who reaches %s can read the list\n",
                 parsed.options.listenAddress.c_str());
  }
  int signal = 0;
  sigwait(&stopSignals, &signal);
  // A check under way ends first, its stored verdicts kept; then the list.
  schedule.stop();
  server.stop();
  return 0;
}

}  // namespace

void addServeCommand(CLI::App& app) {
  CLI::App* command = addCommand(app, "serve",
                                 "answers GET /live.m3u and /live.txt with the store's valid sources (?all=1: every "
                                 "source), /status and / with the upkeep's runs, until SIGINT/SIGTERM; updates, checks "
                                 "and prunes on a schedule",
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
  command
      ->add_option("--token", args->options.token,
                   "requests must carry ?token=TOKEN or Authorization: Bearer TOKEN (or set TIVORA_TOKEN)")
      ->envname("TIVORA_TOKEN");
  command
      ->add_option_function<std::string>(
          "--allow", [args](const std::string& nets) { parseClientNetworks(nets, &args->options.allowedClients); },
          "only clients from these networks, e.g. 192.168.0.0/16,127.0.0.1,::1")
      ->check(CLI::Validator(
          [](const std::string& nets) {
            std::vector<ClientNetwork> scratch;
            return parseClientNetworks(nets, &scratch);
          },
          "NET,NET..."));
  auto duration = [](long long* into, const char* name, const char* what) {
    return std::make_pair(
        [into](const std::string& text) { parseDuration(text, into); },
        CLI::Validator(
            [name](const std::string& text) -> std::string {
              long long ms = 0;
              return parseDuration(text, &ms) ? std::string()
                                               : std::string(name) + " takes a duration of a second or more, such as 30m, 6h or 2s";
            },
            what));
  };
  auto update = duration(&args->schedule.updateEveryMs, "--update-every", "DURATION");
  command->add_option_function<std::string>("--update-every", update.first, "update the subscriptions this often")
      ->check(update.second);
  auto check = duration(&args->schedule.checkEveryMs, "--check-every", "DURATION");
  command->add_option_function<std::string>("--check-every", check.first, "check the sources this often")
      ->check(check.second);
  command->add_option("--check-select", args->schedule.check.selection, "which sources each check takes (default all)")
      ->check(CLI::IsMember({"invalid", "valid", "all"}));
  command->add_option("--prune-dead-in-last", args->schedule.pruneDeadInLast,
                      "after each check, remove sources whose latest N checks all failed")
      ->check(wholeNumber(1, 1000));
  command->add_option("--wait-ms", args->schedule.check.settings.checkWaitMs, "how long a probe may take, in milliseconds")
      ->check(wholeNumber(0, 999999999999));
  command->add_option("--jobs", args->schedule.check.settings.parallelChecks, "probes playing at once")
      ->check(wholeNumber(1, kMaxParallelChecks));
  command->add_option("--per-host", args->schedule.check.limits.perHost, "probes from one host at once (default 4)")
      ->check(wholeNumber(1, 1000));
  setAction(command, [args] { return runServe(*args); });
}

}  // namespace tivora::cli
