#include "common/job_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tivora {
namespace {

using namespace std::chrono_literals;

TEST(JobRunner, ShutdownAsksEveryJobToStopAndWaitsForThem) {
  JobRunner runner;
  std::atomic<int> stopped{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(runner.start("loop", [&](const StopToken& stop) {
      while (!stop.stopRequested()) std::this_thread::sleep_for(1ms);
      // The token is the same one currentStopToken hands to plain routines.
      if (currentStopToken().stopRequested()) ++stopped;
    }));
  }
  EXPECT_EQ(runner.running(), 3);
  EXPECT_TRUE(runner.shutdown(5s));
  EXPECT_EQ(stopped.load(), 3);
  EXPECT_EQ(runner.running(), 0);
  // A runner that is shutting down takes no new work.
  EXPECT_FALSE(runner.start("late", [](const StopToken&) {}));
}

TEST(JobRunner, AJobThatIgnoresItsStopRequestBoundsTheWaitNotTheProgram) {
  std::atomic<bool> release{false};
  JobRunner runner;
  ASSERT_TRUE(runner.start("stubborn", [&](const StopToken&) {
    while (!release) std::this_thread::sleep_for(1ms);
  }));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(runner.shutdown(100ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(runner.running(), 1);
  release = true;
  EXPECT_TRUE(runner.waitIdle(5s));  // still owned: joined once it ends
}

TEST(JobRunner, FinishedJobsAreJoinedAsNewOnesStart) {
  JobRunner runner;
  std::atomic<int> ran{0};
  for (int i = 0; i < 200; ++i) {
    auto handle = runner.start("short", [&](const StopToken&) { ++ran; });
    ASSERT_TRUE(handle);
    EXPECT_NE(handle->threadId, std::this_thread::get_id());
  }
  EXPECT_TRUE(runner.waitIdle(5s));
  EXPECT_EQ(ran.load(), 200);
  EXPECT_FALSE(currentStopToken().stopRequested());  // not a job's thread
}

}  // namespace
}  // namespace tivora
