// What probes leave behind on a real X display (this program runs under
// Xvfb): the program's own engine plays eight streams at once without a
// window appearing anywhere, and files written after such a check get the
// usual permissions, however many players were made at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "checker/probe.h"
#include "checker/probe_engine.h"
#include "common/file_io.h"
#include "common/uptime.h"
#include "stream_fixtures.h"

namespace {
// The umask is one for the whole process; a library that sets it for a
// moment races every other thread doing the same. Every call made by a
// thread other than the test's own is counted here: this definition takes
// the place of the C library's for every library in the process.
std::atomic<int> gForeignUmaskCalls{0};
thread_local bool tTestThread = false;
}  // namespace

extern "C" mode_t umask(mode_t mask) noexcept {
  if (!tTestThread) gForeignUmaskCalls.fetch_add(1);
  return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace tivora::testing {
namespace {

using testsupport::LocalHttpServer;

constexpr int kProbes = 8;

class ProbeOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(openProbeEngine()); }
  static void TearDownTestSuite() { closeProbeEngine(); }

  void SetUp() override {
    ASSERT_FALSE(mediaFiles().liveTs.empty()) << "ffmpeg could not make the media";
    serveFixtures(server_);
  }

  // Makes kProbes players on as many threads at once, as a parallel check
  // does, each on the window's surface when one is given.
  std::vector<std::unique_ptr<Probe>> startAtOnce(std::uintptr_t surface) {
    std::vector<std::unique_ptr<Probe>> probes(kProbes);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < kProbes; ++i) {
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < kProbes) std::this_thread::yield();
        probes[static_cast<std::size_t>(i)] =
            Probe::startProbe(probePlayer().instance, server_.url("/paced/live.ts"), surface, true);
      });
    }
    for (std::thread& t : threads) t.join();
    return probes;
  }

  // Waits until every probe has decoded a frame; false if one never did.
  static bool allDecoding(const std::vector<std::unique_ptr<Probe>>& probes) {
    const std::uint64_t until = uptimeMs() + 60000;
    while (uptimeMs() < until) {
      int decoding = 0;
      for (const auto& probe : probes) {
        if (probe && probe->observe().decodedFrames > 0) ++decoding;
      }
      if (decoding == kProbes) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  LocalHttpServer server_;
};

// The windows that are children of the root: the top-level ones.
std::vector<xcb_window_t> topLevelWindows(xcb_connection_t* c, xcb_window_t root) {
  std::vector<xcb_window_t> windows;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  if (tree == nullptr) return windows;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  windows.assign(children, children + xcb_query_tree_children_length(tree));
  std::free(tree);
  return windows;
}

TEST_F(ProbeOutput, EightProbesAtOnceOpenNoWindowOnTheDisplay) {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  ASSERT_EQ(xcb_connection_has_error(c), 0) << "no X display";
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
  const xcb_window_t root = it.data->root;
  // The hidden surface the window gives the probes: made, never mapped.
  const xcb_window_t surface = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, surface, root, 0, 0, 200, 120, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    it.data->root_visual, 0, nullptr);
  xcb_flush(c);
  const std::size_t before = topLevelWindows(c, root).size();

  std::vector<std::unique_ptr<Probe>> probes = startAtOnce(surface);
  for (const auto& probe : probes) ASSERT_NE(probe, nullptr);
  ASSERT_TRUE(allDecoding(probes));
  // A video window comes some time after the first frames; look for a while.
  std::size_t most = 0;
  for (const std::uint64_t until = uptimeMs() + 3000; uptimeMs() < until;) {
    most = std::max(most, topLevelWindows(c, root).size());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(most, before);
  // The streams really play: each one has its picture size.
  for (const auto& probe : probes) {
    unsigned width = 0;
    unsigned height = 0;
    const std::uint64_t until = uptimeMs() + 20000;
    while ((probe->readProbeSize(&width, &height) != 0 || width == 0) && uptimeMs() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(height, 360u);
  }
  for (auto& probe : probes) probe->endProbe();
  xcb_destroy_window(c, surface);
  xcb_disconnect(c);
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST_F(ProbeOutput, FilesWrittenAfterSeveralProbesAtOnceGetTheUsualPermissions) {
  char pattern[] = "/tmp/tivora-modes-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  struct Case {
    mode_t umask;
    mode_t fresh;     // a new file's mode
    mode_t existing;  // an existing file's mode, kept
  };
  const Case cases[] = {{022, 0644, 0640}, {077, 0600, 0644}};
  tTestThread = true;
  const mode_t saved = ::umask(022);
  gForeignUmaskCalls.store(0);
  for (const Case& c : cases) {
    ::umask(c.umask);
    std::vector<std::unique_ptr<Probe>> probes = startAtOnce(0);
    ASSERT_TRUE(allDecoding(probes));
    for (auto& probe : probes) probe->endProbe();
    const mode_t now = ::umask(c.umask);
    EXPECT_EQ(now, c.umask) << std::oct << c.umask;
    EXPECT_EQ(gForeignUmaskCalls.load(), 0) << "a probe's thread changed the process's umask";

    const std::string fresh = (dir / ("fresh-" + std::to_string(c.umask))).string();
    ASSERT_TRUE(replaceFileContents(fresh, std::string_view("a")));
    EXPECT_EQ(modeOf(fresh), c.fresh) << std::oct << c.umask;

    const std::string existing = (dir / ("existing-" + std::to_string(c.umask))).string();
    ASSERT_TRUE(replaceFileContents(existing, std::string_view("old")));
    ASSERT_EQ(::chmod(existing.c_str(), c.existing), 0);
    ASSERT_TRUE(replaceFileContents(existing, std::string_view("new")));
    EXPECT_EQ(modeOf(existing), c.existing) << std::oct << c.umask;
  }
  ::umask(saved);
  tTestThread = false;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tivora::testing
