/*
 * Works out from the recorded run times when an update or a check is due, runs it on a thread of
 * its own, and reports the state as JSON or as an HTML page. start loads the last runs and
 * launches loop, which takes the due times from nextMs and hands a due kind to runOne; what runOne
 * records sets the next due time. That thread shares last_, have_, runs_ and running_ with the
 * readers under mutex_. plan_ is written in start alone, after stop, so loop and runOne read it
 * without the lock.
 */
#include "checker/maintenance_schedule.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "common/gbk.h"
#include "common/json_string.h"

namespace tivora {
namespace {

// Indexed by Kind, so the order must match the enum. The names are also saved with the runs and
// matched again in start: after a rename, the runs already stored would no longer be found.
constexpr const char* kKindNames[] = {"update", "check", "prune"};

// Wall clock rather than a steady one, because these times are stored and compared again after a
// restart.
long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "2027-01-02T11:30:00Z".
std::string utcText(long long ms) {
  // Milliseconds are dropped: 1798889400500 gives the text above, without its half second.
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

// Works byte by byte in one pass, so an "&" it has written is not escaped again, and UTF-8 text
// passes through unchanged. Both quote characters are covered too.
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


}  // namespace

bool parseDuration(const std::string& text, long long* milliseconds) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // Nine digits at most keep stoll from throwing and the product in range: 999999999 days is about
  // 8.6e16 ms, well inside a long long.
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
  // "90m" gives 90 * 60000 = 5400000. "999ms" returns false although the value has been written by
  // then, so callers must go by the result.
  return *milliseconds >= 1000;
}

MaintenanceSchedule::~MaintenanceSchedule() { stop(); }

StoreStatus MaintenanceSchedule::start(MaintenancePlan plan) {
  stop();
  std::unique_ptr<SidecarRepository> sidecar;
  std::vector<MaintenanceRun> runs;
  // Success without a sidecar leaves the list of runs empty, and then every scheduled kind is due
  // at once.
  StoreStatus s = SidecarRepository::open(plan.sidecarPath, SidecarRepository::OpenMode::ExistingOnly, &sidecar);
  if (s && sidecar) s = sidecar->loadMaintenanceRuns(&runs);
  if (!s) return s;
  {
    // The sidecar was read before taking the lock, so a reader on another thread does not wait for
    // the file.
    std::lock_guard<std::mutex> lock(mutex_);
    plan_ = std::move(plan);
    for (int k = 0; k < kKinds; ++k) {
      have_[k] = false;
      last_[k] = MaintenanceRun();
      runs_[k] = 0;
    }
    for (const MaintenanceRun& run : runs) {
      for (int k = 0; k < kKinds; ++k) {
        // A stored kind with no match here is ignored; of two runs of one kind the later in the
        // list wins.
        if (run.kind == kKindNames[k]) {
          last_[k] = run;
          have_[k] = true;
        }
      }
    }
    running_ = -1;
  }
  runner_ = std::make_unique<JobRunner>();
  // The thread uses this object through the captured pointer, which is why the destructor has to
  // call stop first.
  if (!runner_->start("maintenance", [this](const StopToken& stop) { loop(stop); })) {
    runner_.reset();
    return StoreStatus::fail(StoreErrorCode::Other, gbkFromUtf8("定时维护未能开始：无法创建线程。"));
  }
  return {};
}

void MaintenanceSchedule::stop() {
  if (runner_ == nullptr) return;
  // mutex_ must not be held here: runOne needs it to finish its run, and the shutdown would wait
  // for a thread that waits for the lock.
  runner_->shutdown(std::chrono::hours(24));
  runner_.reset();
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = -1;
}

bool MaintenanceSchedule::started() const { return runner_ != nullptr; }

long long MaintenanceSchedule::nextMs(Kind kind) const {
  // Prune has no interval of its own and gets 0; loop starts it after a check.
  const long long every = kind == Update ? plan_.updateEveryMs : kind == Check ? plan_.checkEveryMs : 0;
  if (every <= 0) return 0;
  // Counted from the end of the run, so one that takes longer than its interval is not due again
  // the moment it ends. Ended at 1000000 with an interval of 3600000, it is due at 4600000.
  return have_[kind] ? last_[kind].endedMs + every : 1;
}

long long MaintenanceSchedule::nextRunMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  long long next = 0;
  for (Kind kind : {Update, Check}) {
    long long at = nextMs(kind);
    // The marker 1 would otherwise read as a moment in 1970.
    if (at == 1) at = nowMs();
    if (at > 0 && (next == 0 || at < next)) next = at;
  }
  return next;
}

bool MaintenanceSchedule::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_ >= 0;
}

void MaintenanceSchedule::loop(const StopToken& stop) {
  while (!stop.stopRequested()) {
    long long updateAt = 0;
    long long checkAt = 0;
    {
      // The lock is let go before runOne, which takes the same non-recursive mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      updateAt = nextMs(Update);
      checkAt = nextMs(Check);
    }
    const long long now = nowMs();
    // With both due, the update goes first, and the next round finds the check still due, so the
    // check sees the updated sources.
    if (updateAt > 0 && updateAt <= now) {
      runOne(Update, stop);
      continue;
    }
    if (checkAt > 0 && checkAt <= now) {
      const bool whole = runOne(Check, stop);
      bool checkOk = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        checkOk = have_[Check] && last_[Check].ok;
      }
      // A check that was cut short leaves last_ at the run before it, whose ok may be true; hence
      // whole is tested as well. A check that ended without ok starts no prune.
      if (whole && checkOk && plan_.pruneDeadInLast > 0 && plan_.prune && !stop.stopRequested()) runOne(Prune, stop);
      continue;
    }
    // Looks again now and then, so a stop ends the wait soon.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The action runs without the lock, so status readers are not held up during a long check. A run
// that ends without ok is recorded like any other, and the next try comes a full interval later.
bool MaintenanceSchedule::runOne(Kind kind, const StopToken& stop) {
  const auto& action = kind == Update ? plan_.update : kind == Check ? plan_.check : plan_.prune;
  MaintenanceRun run;
  run.kind = kKindNames[kind];
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = kind;
    // Counted at the start, so a run that is later cut short is included.
    ++runs_[kind];
  }
  run.startedMs = nowMs();
  if (action) action(stop, &run);
  run.endedMs = nowMs();
  // Read once, so that saving, recording and the result agree. A stop that arrives just as the
  // action finishes also counts as cut short.
  const bool stopped = stop.stopRequested();
  if (!stopped) {
    std::unique_ptr<SidecarRepository> sidecar;
    StoreStatus s =
        SidecarRepository::open(plan_.sidecarPath, SidecarRepository::OpenMode::CreateIfMissing, &sidecar);
    if (s) s = sidecar->saveMaintenanceRun(run);
    // Kept in memory all the same: the schedule goes on, only a restart
    // would not know of this run; the status says so.
    std::lock_guard<std::mutex> lock(mutex_);
    // A later run that is saved clears the message.
    notKept_ = s ? std::string() : utf8FromGbk(s.text());
  }
  // The result and the end of the run change under one lock, so no reader sees the kind finished
  // with its old counts.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stopped) {
    last_[kind] = run;
    have_[kind] = true;
  }
  running_ = -1;
  return !stopped;
}

std::string MaintenanceSchedule::statusJson() const {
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
    const long long every = kind == Update ? plan_.updateEveryMs : kind == Check ? plan_.checkEveryMs : 0;
    out += "\"every_s\":" + std::to_string(every / 1000);
    if (kind == Prune) out += ",\"dead_in_last\":" + std::to_string(plan_.pruneDeadInLast);
    out += ",\"runs\":" + std::to_string(runs_[k]);
    const MaintenanceRun& r = last_[k];
    // Writes a time twice, as text and as a "_ms" number, or a single null without the "_ms" field
    // when it is 0.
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
    // Before the first recorded run, ok and the counts are left out rather than given as zeros.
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
    // Always null for the prune, which has no time of its own.
    long long next = nextMs(kind);
    if (next == 1) next = nowMs();
    timeField("next", next);
    out += "}";
  }
  if (!notKept_.empty()) {
    out += ",\"not_kept\":";
    appendJsonString(out, notKept_);
  }
  out += "}\n";
  return out;
}

std::string MaintenanceSchedule::statusPage(const std::string& playlistAddress) const {
  // Filled under the lock with finished text, so the HTML below is put together without holding
  // it.
  struct Line {
    const char* title;
    std::string when, counts, next;
  };
  std::vector<Line> lines;
  bool going = false;
  std::string goingName;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    static const char* kTitles[] = {"更新订阅", "检测节目源", "清理失效源"};
    going = running_ >= 0;
    if (going) goingName = kTitles[running_];
    for (int k = 0; k < kKinds; ++k) {
      const Kind kind = static_cast<Kind>(k);
      if (kind == Prune && plan_.pruneDeadInLast <= 0) continue;
      // Kinds that are not scheduled get no section, even when an earlier run is on record.
      if (kind != Prune && nextMs(kind) == 0) continue;
      Line line{kTitles[k], "尚未运行", "", ""};
      if (have_[k]) {
        const MaintenanceRun& r = last_[k];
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
      line.next = kind == Prune ? "每次检测之后" : next == 1 ? "马上" : localText(next);
      lines.push_back(std::move(line));
    }
  }
  std::string textAddress = playlistAddress;
  if (const std::size_t at = textAddress.find("/live.m3u"); at != std::string::npos) {
    // 9 is the length of "/live.m3u"; what follows stays, so "/live.m3u?a=1" becomes
    // "/live.txt?a=1". An address without that part is shown twice unchanged.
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
  // Both addresses come from the caller's text, so they are escaped before going into the markup.
  page += "<section><h2>播放列表地址</h2><p class=\"dim\">复制到电视或手机的直播应用里：</p><code>" +
          htmlEscaped(playlistAddress) + "</code><p class=\"dim\">文本列表：</p><code>" + htmlEscaped(textAddress) +
          "</code></section>\n";
  if (going) page += "<section><p class=\"going\">正在" + goingName + "…</p></section>\n";
  if (lines.empty()) page += "<section><p>没有设定定时维护。</p></section>\n";
  for (const Line& line : lines) {
    page += "<section><h2>" + std::string(line.title) + "</h2><p>上次：" + htmlEscaped(line.when) + "</p>";
    if (!line.counts.empty()) page += "<p>" + htmlEscaped(line.counts) + "</p>";
    page += "<p>下次：" + htmlEscaped(line.next) + "</p></section>\n";
  }
  page += "</main></body></html>\n";
  return page;
}

}  // namespace tivora
