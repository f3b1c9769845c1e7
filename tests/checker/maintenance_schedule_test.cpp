// The schedule's engine with stand-in runs: one run at a time, each again
// its interval after the last ended, the prune only after a whole check,
// the last runs kept in the sidecar for the next start, and a stop that
// ends a run in progress without keeping it. Plain C++ (worth a TSan run).
#include "checker/maintenance_schedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/settings/temp_dir.h"

namespace tivora {
namespace {

using Clock = std::chrono::steady_clock;

// The table pins the form parseDuration takes: digits with the unit right behind them, so "5",
// "h", "-1s" and "2 s" are refused. The total counts, not the unit: 1500ms passes, while 999ms and
// 0s do not.
TEST(MaintenanceSchedule, Durations) {
  struct Case {
    const char* text;
    bool ok;
    long long ms;
  };
  for (const Case& c : {Case{"2s", true, 2000}, Case{"30m", true, 1'800'000}, Case{"6h", true, 21'600'000},
                        Case{"1d", true, 86'400'000}, Case{"1500ms", true, 1500}, Case{"999ms", false, 0},
                        Case{"0s", false, 0}, Case{"", false, 0}, Case{"5", false, 0}, Case{"h", false, 0},
                        Case{"-1s", false, 0}, Case{"2 s", false, 0}, Case{"1234567890s", false, 0}}) {
    // Reset for each case, so a value left by the case before cannot pass for this one's result.
    long long ms = 0;
    EXPECT_EQ(parseDuration(c.text, &ms), c.ok) << c.text;
    // After a refusal only the return value is checked; what parseDuration leaves in ms is not
    // fixed here.
    if (c.ok) {
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }
}

// Stands in for the work of all three kinds of run. spans and kinds grow together under the mutex,
// so one index names the same run in both, in the order the runs ended. The atomics can be read
// without the lock.
struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> spans;
  std::vector<std::string> kinds;
  std::atomic<int> atOnce{0};
  std::atomic<int> mostAtOnce{0};
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return kinds.size();
  }
  // Sleeps in 5 ms steps so that a stop is noticed soon. A run cut short by a stop is recorded
  // here like a whole one.
  void run(const char* kind, std::chrono::milliseconds length, const StopToken& stop) {
    const int now = ++atOnce;
    if (now > mostAtOnce) mostAtOnce = now;
    const auto begin = Clock::now();
    while (Clock::now() - begin < length && !stop.stopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // This falls before the entry is added, so atOnce == 0 alone does not mean the run is in kinds
    // yet; a waiting test must look at count() too.
    --atOnce;
    std::lock_guard<std::mutex> lock(mutex);
    // The end is read under the lock but before the callback returns, so it cannot come after the
    // start of a run that waited for this one.
    spans.push_back({begin, Clock::now()});
    kinds.push_back(kind);
  }
};

// The callbacks hold the recorder by reference, so it must outlive the schedule; both tests
// declare it first. checkLength is copied because the parameter is gone once the plan is returned.
MaintenancePlan planFor(const std::string& sidecar, Recorder& r, std::chrono::milliseconds checkLength) {
  MaintenancePlan plan;
  plan.sidecarPath = sidecar;
  plan.updateEveryMs = 1000;
  plan.checkEveryMs = 1500;
  plan.pruneDeadInLast = 3;
  plan.update = [&r](const StopToken& stop, MaintenanceRun* run) {
    r.run("update", std::chrono::milliseconds(50), stop);
    run->ok = true;
    run->added = 2;
  };
  plan.check = [&r, checkLength](const StopToken& stop, MaintenanceRun* run) {
    r.run("check", checkLength, stop);
    // Set even when the stop cut the run short, so ok cannot tell a stopped check from a whole
    // one.
    run->ok = true;
    run->sources = 7;
    run->valid = 5;
  };
  plan.prune = [&r](const StopToken& stop, MaintenanceRun* run) {
    r.run("prune", std::chrono::milliseconds(10), stop);
    run->ok = true;
    run->removed = 1;
  };
  return plan;
}

TEST(MaintenanceSchedule, OneRunAtATimeEachAfterItsIntervalAndKeptForTheNextStart) {
  test::TempDir dir;
  const std::string sidecar = dir.file("s.tivora.sqlite");
  Recorder r;
  {
    MaintenanceSchedule schedule;
    ASSERT_TRUE(schedule.start(planFor(sidecar, r, std::chrono::milliseconds(1200))));
    // The check takes longer than the update's interval: the update waits.
    const auto end = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < end) {
      {
        // The inner block frees the lock before the sleep; otherwise a finishing run would have to
        // wait to record itself.
        std::lock_guard<std::mutex> lock(r.mutex);
        int checks = 0;
        for (const std::string& k : r.kinds) checks += k == "check" ? 1 : 0;
        if (checks >= 2) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    schedule.stop();
    const std::string status = schedule.statusJson();
    EXPECT_NE(status.find("\"valid\":5"), std::string::npos) << status;
    EXPECT_NE(status.find("\"removed\":1"), std::string::npos) << status;
  }
  EXPECT_EQ(r.mostAtOnce.load(), 1);
  std::lock_guard<std::mutex> lock(r.mutex);
  // Two checks mean at least five entries: update, check, prune, update, check. A prune after the
  // second check may be missing, since the stop can come first.
  ASSERT_GE(r.kinds.size(), 5u);
  EXPECT_EQ(r.kinds[0], "update");
  EXPECT_EQ(r.kinds[1], "check");
  EXPECT_EQ(r.kinds[2], "prune");
  for (std::size_t i = 1; i < r.spans.size(); ++i) EXPECT_LE(r.spans[i - 1].second, r.spans[i].first);
  // Each kind begins no sooner than its interval after its last ended.
  for (std::size_t i = 0; i < r.kinds.size(); ++i) {
    for (std::size_t j = i + 1; j < r.kinds.size(); ++j) {
      // The prune has no interval of its own, as it follows a check. For the other kinds only the
      // next run of the same kind is compared, then the loop breaks.
      if (r.kinds[j] != r.kinds[i] || r.kinds[i] == "prune") continue;
      const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(r.spans[j].first - r.spans[i].second);
      // With the 5 ms allowance an update passes from a gap of 995 ms and a check from 1495 ms.
      EXPECT_GE(gap.count(), (r.kinds[i] == "update" ? 1000 : 1500) - 5) << r.kinds[i];
      break;
    }
  }
}

// Three schedules in turn share one sidecar and one recorder, so the later ones learn of earlier
// runs from the file, while r.kinds goes on counting across all three.
TEST(MaintenanceSchedule, AStopEndsARunWithoutKeepingItAndTheNextStartGoesOnFromTheLastKept) {
  test::TempDir dir;
  const std::string sidecar = dir.file("s.tivora.sqlite");
  Recorder r;
  long long keptNext = 0;
  {
    MaintenanceSchedule schedule;
    MaintenancePlan plan = planFor(sidecar, r, std::chrono::milliseconds(10));
    plan.updateEveryMs = 3'600'000;
    plan.checkEveryMs = 3'600'000;
    ASSERT_TRUE(schedule.start(std::move(plan)));
    const auto end = Clock::now() + std::chrono::seconds(10);
    // count() reaches 3 inside the prune's callback, before it returns, so running() is asked as
    // well.
    while (Clock::now() < end && (schedule.running() || r.atOnce > 0 || r.count() < 3)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    keptNext = schedule.nextRunMs();
    ASSERT_GT(keptNext, 0);
  }
  // Restarted: nothing is due for an hour.
  {
    MaintenanceSchedule schedule;
    // This plan keeps planFor's intervals of 1000 and 1500 ms, and the 300 ms pause stays short of
    // both.
    ASSERT_TRUE(schedule.start(planFor(sidecar, r, std::chrono::seconds(30))));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(schedule.running());
    // Declared after the schedule and so released before its destructor runs; a run still ending
    // then could take the lock.
    std::lock_guard<std::mutex> lock(r.mutex);
    EXPECT_EQ(r.kinds.size(), 3u);
  }
  // With a short interval the long check begins; a stop ends it soon and
  // it is not kept: the next start runs it again at once.
  {
    MaintenanceSchedule schedule;
    MaintenancePlan plan = planFor(sidecar, r, std::chrono::seconds(30));
    // The long update interval leaves the check as the run that raises atOnce below.
    plan.updateEveryMs = 3'600'000;
    plan.checkEveryMs = 1000;
    ASSERT_TRUE(schedule.start(std::move(plan)));
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end && r.atOnce == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(schedule.running());
    const auto before = Clock::now();
    schedule.stop();
    // The check would last 30 seconds, so returning within 5 shows that the stop reached its
    // token.
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));
    const std::string status = schedule.statusJson();
    // The one run counted is the first schedule's check; keeping the stopped one would make it 2.
    EXPECT_NE(status.find("\"check\":{\"every_s\":1,\"runs\":1"), std::string::npos) << status;
    EXPECT_NE(status.find("\"sources\":7"), std::string::npos) << "the last whole check stays: " << status;
  }
}

}  // namespace
}  // namespace tivora
