/*
 * Runs a store's upkeep on one background thread: updating subscriptions, checking sources and,
 * after a successful check, pruning. start() loads the saved runs from the sidecar and launches
 * loop(), which compares due times with the clock, does the work and hands each Run to finish() to
 * be saved and published. statusJson() and statusPage() report from the same last_, have_, runs_
 * and running_, so these are guarded by mutex_, which is not held during the work itself. options_
 * is set before the thread starts and is read there without the lock.
 */
#include "tools/serve_schedule.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "common/file_places.h"
#include "common/gbk.h"
#include "import/subscriptions.h"
#include "store/db_connection.h"
#include "store/sidecar/history_filters.h"
#include "tools/json_string.h"

namespace tivora::cli {
namespace {

// Indexed by Kind, so the order must match it. The names are also stored as run.kind and matched
// again in start(); after a rename, runs saved under the old name would no longer be found.
constexpr const char* kKindNames[] = {"update", "check", "prune"};

// Wall-clock time, because run times are saved and compared again after a restart, where a steady
// clock's values would mean nothing.
long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "2027-01-02T11:30:00Z".
std::string utcText(long long ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// "2027-01-02 19:30:00" in the machine's own time zone, for the page.
std::string localText(long long ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// One pass over the input, so the ampersand of an entity just written is not escaped again.
std::string htmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// format must hold exactly one %s. The text is passed as an argument, so a percent sign in a URL
// or an error is printed as it stands. The flush makes each line show at once when stdout is a
// pipe or a file.
void say(const char* format, const std::string& text) {
  std::printf(format, text.c_str());
  std::fflush(stdout);
}

}  // namespace

// Takes digits followed by one unit and nothing else: "90m" gives 90 * 60,000 = 5,400,000, while
// "1h30m" fails because its unit reads as "h30m". With at most nine digits even days stay within a
// long long, about 8.6e16 at most.
bool parseDuration(const std::string& text, long long* milliseconds) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > 9) return false;
  const long long n = std::stoll(text.substr(0, digits));
  const std::string unit = text.substr(digits);
  long long scale = 0;
  if (unit == "ms") scale = 1;
  else if (unit == "s") scale = 1000;
  else if (unit == "m") scale = 60'000;
  else if (unit == "h") scale = 3'600'000;
  else if (unit == "d") scale = 86'400'000;
  else return false;
  *milliseconds = n * scale;
  // Under a second is refused, so "500ms" fails, yet the value has been stored by then; callers
  // must go by the result.
  return *milliseconds >= 1000;
}

// The thread's function uses this object, so it has to end before the members go.
ServeSchedule::~ServeSchedule() { stop(); }

// Returns an empty string on success, otherwise the reason as UTF-8 text.
std::string ServeSchedule::start(const ScheduleOptions& options) {
  options_ = options;
  options_.check.path = options.storePath;
  std::unique_ptr<SidecarRepository> sidecar;
  std::vector<Run> runs;
  // Starting does not create a sidecar. Without one there are no saved runs, and whatever has an
  // interval is due at once.
  StoreStatus s = SidecarRepository::open(sidecarPathFor(options.storePath),
                                          SidecarRepository::OpenMode::ExistingOnly, &sidecar);
  if (s && sidecar) s = sidecar->loadMaintenanceRuns(&runs);
  if (!s) return utf8FromGbk(s.text());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int k = 0; k < kKinds; ++k) have_[k] = false;
    // A saved run with an unknown kind is passed over; of several with the same kind, the last one
    // loaded counts.
    for (const Run& run : runs) {
      for (int k = 0; k < kKinds; ++k) {
        if (run.kind == kKindNames[k]) {
          last_[k] = run;
          have_[k] = true;
        }
      }
    }
    running_ = -1;
  }
  // Launched last, since loop() reads options_, last_ and have_ straight away.
  if (!runner_.start("serve schedule", [this](const StopToken& stop) { loop(stop); })) {
    return "the schedule's thread could not be started";
  }
  return {};
}

void ServeSchedule::stop() { runner_.shutdown(std::chrono::hours(24)); }

// The caller must hold mutex_; this does not lock it. 0 means no schedule of its own, which is so
// for Prune in each case, and 1 means due at once; readers must handle both before showing a time.
// Otherwise the interval counts from the end of the last run: ended at 10:00 with six hours set
// gives 16:00, however long the run took.
long long ServeSchedule::nextMs(Kind kind) const {
  const long long every = kind == Update ? options_.updateEveryMs : kind == Check ? options_.checkEveryMs : 0;
  if (every <= 0) return 0;
  // Never run: due at once.
  return have_[kind] ? last_[kind].endedMs + every : 1;
}

void ServeSchedule::loop(const StopToken& stop) {
  while (!stop.stopRequested()) {
    long long updateAt = 0;
    long long checkAt = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      updateAt = nextMs(Update);
      checkAt = nextMs(Check);
    }
    const long long now = nowMs();
    // The update is looked at first, so when both are due the check follows it and can cover the
    // sources just added.
    if (updateAt > 0 && updateAt <= now) {
      const Run run = runUpdate(stop);
      // The stop is asked about after the run returns, so a run that completed just as the stop
      // came also counts as cut short.
      finish(Update, run, stop.stopRequested());
      continue;
    }
    if (checkAt > 0 && checkAt <= now) {
      const Run run = runCheck(stop);
      finish(Check, run, stop.stopRequested());
      // Pruning follows only a check that ended well, with its verdicts saved and no stop asked
      // for. runPrune() takes no stop token and runs to its end, so finish() gets false.
      if (options_.pruneDeadInLast > 0 && run.ok && !stop.stopRequested()) {
        const Run pruned = runPrune();
        finish(Prune, pruned, false);
      }
      continue;
    }
    // Looks again now and then, so a stop ends the wait soon.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

ServeSchedule::Run ServeSchedule::runUpdate(const StopToken& stop) {
  Run run;
  run.kind = kKindNames[Update];
  {
    // Locked just to mark the start; holding it through the downloads would block the status
    // calls. runs_ counts starts, including runs that then fail.
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = Update;
    ++runs_[Update];
  }
  run.startedMs = nowMs();
  DbConnection store;
  if (!store.OpenAccessFile(options_.storePath)) {
    say("update: cannot open the store: %s\n", utf8FromGbk(store.LastErrorText()));
    run.endedMs = nowMs();
    return run;
  }
  std::vector<SubscriptionUpdate> updates;
  StoreStatus s = updateAllSubscriptions(store, FetchOptions{}, {}, stop, &updates);
  run.ok = static_cast<bool>(s);
  // Done even when s is a failure, so the subscriptions handled before it are still counted and
  // reported.
  for (const SubscriptionUpdate& u : updates) {
    ++run.sources;
    run.added += u.added;
    if (u.fetchError != FetchError::None || !u.status) {
      ++run.failed;
      say("update: %s\n", u.url + ": " + utf8FromGbk(u.status.text()));
    }
  }
  if (!s) say("update: %s\n", utf8FromGbk(s.text()));
  // A failed close makes the run not ok, even if each subscription went well.
  if (!store.Close()) {
    run.ok = false;
    say("update: %s\n", utf8FromGbk(store.LastErrorText()));
  }
  run.endedMs = nowMs();
  std::printf("update: %lld subscriptions, new %lld, failed %lld\n", run.sources, run.added, run.failed);
  std::fflush(stdout);
  return run;
}

ServeSchedule::Run ServeSchedule::runCheck(const StopToken& stop) {
  Run run;
  run.kind = kKindNames[Check];
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = Check;
    ++runs_[Check];
  }
  run.startedMs = nowMs();
  const StoreCheckResult result = checkStoreFile(options_.check, stop, nullptr);
  run.endedMs = nowMs();
  if (!result.error.empty()) {
    say("check: %s\n", result.error);
    return run;
  }
  // Invalid sources do not spoil a run: 100 checked with 30 invalid is ok, but one unsaved verdict
  // is not. loop() relies on this before it prunes.
  run.ok = result.outcome.unsaved == 0 && result.closeError.empty();
  run.sources = result.outcome.count;
  run.valid = result.valid;
  // For a check, failed holds the invalid sources, not errors of the run.
  run.failed = result.invalid;
  run.timedOut = result.timedOut;
  if (result.outcome.unsaved > 0) say("check: %s\n", utf8FromGbk(unsavedVerdictsText(result.outcome.unsaved)));
  if (!result.closeError.empty()) say("check: %s\n", result.closeError);
  std::printf("check: checked %lld: valid %lld, invalid %lld, timed out %lld%s\n", run.sources, run.valid, run.failed,
              run.timedOut, result.outcome.stopped ? " (stopped)" : "");
  std::fflush(stdout);
  return run;
}

ServeSchedule::Run ServeSchedule::runPrune() {
  Run run;
  run.kind = kKindNames[Prune];
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = Prune;
    ++runs_[Prune];
  }
  run.startedMs = nowMs();
  DbConnection store;
  if (!store.OpenAccessFile(options_.storePath)) {
    say("prune: cannot open the store: %s\n", utf8FromGbk(store.LastErrorText()));
    run.endedMs = nowMs();
    return run;
  }
  HistoryFilterResult result;
  const StoreStatus s = runHistoryFilter(store, HistoryFilter::DeadInLast, options_.pruneDeadInLast, &result);
  // The filter reports the table and the sidecar separately; trouble in either makes the run not
  // ok, while the removed rows are counted regardless.
  run.ok = s && result.sidecar;
  run.removed = static_cast<long long>(result.removed.size());
  if (!s) say("prune: %s\n", utf8FromGbk(s.text()));
  if (!result.sidecar) say("prune: %s\n", utf8FromGbk(result.sidecar.text()));
  if (!store.Close()) {
    run.ok = false;
    say("prune: %s\n", utf8FromGbk(store.LastErrorText()));
  }
  run.endedMs = nowMs();
  std::printf("prune: removed %lld\n", run.removed);
  std::fflush(stdout);
  return run;
}

void ServeSchedule::finish(Kind kind, const Run& run, bool stopped) {
  // A run cut short by a stop is not the last run: the next start does it
  // again at once.
  if (!stopped) {
    // The sidecar is written before the lock is taken, so status calls do not wait for the disk.
    std::unique_ptr<SidecarRepository> sidecar;
    StoreStatus s = SidecarRepository::open(sidecarPathFor(options_.storePath),
                                            SidecarRepository::OpenMode::CreateIfMissing, &sidecar);
    if (s) s = sidecar->saveMaintenanceRun(run);
    // Only reported: the run still enters last_ below and the schedule goes on from it, but a
    // restart will not know of it.
    if (!s) say("schedule: the run's time is not kept: %s\n", utf8FromGbk(s.text()));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stopped) {
    // Failed runs are recorded too, so a failure waits a full interval before the next try.
    last_[kind] = run;
    have_[kind] = true;
  }
  // Cleared under the same lock that publishes last_, so a status call cannot see the kind idle
  // with its old result. It is cleared after a stop as well.
  running_ = -1;
}

std::string ServeSchedule::statusJson() const {
  // Held to the end, so running_now and the figures of each kind belong to the same moment.
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out = "{\"running\":";
  out += running_ >= 0 ? "true" : "false";
  out += ",\"running_now\":";
  if (running_ >= 0) appendJsonString(out, kKindNames[running_]);
  else out += "null";
  for (int k = 0; k < kKinds; ++k) {
    const Kind kind = static_cast<Kind>(k);
    out += ",\"";
    out += kKindNames[k];
    out += "\":{";
    const long long every = kind == Update ? options_.updateEveryMs : kind == Check ? options_.checkEveryMs : 0;
    // Whole seconds, rounded down: 1500 ms shows as 1. Prune has no interval and shows 0.
    out += "\"every_s\":" + std::to_string(every / 1000);
    if (kind == Prune) out += ",\"dead_in_last\":" + std::to_string(options_.pruneDeadInLast);
    out += ",\"runs\":" + std::to_string(runs_[k]);
    const Run& r = last_[k];
    // Writes the time twice, as UTC text under name and as a number under name_ms. For 0 it writes
    // null and leaves the _ms field out.
    auto timeField = [&out](const char* name, long long ms) {
      out += ",\"";
      out += name;
      out += "\":";
      if (ms > 0) {
        appendJsonString(out, utcText(ms));
        out += ",\"";
        out += name;
        out += "_ms\":" + std::to_string(ms);
      } else {
        out += "null";
      }
    };
    timeField("last_start", have_[k] ? r.startedMs : 0);
    timeField("last_end", have_[k] ? r.endedMs : 0);
    if (have_[k]) {
      out += std::string(",\"ok\":") + (r.ok ? "true" : "false");
      if (kind == Update) {
        out += ",\"subscriptions\":" + std::to_string(r.sources) + ",\"added\":" + std::to_string(r.added) +
               ",\"failed\":" + std::to_string(r.failed);
      } else if (kind == Check) {
        out += ",\"sources\":" + std::to_string(r.sources) + ",\"valid\":" + std::to_string(r.valid) +
               ",\"failed\":" + std::to_string(r.failed) + ",\"timed_out\":" + std::to_string(r.timedOut);
      } else {
        out += ",\"removed\":" + std::to_string(r.removed);
      }
    }
    long long next = nextMs(kind);
    // 1 is the mark for due at once; printed as a time it would be a moment in 1970.
    if (next == 1) next = nowMs();
    timeField("next", next);
    out += "}";
  }
  out += "}\n";
  return out;
}

std::string ServeSchedule::statusPage(const std::string& playlistAddress) const {
  struct Line {
    const char* title;
    std::string when, counts, next;
  };
  std::vector<Line> lines;
  bool going = false;
  std::string goingName;
  {
    // Only the gathering of lines needs the lock; the page is built from these copies after it is
    // released.
    std::lock_guard<std::mutex> lock(mutex_);
    static const char* kTitles[] = {"更新订阅", "检测节目源", "清理失效源"};
    going = running_ >= 0;
    if (going) goingName = kTitles[running_];
    for (int k = 0; k < kKinds; ++k) {
      const Kind kind = static_cast<Kind>(k);
      if (kind == Prune && options_.pruneDeadInLast <= 0) continue;
      // Kinds without an interval are left off the page, though statusJson() still lists them.
      if (kind != Prune && nextMs(kind) == 0) continue;
      Line line{kTitles[k], "尚未运行", "", ""};
      if (have_[k]) {
        const Run& r = last_[k];
        line.when = localText(r.endedMs) + (r.ok ? "" : "（未成功）");
        if (kind == Update) {
          line.counts = "订阅 " + std::to_string(r.sources) + " 个，新增 " + std::to_string(r.added) + " 条，失败 " +
                        std::to_string(r.failed) + " 个";
        } else if (kind == Check) {
          line.counts = "共 " + std::to_string(r.sources) + " 条：有效 " + std::to_string(r.valid) + "，失效 " +
                        std::to_string(r.failed) + "，超时 " + std::to_string(r.timedOut);
        } else {
          line.counts = "删除 " + std::to_string(r.removed) + " 条";
        }
      }
      const long long next = nextMs(kind);
      // Prune is tested first because its next is 0, and 1 is caught before localText() could turn
      // it into a date in 1970.
      line.next = kind == Prune ? "每次检测之后" : next == 1 ? "马上" : localText(next);
      lines.push_back(std::move(line));
    }
  }
  std::string textAddress = playlistAddress;
  if (const std::size_t at = textAddress.find("/live.m3u"); at != std::string::npos) {
    // Both names are 9 characters long, and whatever follows stays: "/live.m3u?a=1" becomes
    // "/live.txt?a=1". Without the name in it, the address is shown unchanged in both places.
    textAddress.replace(at, 9, "/live.txt");
  }
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>Tivora 直播源</title><style>"
      "body{font-family:sans-serif;margin:0;padding:16px;background:#f4f5f7;color:#222;line-height:1.5}"
      "main{max-width:640px;margin:0 auto}h1{font-size:1.4em;margin:0 0 12px}"
      "section{background:#fff;border-radius:8px;padding:12px 14px;margin-bottom:12px;box-shadow:0 1px 2px #0002}"
      "h2{font-size:1.05em;margin:0 0 6px}p{margin:4px 0}.dim{color:#666}"
      "code{display:block;word-break:break-all;background:#eef1f5;padding:8px;border-radius:4px;font-size:.95em;"
      "user-select:all}.going{color:#0a6}</style></head><body><main>\n<h1>Tivora 直播源</h1>\n";
  page += "<section><h2>播放列表地址</h2><p class=\"dim\">复制到电视或手机的直播应用里：</p><code>" +
          htmlEscaped(playlistAddress) + "</code><p class=\"dim\">文本列表：</p><code>" + htmlEscaped(textAddress) +
          "</code></section>\n";
  if (going) page += "<section><p class=\"going\">正在" + goingName + "…</p></section>\n";
  if (lines.empty()) page += "<section><p>没有设定定时维护。</p></section>\n";
  for (const Line& line : lines) {
    // The titles are fixed texts from kTitles and go in as they are; the gathered strings are
    // escaped.
    page += "<section><h2>" + std::string(line.title) + "</h2><p>上次：" + htmlEscaped(line.when) + "</p>";
    if (!line.counts.empty()) page += "<p>" + htmlEscaped(line.counts) + "</p>";
    page += "<p>下次：" + htmlEscaped(line.next) + "</p></section>\n";
  }
  page += "</main></body></html>\n";
  return page;
}

}  // namespace tivora::cli
