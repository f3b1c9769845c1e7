// Which addresses a check hands to libvlc: a recorder stands in for the
// engine and notes every address a probe was started for.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "check_rows_memory.h"
#include "checker/probe.h"
#include "checker/probe_address.h"
#include "common/gbk.h"
#include "settings/settings.h"

namespace tivora::testing {
namespace {

// One table serves both tests: the scheme test asks isNetworkAddress() directly, and the run test
// checks that the same addresses reach the opener.
struct AddressCase {
  const char* address;
  bool probed;
};

// The rejected entries include near misses: a longer scheme (httpx), a shorter one (rtm), an empty
// one and a leading space. A prefix match or trimming would let some of them through.
const AddressCase kCases[] = {
    {"http://127.0.0.1/a.ts", true},
    {"https://h/a", true},
    {"HTTP://H/A", true},
    {"Https://h/a", true},
    {"rtmp://h/live/x", true},
    {"rtmps://h/x", true},
    {"rtmpe://h/x", true},
    {"rtmpt://h/x", true},
    {"RTMPTE://h/x", true},
    {"rtmpts://h/x", true},
    {"rtsp://h/x", true},
    {"RtSp://h/x", true},
    {"rtp://239.0.0.1:5004", true},
    {"udp://@239.0.0.1:1234", true},
    {"mms://h/x", true},
    {"mmsh://h/x", true},
    {"mmst://h/x", true},
    {"MMSU://h/x", true},
    {"srt://h:9000", true},
    {"file:///dev/video0", false},
    {"FILE:///etc/passwd", false},
    {"v4l2://", false},
    {"v4l2:///dev/video0", false},
    {"alsa://", false},
    {"pulse://", false},
    {"screen://", false},
    {"dshow://", false},
    {"foo://bar", false},
    {"httpx://h/x", false},
    {"rtm://h/x", false},
    {"://h/x", false},
    {" http://h/x", false},
    {"h/live.ts", false},
    {"/dev/video0", false},
    {"", false},
};

TEST(NetworkAddress, OnlyNetworkSchemesInAnyCase) {
  for (const AddressCase& c : kCases) EXPECT_EQ(isNetworkAddress(c.address), c.probed) << c.address;
}

// Every address a probe was started for; no probe is really made, so each
// probed row ends "失效".
class OpenRecorder {
 public:
  // The opener keeps a pointer to this recorder, which therefore has to outlive the run. The null
  // probe makes a row fail without any network traffic.
  ProbeOpener opener() {
    return [this](const std::string& address, bool) -> std::unique_ptr<Probe> {
      // With several checks at once the opener may be called while another call is still
      // inserting.
      std::lock_guard<std::mutex> lock(mutex_);
      opened_.insert(address);
      return nullptr;
    };
  }
  std::set<std::string> opened() {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
  }

 private:
  std::mutex mutex_;
  std::set<std::string> opened_;
};

// The parameter is the number of parallel checks.
class ProbedAddresses : public ::testing::TestWithParam<int> {};

TEST_P(ProbedAddresses, OnlyNetworkAddressesReachTheEngineAndTheRestKeepTheirVerdicts) {
  Settings s = defaultSettings();
  s.parallelChecks = GetParam();
  settingsStore().publish(s);
  MemoryCheckRows rows;
  long long id = 0;
  // Rows get ids 1, 2, 3 and so on in table order; the loop that checks them counts the same way.
  for (const AddressCase& c : kCases) rows.add(++id, c.address, gbkFromUtf8("有效"));
  rows.add(++id, "p2p://x", gbkFromUtf8("超时"));
  rows.add(++id, "P2P://y");

  OpenRecorder recorder;
  CheckRunOutcome outcome;
  {
    JobRunner runner;
    ASSERT_TRUE(beginCheckRun(CheckMode::AllRows));
    ASSERT_TRUE(runner.start("check run", [&](const StopToken& stop) {
      // No player instance is needed, because the recorder takes the place of the engine.
      outcome = runCheck(rows, CheckMode::AllRows, nullptr, 0, runner, stop, {}, recorder.opener());
    }));
    ASSERT_TRUE(runner.waitIdle(std::chrono::seconds(60)));
  }
  EXPECT_EQ(outcome.count, static_cast<int>(id));  // the rows not probed count too

  const std::set<std::string> opened = recorder.opened();
  // Counts through the table again. Afterwards `id` is the last table row, so the two P2P rows are
  // `id` + 1 and `id` + 2.
  id = 0;
  for (const AddressCase& c : kCases) {
    const MemoryRow r = rows.get(++id);
    SCOPED_TRACE(c.address);
    EXPECT_EQ(opened.count(c.address) == 1, c.probed);
    if (c.probed) {
      EXPECT_EQ(r.finished, gbkFromUtf8("失效"));
    } else {
      EXPECT_EQ(r.shown, gbkFromUtf8("协议不支持"));
      EXPECT_EQ(r.finished, gbkFromUtf8("协议不支持"));
      EXPECT_TRUE(r.stored.empty());  // the stored verdict stays as it was
    }
  }
  for (long long p2p = id + 1; p2p <= id + 2; ++p2p) {
    const MemoryRow r = rows.get(p2p);
    EXPECT_EQ(r.shown, gbkFromUtf8("P2P协议不支持"));
    EXPECT_TRUE(r.stored.empty());
    EXPECT_EQ(opened.count(r.row.address), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(OneAndSeveralAtOnce, ProbedAddresses, ::testing::Values(1, 4));

}  // namespace
}  // namespace tivora::testing
