// `tivora-cli check FILE.mdb [--select all|invalid|valid|ids:1,5,9]
// [--wait-ms N] [--size] [--delay] [--jobs N] [--per-host M] [--retries N] [--timing]
// [--user-agent UA]`:
// checks the store's sources with the program's own check run, stores the
// verdicts, and prints one line per row (ID, verdict, address, in UTF-8;
// with --timing a fourth column, the time from pick to verdict as "N ms",
// "-" without one) as each row is done, and a summary: "median delay N ms"
// (to the first decoded frame, over the valid rows; "none" without any),
// then the counts per verdict. --jobs keeps N probes playing at once (1 to
// 64), at most M from one host (4 unless given). When verdicts could not be
// stored, "not stored N" follows the summary and the exit status is 2.
// --retries N (0 to 3, 1 unless given) looks again at a failed or timed-out
// source at the end of the run, each time with twice the wait; a row's line
// is printed after its last look.
// Each check also goes to the history in the sidecar beside the file; when
// some could not, "history not kept N" follows the summary. Before it, one
// line per reason the rows ended with, most first: "reason 连接被拒绝 3".
// --picture counts a source as valid only when its pictures move.
#include <cstdio>
#include <map>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "checker/check_run.h"
#include "checker/probe_engine.h"
#include "checker/store_check_rows.h"
#include "common/gbk.h"
#include "common/job_runner.h"
#include "settings/settings.h"
#include "store/db_connection.h"
#include "store/source_repository.h"
#include "tools/cli_app.h"
#include "tools/cli_commands.h"
#include "tools/store_check.h"

namespace tivora::cli {
namespace {

constexpr const char* kUsage =
    "usage: tivora-cli check FILE.mdb [--select all|invalid|valid|ids:1,5,9] [--wait-ms N] [--size] [--delay]\n"
    "                        [--jobs N] [--per-host M] [--retries N] [--timing] [--user-agent UA]\n"
    "                        [--picture]\n";

bool parseWholeNumber(const std::string& text, long long* value) {
  if (text.empty() || text.size() > 12) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  *value = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

struct CheckArgs {
  std::string path;
  std::string selection = "all";
  Settings settings = defaultSettings();
  CheckRunLimits limits;
  bool timing = false;
};

int runCheckCommand(CheckArgs args) {
  Settings& settings = args.settings;
  if (settings.checkWaitMs < kMinCheckWaitMs) {
    // A shorter wait would time out streams that play.
    std::fprintf(stderr, "tivora-cli check: --wait-ms %lld raised to %lld\n", settings.checkWaitMs, kMinCheckWaitMs);
    settings.checkWaitMs = kMinCheckWaitMs;
  }
  StoreCheckRequest request{args.path, args.selection, settings, args.limits};
  std::map<std::string, int> reasons;  // UTF-8 text -> rows (written on the run thread, read after it)
  const StoreCheckResult result =
      checkStoreFile(request, StopToken(), [&reasons, timing = args.timing](const CheckRow& row, const RowOutcome& outcome) {
        if (!outcome.reason.text.empty()) ++reasons[utf8FromGbk(outcome.reason.text)];
        std::string shown;
        if (timing) {
          const long long ms = outcome.msToVerdict();
          shown = ms < 0 ? "\t-" : "\t" + std::to_string(ms) + " ms";
        }
        std::printf("%lld\t%s\t%s%s\n", row.id, utf8FromGbk(outcome.text).c_str(), utf8FromGbk(row.address).c_str(),
                    shown.c_str());
        std::fflush(stdout);
      });
  if (!result.error.empty()) {
    std::fprintf(stderr, "tivora-cli check: %s\n", result.error.c_str());
    return 2;
  }
  const CheckRunOutcome& outcome = result.outcome;
  std::vector<std::pair<std::string, int>> byCount(reasons.begin(), reasons.end());
  std::stable_sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const auto& [text, count] : byCount) std::printf("reason %s %d\n", text.c_str(), count);
  // The median of the valid rows' delays to their first decoded frame.
  std::vector<long long> delays = result.validDelays;
  if (delays.empty()) {
    std::printf("median delay none\n");
  } else {
    std::sort(delays.begin(), delays.end());
    const std::size_t mid = delays.size() / 2;
    const long long median = delays.size() % 2 == 1 ? delays[mid] : (delays[mid - 1] + delays[mid]) / 2;
    std::printf("median delay %lld ms\n", median);
  }
  std::printf("checked %d: valid %d, invalid %d, timed out %d%s\n", outcome.count, result.valid, result.invalid,
              result.timedOut, outcome.stopped ? " (stopped)" : "");
  if (outcome.historyMissed > 0) {
    // The verdicts stand in the table; only their history is missing.
    std::printf("history not kept %d\n", outcome.historyMissed);
    std::fprintf(stderr, "tivora-cli check: %s: %s\n", utf8FromGbk(historyNotKeptText()).c_str(),
                 utf8FromGbk(outcome.firstHistoryFailure.text()).c_str());
  }
  if (outcome.unsaved > 0) {
    std::printf("not stored %d\n", outcome.unsaved);
    std::fprintf(stderr, "tivora-cli check: %s: %s\n", utf8FromGbk(unsavedVerdictsText(outcome.unsaved)).c_str(),
                 utf8FromGbk(outcome.firstStoreFailure.text()).c_str());
    return 2;
  }
  if (!result.closeError.empty()) {
    std::fprintf(stderr, "tivora-cli check: %s\n", result.closeError.c_str());
    return 2;
  }
  return 0;
}

}  // namespace

bool parseCheckSelection(const std::string& text, CheckMode* mode, std::set<long long>* ids) {
  if (text == "all") {
    *mode = CheckMode::AllRows;
  } else if (text == "invalid") {
    *mode = CheckMode::InvalidRows;
  } else if (text == "valid") {
    *mode = CheckMode::ValidRows;
  } else if (text.rfind("ids:", 0) == 0) {
    *mode = CheckMode::CheckedRows;
    std::size_t start = 4;
    while (start <= text.size()) {
      const std::size_t comma = std::min(text.find(',', start), text.size());
      long long id = 0;
      if (!parseWholeNumber(text.substr(start, comma - start), &id)) return false;
      ids->insert(id);
      start = comma + 1;
    }
  } else {
    return false;
  }
  return true;
}

StoreCheckResult checkStoreFile(const StoreCheckRequest& request, const StopToken& stop, const CheckedRowSink& onRow) {
  StoreCheckResult result;
  const std::string& path = request.path;
  CheckMode mode = CheckMode::AllRows;
  std::set<long long> ids;
  if (!parseCheckSelection(request.selection, &mode, &ids)) {
    result.error = "unknown selection '" + request.selection + "'";
    return result;
  }
  settingsStore().publish(request.settings);

  DbConnection connection;
  if (!connection.OpenAccessFile(path)) {
    result.error = "cannot open " + path + ": " + utf8FromGbk(connection.LastErrorText());
    return result;
  }
  std::vector<SourceRecord> records;
  if (const StoreStatus status = SourceRepository(connection).loadAll(&records); !status) {
    result.error = "cannot read " + path + ": " + utf8FromGbk(status.text());
    return result;
  }
  if (!openHeadlessProbeEngine()) {
    result.error = "libvlc could not be started";
    return result;
  }

  StoreCheckRows rows(connection, std::move(records), std::move(ids),
                      [&](const CheckRow& row, const RowOutcome& outcome) {
                        const std::string& verdict = outcome.text;
                        if (verdict.rfind(validText(), 0) == 0) ++result.valid;
                        if (verdict == invalidText()) ++result.invalid;
                        if (verdict == timeoutText()) ++result.timedOut;
                        if (onRow) onRow(row, outcome);
                      });
  {
    JobRunner runner;
    beginCheckRun(mode);
    const auto job = runner.start("check run", [&](const StopToken& runStop) {
      result.outcome = tivora::runCheck(rows, mode, probePlayer().instance, 0, runner, runStop, request.limits);
    });
    if (!job) result.error = "the check run could not be started";
    // A stop from outside reaches the run as its own.
    while (!runner.waitIdle(std::chrono::milliseconds(100))) {
      if (stop.stopRequested()) runner.requestStopAll();
    }
  }
  closeProbeEngine();
  result.validDelays = rows.validDelays();
  if (!connection.Close()) result.closeError = utf8FromGbk(connection.LastErrorText());
  return result;
}

void addCheckCommand(CLI::App& app) {
  CLI::App* command = addCommand(app, "check",
                                 "checks the sources with libvlc (N at once, at most M from one host), stores the "
                                 "verdicts, prints ID TAB verdict TAB address",
                                 kUsage);
  auto args = std::make_shared<CheckArgs>();
  command->add_option("FILE", args->path, "the store (.mdb)")->required();
  command->add_option("--select", args->selection, "which rows: all (default), invalid, valid or ids:1,5,9")
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            CheckMode mode;
            std::set<long long> ids;
            return parseCheckSelection(text, &mode, &ids) ? std::string() : "unknown selection '" + text + "'";
          },
          "SELECTION"));
  command->add_option("--wait-ms", args->settings.checkWaitMs, "how long a probe may take, in milliseconds")
      ->check(wholeNumber(0, 999999999999));
  command->add_flag_callback("--size", [args] { args->settings.checkSize = 1; }, "check the picture size as well");
  command->add_flag_callback("--delay", [args] { args->settings.checkDelay = 1; }, "measure the start delay as well");
  command->add_option("--jobs", args->settings.parallelChecks, "probes playing at once")
      ->check(wholeNumber(1, kMaxParallelChecks));
  command->add_option("--per-host", args->limits.perHost, "probes from one host at once (default 4)")
      ->check(wholeNumber(1, 1000));
  command->add_option("--retries", args->settings.recheckCount,
                      "later looks at a source that failed or timed out, with twice the wait (default 1)")
      ->check(wholeNumber(kMinRecheckCount, kMaxRecheckCount));
  command->add_flag_callback("--picture", [args] { args->settings.checkPicture = 1; },
                             "valid only when the pictures move (still or one-colour pictures are invalid)");
  command->add_flag("--timing", args->timing, "print each row's time from pick to verdict as a fourth column");
  command->add_option_function<std::string>(
      "--user-agent", [args](const std::string& ua) { args->settings.checkUserAgent = gbkFromUtf8(ua); },
      "the User-Agent sent where a source names none (default: libvlc's own)");
  setAction(command, [args] { return runCheckCommand(*args); });
}

}  // namespace tivora::cli
