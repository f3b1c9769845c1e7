// `tivora-cli serve FILE.mdb [--listen ADDR:PORT] [--best-first] [--per-name N]
// [--token T] [--allow NETS] [--update-every D] [--check-every D] [--check-select S]
// [--prune-dead-in-last N] [--jobs N] [--per-host M] [--wait-ms N]`: answers GET /live.m3u
// and /live.txt with the store's valid sources (?all=1 for every one) as the
// file holds them at each request, GET /status and GET / with the upkeep's
// runs, until SIGINT or SIGTERM. Listens on 127.0.0.1:8080 unless told
// otherwise. With a schedule it updates the subscriptions, checks and prunes
// on it while it serves (checker/maintenance_schedule.h).
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "checker/maintenance_schedule.h"
#include "common/file_places.h"
#include "common/gbk.h"
#include "export/access_guard.h"
#include "export/best_first.h"
#include "export/list_server.h"
#include "export/store_snapshot.h"
#include "import/subscriptions.h"
#include "store/db_connection.h"
#include "store/sidecar/history_filters.h"
#include "tools/cli_app.h"
#include "tools/cli_commands.h"
#include "tools/store_check.h"

namespace tivora::cli {
namespace {

// Serves a store's sources over HTTP while a schedule updates, checks and prunes the same file.
// Parsing fills one ServeArgs; runServe test-reads the store, blocks the stop signals, starts the
// schedule and then the server, and sleeps until a signal comes. updateRun, checkRun and pruneRun
// are the schedule's callbacks: they work from the store's path, not from a connection held
// between runs, and report through a MaintenanceRun and lines on stdout. The signals must be
// blocked before a thread starts, and the schedule must outlive the server, whose status callbacks
// refer to it.
constexpr const char* kUsage =
    "usage: tivora-cli serve FILE.mdb [--listen ADDR:PORT] [--best-first] [--per-name N]\n"
    "                        [--token TOKEN] [--allow NET,NET...]\n"
    "                        [--update-every DURATION] [--check-every DURATION] [--check-select invalid|valid|all]\n"
    "                        [--prune-dead-in-last N] [--jobs N] [--per-host M] [--wait-ms N]\n";

// Zero in perName, the two intervals and pruneDeadInLast stands for an option that was not given.
// The check request is filled only in part by the options; runServe adds the store path and may
// raise the wait.
struct ServeArgs {
  std::string storePath;
  ListServerOptions options;
  bool bestFirst = false;
  int perName = 0;
  long long updateEveryMs = 0, checkEveryMs = 0;
  int pruneDeadInLast = 0;
  StoreCheckRequest check;
};

// Each run says what it did on stdout, one line (the service's journal).
void say(const std::string& utf8Line) {
  std::printf("%s\n", utf8Line.c_str());
  // Stdout is fully buffered when it goes to a pipe or a file, so without the flush a line could
  // stay unseen for hours in a service that runs on.
  std::fflush(stdout);
}

// `subscribe update`'s run.
void updateRun(const std::string& path, const StopToken& stop, MaintenanceRun* run) {
  DbConnection store;
  if (!store.OpenAccessFile(path)) {
    say("update: cannot open the store: " + utf8FromGbk(store.LastErrorText()));
    // The run goes back as it came in, with no field set.
    return;
  }
  std::vector<SubscriptionUpdate> updates;
  const StoreStatus s = updateAllSubscriptions(store, FetchOptions{}, {}, stop, &updates);
  // Only the status of the update as a whole decides ok here. A single subscription that fails is
  // counted in failed and leaves ok alone.
  run->ok = static_cast<bool>(s);
  for (const SubscriptionUpdate& u : updates) {
    ++run->sources;
    run->added += u.added;
    // A fetch error and a bad status count as one failure, and what the subscription added before
    // it still counts. Three subscriptions that add 5, 0 and 2, the second failing, give "3
    // subscriptions, new 7, failed 1".
    if (u.fetchError != FetchError::None || !u.status) {
      ++run->failed;
      say("update: " + u.url + ": " + utf8FromGbk(u.status.text()));
    }
  }
  if (!s) say("update: " + utf8FromGbk(s.text()));
  if (!store.Close()) {
    run->ok = false;
    say("update: " + utf8FromGbk(store.LastErrorText()));
  }
  say("update: " + std::to_string(run->sources) + " subscriptions, new " + std::to_string(run->added) + ", failed " +
      std::to_string(run->failed));
}

// `check`'s run.
void checkRun(const StoreCheckRequest& request, const StopToken& stop, MaintenanceRun* run) {
  const StoreCheckResult result = checkStoreFile(request, stop, nullptr);
  if (!result.error.empty()) {
    say("check: " + result.error);
    return;
  }
  // ok speaks of the bookkeeping, not of the sources: a check that finds every source invalid is
  // still ok when all verdicts were saved and the store closed without an error.
  run->ok = result.outcome.unsaved == 0 && result.closeError.empty();
  run->sources = result.outcome.count;
  run->valid = result.valid;
  // Here failed holds the invalid verdicts, where updateRun counts subscriptions in it; timeouts
  // go to their own field.
  run->failed = result.invalid;
  run->timedOut = result.timedOut;
  if (result.outcome.unsaved > 0) say("check: " + utf8FromGbk(unsavedVerdictsText(result.outcome.unsaved)));
  if (!result.closeError.empty()) say("check: " + result.closeError);
  say("check: checked " + std::to_string(run->sources) + ": valid " + std::to_string(run->valid) + ", invalid " +
      std::to_string(run->failed) + ", timed out " + std::to_string(run->timedOut) +
      (result.outcome.stopped ? " (stopped)" : ""));
}

// `prune --dead-in-last N`'s run.
void pruneRun(const std::string& path, int deadInLast, MaintenanceRun* run) {
  DbConnection store;
  if (!store.OpenAccessFile(path)) {
    say("prune: cannot open the store: " + utf8FromGbk(store.LastErrorText()));
    return;
  }
  HistoryFilterResult result;
  const StoreStatus s = runHistoryFilter(store, HistoryFilter::DeadInLast, deadInLast, &result);
  // The store's and the sidecar's status are separate, and both must be good. The removed count is
  // taken either way, so a partly failed run still reports it.
  run->ok = s && result.sidecar;
  run->removed = static_cast<long long>(result.removed.size());
  if (!s) say("prune: " + utf8FromGbk(s.text()));
  if (!result.sidecar) say("prune: " + utf8FromGbk(result.sidecar.text()));
  if (!store.Close()) {
    run->ok = false;
    say("prune: " + utf8FromGbk(store.LastErrorText()));
  }
  say("prune: removed " + std::to_string(run->removed));
}

// Takes its own copy of the arguments, since it corrects the wait and fills in the paths and
// callbacks before it hands them on.
int runServe(ServeArgs parsed) {
  // A file that is no store, or a sidecar that cannot be read, is said at
  // once, not at the first request.
  StoreSnapshot probe;
  StoreStatus read = readStoreSnapshot(parsed.storePath, &probe);
  // A snapshot can be read while its groups could not; taking over the second status lets one
  // branch report both cases.
  if (read) read = probe.groupsStatus;
  if (!read) {
    std::fprintf(stderr, "tivora-cli serve: %s\n", utf8FromGbk(read.text()).c_str());
    return 2;
  }
  // Drops the snapshot's contents, which would otherwise stay in memory for as long as the server
  // runs.
  probe = StoreSnapshot();
  // A wait that is too short is raised with a notice, not refused. This has to come before the
  // request is copied for the check callback below, or the scheduled checks would run with the old
  // value.
  if (parsed.check.settings.checkWaitMs < kMinCheckWaitMs) {
    std::fprintf(stderr, "tivora-cli serve: --wait-ms %lld raised to %lld\n", parsed.check.settings.checkWaitMs,
                 kMinCheckWaitMs);
    parsed.check.settings.checkWaitMs = kMinCheckWaitMs;
  }
  parsed.check.path = parsed.storePath;

  // The server's and the schedule's threads inherit the mask: the signals
  // wait for sigwait.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Left unblocked, either signal would take its default action and end the process without the
  // two stops at the end of this function.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  MaintenancePlan plan;
  plan.sidecarPath = sidecarPathFor(parsed.storePath);
  plan.updateEveryMs = parsed.updateEveryMs;
  plan.checkEveryMs = parsed.checkEveryMs;
  plan.pruneDeadInLast = parsed.pruneDeadInLast;
  // The callbacks capture copies, because the plan is moved into the schedule and they must not
  // depend on parsed, which is still being changed below.
  const std::string path = parsed.storePath;
  const StoreCheckRequest check = parsed.check;
  const int deadInLast = parsed.pruneDeadInLast;
  plan.update = [path](const StopToken& stop, MaintenanceRun* run) { updateRun(path, stop, run); };
  plan.check = [check](const StopToken& stop, MaintenanceRun* run) { checkRun(check, stop, run); };
  // The stop token is not passed on, so a prune that has begun does not break off when the
  // schedule is told to stop.
  plan.prune = [path, deadInLast](const StopToken&, MaintenanceRun* run) { pruneRun(path, deadInLast, run); };
  MaintenanceSchedule schedule;
  // Started even when no interval was given, because the status texts served below come from it.
  if (StoreStatus s = schedule.start(std::move(plan)); !s) {
    std::fprintf(stderr, "tivora-cli serve: %s\n", utf8FromGbk(s.text()).c_str());
    return 2;
  }
  // Both callbacks hold the schedule by reference. It is declared before the server, so it is
  // destroyed after it; keep that order.
  parsed.options.statusJson = [&schedule] { return schedule.statusJson(); };
  parsed.options.statusPage = [&schedule](const std::string& address) { return schedule.statusPage(address); };

  // A limit per name keeps the best ones, so it implies best first.
  if (parsed.bestFirst || parsed.perName > 0) {
    parsed.options.order = bestFirstServedOrder(sidecarPathFor(parsed.storePath), parsed.perName);
  }
  parsed.options.guidePath = guidePathFor(parsed.storePath);
  ListServer server;
  if (StoreStatus s = server.start(parsed.options, rowsOfStoreFile(parsed.storePath)); !s) {
    // The schedule is already running at this point and has to be stopped before the error return.
    schedule.stop();
    std::fprintf(stderr, "tivora-cli serve: %s\n", utf8FromGbk(s.text()).c_str());
    return 2;
  }
  std::printf("serving %s\n", server.playlistUrl().c_str());
  std::fflush(stdout);
  // A warning only, serving goes on. It is left out for a loopback address, which other machines
  // cannot reach.
  if (parsed.options.token.empty() && !isLoopbackAddress(parsed.options.listenAddress)) {
    std::fprintf(stderr,
                 "tivora-cli serve: no --token is set: anyone on the network who reaches %s can read the list\n",
                 parsed.options.listenAddress.c_str());
  }
  int signal = 0;
  // A signal that arrived during startup was held pending by the mask and is picked up here at
  // once.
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
  // The text is parsed twice. The validator runs first, on a scratch object, and its returned text
  // is the error message, empty when the address is accepted; the callback then parses the
  // accepted text into the real options and can ignore the result.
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
  // The environment variable counts only when the option is not on the command line. It keeps the
  // token out of the process list.
  command
      ->add_option("--token", args->options.token,
                   "requests must carry ?token=TOKEN or Authorization: Bearer TOKEN (or set TIVORA_TOKEN)")
      ->envname("TIVORA_TOKEN");
  // Checked on a scratch list first and then parsed into the options, as for --listen.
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
  // Builds the setter and the validator for one duration option. With "30m" the validator returns
  // an empty text and the setter stores 1800000 milliseconds; a refused text gives a message that
  // names the option. The setter keeps a plain pointer into args, which stays valid because the
  // action holds args too.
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
  auto update = duration(&args->updateEveryMs, "--update-every", "DURATION");
  command->add_option_function<std::string>("--update-every", update.first, "update the subscriptions this often")
      ->check(update.second);
  auto check = duration(&args->checkEveryMs, "--check-every", "DURATION");
  command->add_option_function<std::string>("--check-every", check.first, "check the sources this often")
      ->check(check.second);
  command->add_option("--check-select", args->check.selection, "which sources each check takes (default all)")
      ->check(CLI::IsMember({"invalid", "valid", "all"}));
  command->add_option("--prune-dead-in-last", args->pruneDeadInLast,
                      "after each check, remove sources whose latest N checks all failed")
      ->check(wholeNumber(1, 1000));
  command->add_option("--wait-ms", args->check.settings.checkWaitMs, "how long a probe may take, in milliseconds")
      ->check(wholeNumber(0, 999999999999));
  command->add_option("--jobs", args->check.settings.parallelChecks, "probes playing at once")
      ->check(wholeNumber(1, kMaxParallelChecks));
  command->add_option("--per-host", args->check.limits.perHost, "probes from one host at once (default 4)")
      ->check(wholeNumber(1, 1000));
  setAction(command, [args] { return runServe(*args); });
}

}  // namespace tivora::cli
