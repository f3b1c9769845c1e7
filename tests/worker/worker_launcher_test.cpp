/*
 * Checks that a number and four texts given to a worker arrive unchanged in the routine registered
 * under a key. In its text form a call is six fields, each ended by a comma: makeWorkerCallText
 * writes them, splitWorkerCallText takes them apart, and runWorkerCallText also calls the routine.
 * The launcher tests register a Mailbox under a test key, launch, wait for the calls and then
 * examine copies of them. The remaining tests work on the text form alone, without threads.
 */
#include "app/worker_launcher.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/gbk.h"

namespace tivora {
namespace {

// One call as the routine saw it; the thread id is taken inside the routine, so it names the
// thread that really ran it.
struct Received {
  long long number = 0;
  std::string texts[4];
  std::thread::id thread;
};

// Collects the calls routines receive on their worker threads.
class Mailbox {
 public:
  WorkerFunction routine() {
    // The function keeps a pointer to this mailbox, which therefore has to outlive both the
    // registration and any call still running.
    return [this](long long number, const std::string& t1, const std::string& t2,
                  const std::string& t3, const std::string& t4) {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back({number, {t1, t2, t3, t4}, std::this_thread::get_id()});
      cv_.notify_all();
    };
  }
  bool waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count is tested before the first wait, so calls that came earlier are not missed. More
    // calls than asked for also satisfy it; false means ten seconds passed.
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_.size() >= count; });
  }
  std::vector<Received> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy made under the lock, so a test can read it while workers may still be adding calls.
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Received> calls_;
};

// Keys of our own, away from the program's routines.
const WorkerRoutine kTestKey = static_cast<WorkerRoutine>(9001);
// Never registered, so a call to it has to be refused.
const WorkerRoutine kUnusedKey = static_cast<WorkerRoutine>(9002);

class WorkerLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override { registerWorkerRoutine(kTestKey, mailbox_.routine()); }
  // Replaces the routine before the mailbox it points to is destroyed with the fixture.
  void TearDown() override { registerWorkerRoutine(kTestKey, nullptr); }
  Mailbox mailbox_;
};

TEST_F(WorkerLauncherTest, PathWithCommaAndBackslashReachesTheRoutineWholeOnAnotherThread) {
  // "\x81\x5c" is a GBK character whose trail byte is a backslash.
  const std::string path = "/tmp/a,b\\c/\x81\x5c" + gbkFromUtf8("节目,源") + ".txt";
  const std::string verdict = gbkFromUtf8("有效");
  const WorkerLaunch launch = launchWorker(kTestKey, 0, path, "", verdict, "");
  ASSERT_TRUE(launch.started);
  // `started` only says that there is a thread; the routine may not have run yet.
  ASSERT_TRUE(mailbox_.waitFor(1));
  const Received got = mailbox_.calls().at(0);
  EXPECT_EQ(got.texts[0], path);
  // An empty text keeps its place, so the verdict behind it does not move up.
  EXPECT_EQ(got.texts[1], "");
  EXPECT_EQ(got.texts[2], verdict);
  EXPECT_EQ(got.texts[3], "");
  EXPECT_EQ(got.thread, launch.threadId);
  EXPECT_NE(got.thread, std::this_thread::get_id());
}

TEST_F(WorkerLauncherTest, AllTextsEmptyStillRuns) {
  ASSERT_TRUE(launchWorker(kTestKey, 0).started);
  ASSERT_TRUE(mailbox_.waitFor(1));
  const Received got = mailbox_.calls().at(0);
  EXPECT_EQ(got.number, 0);
  for (const std::string& t : got.texts) EXPECT_EQ(t, "");
}

TEST_F(WorkerLauncherTest, SeveralLaunchesEachRunOnce) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(launchWorker(kTestKey, i, std::to_string(i)).started);
  ASSERT_TRUE(mailbox_.waitFor(5));
  std::vector<Received> calls = mailbox_.calls();
  ASSERT_EQ(calls.size(), 5u);
  // The threads may arrive in any order, so each text is matched with its own number and the
  // numbers are summed: 0 to 4 give 10.
  long long sum = 0;
  for (const Received& r : calls) {
    EXPECT_EQ(r.texts[0], std::to_string(r.number));
    sum += r.number;
  }
  EXPECT_EQ(sum, 0 + 1 + 2 + 3 + 4);
}

TEST_F(WorkerLauncherTest, ThreadSideCallsOnlyRegisteredKeysAndWellFormedTexts) {
  EXPECT_FALSE(runWorkerCallText(makeWorkerCallText(kUnusedKey, 0, "a", "", "", "")));
  // Only five fields, one short of the key, the number and four texts.
  EXPECT_FALSE(runWorkerCallText("9001,0,a,b,c,"));
  // Eight fields: the first six are used, "e" and "f" are ignored.
  EXPECT_TRUE(runWorkerCallText("9001,5,a,b,c,d,e,f,"));
  // runWorkerCallText calls the routine on this very thread, so there is nothing to wait for.
  const std::vector<Received> calls = mailbox_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].number, 5);
  EXPECT_EQ(calls[0].texts[3], "d");
}

TEST_F(WorkerLauncherTest, NoThreadToBeHadIsReportedNotThrown) {
  // A process limit of zero for an ordinary user refuses every new thread.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root is not held to the process limit, so a child running as root first becomes another
    // user. All this happens in a child because neither the user nor the limit could be put back
    // for the tests that follow.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
    rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(4);
    const WorkerLaunch launch = launchWorker(kTestKey, 0, "x");
    // _exit skips the exit handlers and stream flushing inherited from the test program. Status 0
    // means the launch was refused as expected, 1 that a thread started, 3 and 4 that the setup
    // failed.
    _exit(launch.started ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(mailbox_.calls().empty());
}

TEST(WorkerCallTextTest, EveryFieldEndsWithAComma) {
  EXPECT_EQ(makeWorkerCallText(WorkerRoutine::TextImport, 0, "", "", "", ""), "7,0,,,,,");
  EXPECT_EQ(makeWorkerCallText(WorkerRoutine::TextExportAll, 3, "/x/y.txt", "", "", ""),
            "2,3,/x/y.txt,,,,");
  // The comma in "a,b" and the backslash in "c\" each get a backslash in front, so only the bare
  // commas end fields.
  EXPECT_EQ(makeWorkerCallText(WorkerRoutine::TextExportByVerdict, 0, "a,b", "c\\", "", ""),
            "1,0,a\\,b,c\\\\,,,");
}

TEST(WorkerCallTextTest, TextsSurviveTheRoundTrip) {
  // Separators, escapes and incomplete characters. A lone 0x81 begins a GBK character but must not
  // swallow the comma that ends its field.
  const std::string cases[] = {
      ",",       "\\",          "\\,",     ",,,,,,,,",           "ends with \\",
      "a,b,c,d", "\x81\x5c\\,", "\xff",    "\x81",               "/home/u/My, Files/list.txt",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const auto call = splitWorkerCallText(
        makeWorkerCallText(WorkerRoutine::TextImport, -12, text, "", text, text + text));
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->key, 7);
    EXPECT_EQ(call->number, -12);
    EXPECT_EQ(call->texts[0], text);
    EXPECT_EQ(call->texts[1], "");
    EXPECT_EQ(call->texts[2], text);
    // Doubling puts the end of the text against its own beginning, so a backslash can meet a comma
    // inside one field.
    EXPECT_EQ(call->texts[3], text + text);
  }
}

TEST(WorkerCallTextTest, SplitRules) {
  struct Case {
    const char* text;
    bool valid;
    int key;
    long long number;
    const char* texts[4];
  };
  // The key has to be a number throughout, so "7x" is refused, while the number field is lenient:
  // "12abc" gives 12 and "abc" gives 0. In the last row an escaped backslash and an escaped comma
  // become one character each.
  const Case cases[] = {
      {"7,0,a,b,c,d,", true, 7, 0, {"a", "b", "c", "d"}},
      {"7,0,,,,,", true, 7, 0, {"", "", "", ""}},
      {"7,0,a,b,c,d,e,f,", true, 7, 0, {"a", "b", "c", "d"}},  // past six: ignored
      {"7,0,a,b,c,d,e\\", true, 7, 0, {"a", "b", "c", "d"}},
      {"7,0,a,b,c,d", true, 7, 0, {"a", "b", "c", "d"}},  // last field without its comma
      {"7,0,a,b,c,", false, 0, 0, {}},                    // five fields
      {"7,0,,,,", false, 0, 0, {}},
      {"", false, 0, 0, {}},
      {"7", false, 0, 0, {}},
      {",,,,,,", false, 0, 0, {}},      // no key
      {"x7,0,,,,,", false, 0, 0, {}},   // key not a number
      {"7x,0,,,,,", false, 0, 0, {}},
      {"7,12abc,,,,,", true, 7, 12, {"", "", "", ""}},  // the number its text begins with
      {"7,abc,,,,,", true, 7, 0, {"", "", "", ""}},
      {"7,0,a\\,b,,,,", true, 7, 0, {"a,b", "", "", ""}},
      {"7,0,\\\\,\\,,,,", true, 7, 0, {"\\", ",", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto call = splitWorkerCallText(c.text);
    ASSERT_EQ(call.has_value(), c.valid);
    // A refused text has nothing more to compare; the other columns of its row are only fillers.
    if (!call) continue;
    EXPECT_EQ(call->key, c.key);
    EXPECT_EQ(call->number, c.number);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(call->texts[i], c.texts[i]);
  }
}

}  // namespace
}  // namespace tivora
