// `tivora-cli check` over a store of the local fixtures: the verdicts the
// program gives, stored, one printed line per row and a summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "common/file_places.h"
#include "common/gbk.h"
#include "store/sidecar/sidecar_repository.h"
#include "store/db_connection.h"
#include "store/source_repository.h"
#include "store/source_store.h"
#include "store_on_server.h"
#include "stream_fixtures.h"
#include "tests/settings/temp_dir.h"
#include "tests/support/local_tls_server.h"
#include "tests/support/run_cli.h"
#include "tests/support/write_fault.h"

namespace tivora::testing {
namespace {

using testsupport::LocalHttpServer;
using testsupport::runCli;

// Stored texts are GBK while the literals here are UTF-8, so expectations on stored rows go
// through this; the command line's output is compared as UTF-8, without it.
std::string g(const char* utf8) { return gbkFromUtf8(utf8); }

// Each test checks a store of its own against the fixture streams.
class CheckCli : public StoreOnServer {
 protected:
  void loadRows(std::vector<SourceRecord>* stored) {
    DbConnection connection;
    ASSERT_TRUE(openSourceStore(connection, path_));
    ASSERT_TRUE(SourceRepository(connection).loadAll(stored));
    connection.Close();
  }
};

// The output split after each newline, the newlines kept, without the
// count per reason (a test of its own looks at those).
std::vector<std::string> linesOf(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    const std::size_t next = end == std::string::npos ? out.size() : end + 1;
    if (out.compare(start, 7, "reason ") != 0) lines.push_back(out.substr(start, next - start));
    start = next;
  }
  return lines;
}

TEST_F(CheckCli, StoresTheProgramsVerdictsAndPrintsOneLinePerRow) {
  ASSERT_FALSE(mediaFiles().liveTs.empty());
  struct Case {
    std::string address;
    const char* before;  // UTF-8
    const char* after;
  };
  const std::vector<Case> cases = {
      {server_.url("/live.ts"), "", "有效"},
      {server_.url("/missing.ts"), "有效", "失效"},
      {"p2p://x", "超时", "超时"},
      {server_.url("/dead/index.m3u8"), "", "失效"},
      {server_.url("/audio.ts"), "失效", "有效"},
  };
  std::vector<NewSource> records;
  for (const Case& c : cases) records.push_back({"n", c.address, "t", g(c.before)});
  ASSERT_NO_FATAL_FAILURE(addRows(records));

  int status = -1;
  const std::string out = runCli("check " + path_ + " --wait-ms 10000 --retries 0", &status);
  ASSERT_NE(status, -1) << out;
  EXPECT_EQ(status, 0) << out;

  std::string expectedOut;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string shown = cases[i].address == "p2p://x" ? "P2P协议不支持" : cases[i].after;
    expectedOut += std::to_string(i + 1) + "\t" + shown + "\t" + cases[i].address + "\n";
  }
  expectedOut += "median delay N ms\n";
  expectedOut += "checked 5: valid 2, invalid 2, timed out 0\n";
  // The median of two valid rows' delays to their first frame.
  const std::regex median("median delay ([0-9]+) ms\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, median)) << out;
  EXPECT_GT(std::stoll(m[1]), 0);
  // One line per reason before the summary, each row's once.
  const std::regex reasonLine("reason ([^\n]+) ([0-9]+)\n");
  std::set<std::string> reasons;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), reasonLine); it != std::sregex_iterator(); ++it) {
    reasons.insert((*it)[1].str() + " " + (*it)[2].str());
  }
  EXPECT_EQ(reasons, (std::set<std::string>{"正常播放 1", "地址不存在(404) 1", "协议不支持 1", "播放列表无可播放片段 1",
                                            "仅音频 1"}))
      << out;
  EXPECT_EQ(std::regex_replace(std::regex_replace(out, median, "median delay N ms\n"), reasonLine, ""), expectedOut);

  std::vector<SourceRecord> stored;
  ASSERT_NO_FATAL_FAILURE(loadRows(&stored));
  ASSERT_EQ(stored.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(stored[i].verdict, g(cases[i].after)) << i;
}

// Three checks of live, dead and silent sources: each check is in the
// history with its verdict; the live stream with its real picture size and
// a bitrate near its real one, the others with none.
TEST_F(CheckCli, EveryCheckGoesToTheHistoryWithWhatTheProbeMeasured) {
  ASSERT_FALSE(mediaFiles().liveTs.empty());
  SilentPort silent;
  struct Case {
    std::string address;
    CheckOutcome outcome;
  };
  const std::vector<Case> cases = {
      {server_.url("/paced/live.ts"), CheckOutcome::Valid},
      {server_.url("/dead/index.m3u8"), CheckOutcome::Invalid},
      {"http://127.0.0.1:" + std::to_string(closedPort()) + "/live.ts", CheckOutcome::Invalid},
      {"http://127.0.0.1:" + std::to_string(silent.port()) + "/", CheckOutcome::TimedOut},
  };
  std::vector<NewSource> records;
  for (const Case& c : cases) records.push_back({"n", c.address, "t", ""});
  ASSERT_NO_FATAL_FAILURE(addRows(records));
  for (int run = 0; run < 3; ++run) {
    int status = -1;
    const std::string out = runCli("check " + path_ + " --wait-ms 2000 --size --retries 0", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("history not kept"), std::string::npos) << out;
  }

  std::unique_ptr<SidecarRepository> repo;
  ASSERT_TRUE(SidecarRepository::open(sidecarPathFor(path_), SidecarRepository::OpenMode::ExistingOnly, &repo));
  ASSERT_TRUE(repo);
  std::vector<CheckRecord> history;
  ASSERT_TRUE(repo->loadHistory(0, 0, &history));
  ASSERT_EQ(history.size(), 3 * cases.size());
  const double realBitrate = static_cast<double>(mediaFiles().liveTs.size()) * 8 / kLiveTsSeconds;
  for (std::size_t i = 0; i < history.size(); ++i) {
    const CheckRecord& r = history[i];
    const Case& c = cases[i / 3];
    SCOPED_TRACE(c.address + " check " + std::to_string(i % 3));
    EXPECT_EQ(r.id, static_cast<long long>(i / 3 + 1));
    EXPECT_EQ(r.addressKey, addressKey(c.address));
    EXPECT_EQ(r.outcome, c.outcome);
    if (i % 3 > 0) {
      EXPECT_GT(r.atMs, history[i - 1].atMs);
    }
    if (c.outcome == CheckOutcome::Valid) {
      EXPECT_EQ(r.width, 640);
      EXPECT_EQ(r.height, 360);
      EXPECT_GT(r.delayMs, 0);
      EXPECT_NEAR(static_cast<double>(r.bitrate), realBitrate, realBitrate * 0.3);
    } else {
      EXPECT_EQ(r.bitrate, 0);
      EXPECT_EQ(r.delayMs, 0);
      EXPECT_EQ(r.width, 0);
    }
  }
}

// The companion starts the rows in the run's order, from the history the
// sidecar keeps: one that timed out the last time first, then those it
// knows nothing of (a check under the row's old address does not count;
// the HLS playlist first), then one that failed at once. With one probe at
// a time from the one host the lines come out in that order.
TEST_F(CheckCli, RowsThatTimedOutLastTimeAreCheckedFirst) {
  ASSERT_FALSE(mediaFiles().liveTs.empty());
  const std::vector<std::string> addresses = {server_.url("/live.ts"), server_.url("/missing.ts"),
                                              server_.url("/page.html"), server_.url("/dead/index.m3u8")};
  std::vector<NewSource> records;
  for (const std::string& a : addresses) records.push_back({"n", a, "t", ""});
  ASSERT_NO_FATAL_FAILURE(addRows(records));
  {
    std::unique_ptr<SidecarRepository> repo;
    ASSERT_TRUE(SidecarRepository::open(sidecarPathFor(path_), SidecarRepository::OpenMode::CreateIfMissing, &repo));
    const auto check = [](long long id, const std::string& address, CheckOutcome outcome, CheckReason reason) {
      CheckRecord r;
      r.id = id;
      r.addressKey = addressKey(address);
      r.atMs = utcNowMs();
      r.outcome = outcome;
      r.reason = reason;
      return r;
    };
    ASSERT_TRUE(repo->appendHistory({check(2, addresses[1], CheckOutcome::Invalid, CheckReason::NotFound),
                                     check(3, addresses[2], CheckOutcome::TimedOut, CheckReason::NoAnswer),
                                     check(4, addresses[3] + "?old", CheckOutcome::TimedOut, CheckReason::NoAnswer)},
                                    10));
  }
  int status = -1;
  const std::string out = runCli("check " + path_ + " --wait-ms 10000 --retries 0 --jobs 4 --per-host 1", &status);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> order;
  for (const std::string& line : linesOf(out)) {
    if (line.find('\t') != std::string::npos) order.push_back(line.substr(0, line.find('\t')));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"3", "4", "1", "2"})) << out;
  // The order changes no verdict.
  std::vector<SourceRecord> stored;
  ASSERT_NO_FATAL_FAILURE(loadRows(&stored));
  ASSERT_EQ(stored.size(), 4u);
  const char* verdicts[] = {"有效", "失效", "失效", "失效"};
  for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(stored[i].verdict, g(verdicts[i])) << i;
}

// --retries N looks N times more at a source that keeps failing: one line
// for the row, every look in the history.
TEST_F(CheckCli, RetriesLookAgainAtAFailingSourceAndKeepEveryLook) {
  ASSERT_NO_FATAL_FAILURE(addRows({{"n", server_.url("/missing.ts"), "t", ""}}));
  int status = -1;
  const std::string out = runCli("check " + path_ + " --wait-ms 5000 --retries 2", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("checked 1: valid 0, invalid 1, timed out 0\n"), std::string::npos) << out;
  std::unique_ptr<SidecarRepository> repo;
  ASSERT_TRUE(SidecarRepository::open(sidecarPathFor(path_), SidecarRepository::OpenMode::ExistingOnly, &repo));
  ASSERT_TRUE(repo);
  std::vector<CheckRecord> history;
  ASSERT_TRUE(repo->loadHistory(0, 0, &history));
  ASSERT_EQ(history.size(), 3u);
  for (const CheckRecord& r : history) EXPECT_EQ(r.outcome, CheckOutcome::Invalid);
}

// A sidecar that cannot be used: the verdicts are still stored, and the
// companion says the history was not kept.
TEST_F(CheckCli, ADamagedSidecarStillStoresVerdictsAndSaysTheHistoryWasNotKept) {
  ASSERT_NO_FATAL_FAILURE(
      addRows({{"n", server_.url("/missing.ts"), "t", ""}, {"n", server_.url("/missing.ts"), "t", ""}}));
  std::ofstream(sidecarPathFor(path_), std::ios::binary) << std::string(4096, 'x');
  int status = -1;
  const std::string out = runCli("check " + path_ + " --wait-ms 5000 --retries 0", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("median delay none\nchecked 2: valid 0, invalid 2, timed out 0\nhistory not kept 2\n"),
            std::string::npos)
      << out;
  std::vector<SourceRecord> stored;
  ASSERT_NO_FATAL_FAILURE(loadRows(&stored));
  ASSERT_EQ(stored.size(), 2u);
  for (const SourceRecord& r : stored) EXPECT_EQ(r.verdict, g("失效"));
}

// A list as people share it: a line label and two addresses joined by "#".
// The label stays stored but the probe plays the stream; the joined line
// gives one row per address, each with the verdict of its own stream.
TEST_F(CheckCli, LabelledAndJoinedAddressesGetTheVerdictsOfTheirOwnStreams) {
  ASSERT_FALSE(mediaFiles().liveTs.empty());
  const std::string list = dir_.file("list.txt");
  const std::string labelled = server_.url("/live.ts") + "$线路1";
  const std::string gone = server_.url("/missing.ts");
  const std::string live = server_.url("/live.ts");
  {
    std::FILE* f = std::fopen(list.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string text = g(("频道1," + labelled + "\r\n频道2," + gone + "#" + live + "\r\n").c_str());
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  int status = -1;
  EXPECT_EQ(runCli("import " + path_ + " " + list, &status), "imported 3\n");
  EXPECT_EQ(status, 0);
  runCli("check " + path_ + " --wait-ms 10000", &status);
  EXPECT_EQ(status, 0);

  std::vector<SourceRecord> stored;
  ASSERT_NO_FATAL_FAILURE(loadRows(&stored));
  ASSERT_EQ(stored.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {g(labelled.c_str()), g("有效")}, {gone, g("失效")}, {live, g("有效")}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(stored[i].address, expected[i].first) << i;
    EXPECT_EQ(stored[i].verdict.substr(0, expected[i].second.size()), expected[i].second) << i;
  }
  EXPECT_EQ(stored[1].name, g("频道2"));
  EXPECT_EQ(stored[2].name, g("频道2"));
}

// Sources that play only with the right User-Agent or Referer: the
// playlist's headers (an #EXTVLCOPT line, the address suffix) go with the
// probe, and the same addresses imported without them fail; the default
// User-Agent goes where a source names none, and a source's own wins.
TEST_F(CheckCli, APlaylistsHeadersAndTheDefaultUserAgentReachTheServer) {
  ASSERT_FALSE(mediaFiles().liveTs.empty());
  const testsupport::HttpReply live{200, "video/mp2t", mediaFiles().liveTs};
  server_.onRequest("/ua/live.ts", testsupport::headerGate("User-Agent", "Own-UA/1.0 (test)", live));
  server_.onRequest("/ref/live.ts", testsupport::headerGate("Referer", "http://ref.example/page", live));
  server_.onRequest("/default/live.ts", testsupport::headerGate("User-Agent", "Default-UA/2", live));
  const std::string ua = server_.url("/ua/live.ts");
  const std::string ref = server_.url("/ref/live.ts");
  const std::string dflt = server_.url("/default/live.ts");
  const std::string playlist = dir_.file("list.m3u");
  std::ofstream(playlist, std::ios::binary) << "#EXTM3U\n#EXTINF:-1,UA台\n#EXTVLCOPT:http-user-agent=Own-UA/1.0 (test)\n"
                                            << ua << "\n#EXTINF:-1,Referer台\n" << ref
                                            << "|Referer=http%3A%2F%2Fref.example%2Fpage\n";
  const std::string text = dir_.file("plain.txt");
  std::ofstream(text, std::ios::binary) << "甲," << ua << "\r\n乙," << ref << "\r\n丙," << dflt << "\r\n";
  int status = -1;
  EXPECT_EQ(runCli("import " + path_ + " " + playlist, &status), "imported 2\n");
  EXPECT_EQ(runCli("import " + path_ + " " + text + " --encoding UTF-8", &status), "imported 3\n");

  struct Run {
    const char* options;
    std::vector<const char*> verdicts;  // of the five rows, in ID order
  };
  const Run runs[] = {
      {"", {"有效", "有效", "失效", "失效", "失效"}},
      {" --user-agent Default-UA/2", {"有效", "有效", "失效", "失效", "有效"}},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.options);
    runCli("check " + path_ + " --wait-ms 10000" + run.options, &status);
    EXPECT_EQ(status, 0);
    std::vector<SourceRecord> stored;
    ASSERT_NO_FATAL_FAILURE(loadRows(&stored));
    ASSERT_EQ(stored.size(), 5u);
    EXPECT_EQ(stored[1].address, ref);  // the suffix is not part of the stored address
    for (std::size_t i = 0; i < stored.size(); ++i) {
      EXPECT_EQ(stored[i].verdict.substr(0, std::string(g(run.verdicts[i])).size()), g(run.verdicts[i]))
          << i << " " << stored[i].address;
    }
  }
}

TEST_F(CheckCli, SeveralJobsStoreTheSameVerdictsAndPrintEveryRowOnce) {
  ASSERT_FALSE(mediaFiles().liveTs.empty());
  SilentPort silent;
  const std::vector<std::pair<std::string, const char*>> cases = {
      {server_.url("/live.ts"), "有效"},   {server_.url("/missing.ts"), "失效"},
      {server_.url("/page.html"), "失效"}, {"http://127.0.0.1:" + std::to_string(silent.port()) + "/", "超时"},
      {server_.url("/audio.ts"), "有效"},  {server_.url("/hls/index.m3u8"), "有效"},
  };
  std::vector<NewSource> records;
  for (const auto& c : cases) records.push_back({"n", c.first, "t", ""});
  ASSERT_NO_FATAL_FAILURE(addRows(records));
  int status = -1;
  std::vector<std::string> lines =
      linesOf(runCli("check " + path_ + " --wait-ms 5000 --jobs 4 --per-host 2", &status));
  ASSERT_EQ(status, 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "checked 6: valid 3, invalid 2, timed out 1\n");
  lines.pop_back();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("median delay ", 0), 0u) << lines.back();
  lines.pop_back();
  // Rows are printed as they finish.
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    expected.push_back(std::to_string(i + 1) + "\t" + cases[i].second + "\t" + cases[i].first + "\n");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
  std::vector<SourceRecord> stored;
  ASSERT_NO_FATAL_FAILURE(loadRows(&stored));
  ASSERT_EQ(stored.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(stored[i].verdict, g(cases[i].second)) << i;
}

TEST_F(CheckCli, SixtyFourJobsAreTakenAndWithTimingEachRowTellsItsTimeToTheVerdict) {
  ASSERT_FALSE(mediaFiles().liveTs.empty());
  const std::vector<std::pair<std::string, const char*>> cases = {
      {server_.url("/live.ts"), "有效"}, {server_.url("/missing.ts"), "失效"}, {"p2p://x", "P2P协议不支持"}};
  std::vector<NewSource> records;
  for (const auto& c : cases) records.push_back({"n", c.first, "t", ""});
  ASSERT_NO_FATAL_FAILURE(addRows(records));
  int status = -1;
  std::vector<std::string> lines =
      linesOf(runCli("check " + path_ + " --wait-ms 8000 --jobs 64 --per-host 64 --timing", &status));
  ASSERT_EQ(status, 0);
  ASSERT_EQ(lines.size(), cases.size() + 2);
  lines.resize(cases.size());
  std::sort(lines.begin(), lines.end());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const std::string head = std::to_string(i + 1) + "\t" + cases[i].second + "\t" + cases[i].first + "\t";
    ASSERT_EQ(lines[i].rfind(head, 0), 0u);
    std::smatch m;
    const std::string tail = lines[i].substr(head.size());
    ASSERT_TRUE(std::regex_match(tail, m, std::regex("([0-9]+) ms\n")));
    EXPECT_LT(std::stoll(m[1]), 8000);
  }
}

TEST_F(CheckCli, MoreThanSixtyFourJobsAreRefusedSayingTheRange) {
  const std::string command = std::string(TIVORA_CLI) + " check " + path_ + " --jobs 65 2>&1 >/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string err;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) err += buffer;
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(err.find("--jobs: needs a whole number from 1 to 64, not 65"), std::string::npos) << err;
}

TEST_F(CheckCli, RefusesBadArgumentsAndMissingFiles) {
  for (const std::string args : {"", "/nonexistent/x.mdb", "x.mdb --select some", "x.mdb --wait-ms soon", "x.mdb --jobs 0",
                                 "x.mdb --jobs 65", "x.mdb --jobs", "x.mdb --per-host 0", "x.mdb --retries 4",
                                 "x.mdb --retries -1"}) {
    const std::string command = std::string(TIVORA_CLI) + " check " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << args;
  }
}

TEST_F(CheckCli, VerdictsTheStoreRefusesAreCountedAndTheExitStatusSaysSo) {
  constexpr int kRows = 4;
  ASSERT_NO_FATAL_FAILURE(addRows(std::vector<NewSource>(kRows, NewSource{"n", server_.url("/missing.ts"), "t", ""})));
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A write past the size limit then fails instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(TIVORA_CLI, TIVORA_CLI, "check", path_.c_str(), "--wait-ms", "5000", "--retries", "0",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  ASSERT_NE(lines, nullptr);
  std::vector<std::string> printed;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, lines) != nullptr) {
    printed.push_back(buffer);
    // The store stops taking writes once the first row is done.
    if (printed.size() == 1) {
      EXPECT_TRUE(testsupport::limitFileSizeOf(child));
    }
  }
  std::fclose(lines);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);

  std::vector<SourceRecord> stored;
  ASSERT_NO_FATAL_FAILURE(loadRows(&stored));
  ASSERT_EQ(stored.size(), std::size_t(kRows));
  EXPECT_EQ(stored[0].verdict, g("失效"));
  int unstored = 0;
  for (const SourceRecord& r : stored) unstored += r.verdict.empty() ? 1 : 0;
  // Rows picked half a second or more after the limit came cannot have been stored.
  EXPECT_GE(unstored, kRows - 2);
  ASSERT_GE(printed.size(), 2u);
  EXPECT_EQ(printed[printed.size() - 2], "checked 4: valid 0, invalid 4, timed out 0\n");
  EXPECT_EQ(printed.back(), "not stored " + std::to_string(unstored) + "\n");
}

// A server may send a probe anywhere: every answer that leaves the network
// ends as 失效, and strace, which sees every file the companion and its
// libvlc open, finds neither the local copy of the stream nor a device
// opened. The same stream over HTTP still plays.
TEST_F(CheckCli, RedirectsOffTheNetworkAreRefusedWithoutOpeningAnything) {
  ASSERT_FALSE(mediaFiles().liveTs.empty());
  const std::string local = dir_.file("local.ts");
  {
    std::ofstream out(local, std::ios::binary);
    out << mediaFiles().liveTs;
  }
  const auto redirect = [&](const std::string& path, const std::string& to) {
    server_.reply(path, 302, "", "Location: " + to + "\r\n");
  };
  redirect("/to-file", "file://" + local);
  redirect("/to-bare-file", "file:" + local);
  redirect("/to-camera", "v4l2:///dev/video0");
  redirect("/to-avformat", "avio://file:" + local);
  redirect("/hop", server_.url("/hop-2"));
  redirect("/hop-2", "file://" + local);
  struct Case {
    std::string path;
    const char* after;
  };
  const std::vector<Case> cases = {{"/to-file", "失效"},     {"/to-bare-file", "失效"}, {"/to-camera", "失效"},
                                   {"/to-avformat", "失效"}, {"/hop", "失效"},         {"/live.ts", "有效"}};
  std::vector<NewSource> records;
  for (const Case& c : cases) records.push_back({"n", server_.url(c.path), "t", ""});
  ASSERT_NO_FATAL_FAILURE(addRows(records));

  const std::string trace = dir_.file("opens.txt");
  const std::string command = "strace -f -qq -e trace=open,openat,openat2,creat -o " + trace + " " +
                              std::string(TIVORA_CLI) + " check " + path_ + " --wait-ms 10000 >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "strace or tivora-cli failed";

  std::vector<SourceRecord> stored;
  ASSERT_NO_FATAL_FAILURE(loadRows(&stored));
  ASSERT_EQ(stored.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(stored[i].verdict, g(cases[i].after)) << cases[i].path;

  std::ifstream in(trace);
  std::string line;
  int opens = 0;
  while (std::getline(in, line)) {
    if (line.find("open") == std::string::npos) continue;
    ++opens;
    EXPECT_EQ(line.find(local), std::string::npos) << line;
    EXPECT_EQ(line.find("/dev/video"), std::string::npos) << line;
  }
  EXPECT_GT(opens, 0) << "strace saw nothing";
}

// One local fixture per reason: each check keeps why it ended in the
// history, the stored verdict stays the plain old text, and the run ends
// with a count per reason. With --picture the black and the still video
// are invalid for their pictures, the moving one and the sound stay valid.
TEST_F(CheckCli, EveryCheckKeepsWhyItEndedAndThePictureCheckJudgesThePictures) {
  ASSERT_FALSE(mediaFiles().blackTs.empty());
  SilentPort silent;
  // A real TLS server whose certificate nobody trusts, with a stream behind it.
  testsupport::LocalTlsServer untrusted({200, "video/mp2t", mediaFiles().liveTs});
  ASSERT_TRUE(untrusted.ready());
  struct Case {
    std::string address;
    const char* verdict;  // UTF-8, as stored
    const char* reason;   // the history's reason; empty for a plain 有效
    const char* withPicture = nullptr;  // "verdict reason" with --picture; null: not checked again
  };
  const std::string refused = "127.0.0.1:" + std::to_string(closedPort());
  const std::vector<Case> cases = {
      {server_.url("/live.ts"), "有效", "", "有效 "},
      {server_.url("/paced/live.ts"), "有效", "", "有效 "},
      {"http://" + refused + "/live.ts", "失效", "连接被拒绝"},
      {"http://nosuch.invalid/live.ts", "失效", "域名无法解析"},
      {server_.url("/forbidden.ts"), "失效", "拒绝访问(可能限制地区)"},
      {server_.url("/blocked.ts"), "失效", "拒绝访问(可能限制地区)"},
      {server_.url("/missing.ts"), "失效", "地址不存在(404)"},
      {server_.url("/broken.ts"), "失效", "服务器错误(5xx)"},
      {server_.url("/busy.ts"), "失效", "请求过多(429)"},
      {"http://127.0.0.1:" + std::to_string(silent.port()) + "/live.ts", "超时", "无应答"},
      {server_.url("/stalled.ts"), "超时", "开始后中断"},
      {server_.url("/page.html"), "失效", "不是视频流(网页)"},
      {server_.url("/garbage.ts"), "失效", "不是视频流"},
      {server_.url("/dead/index.m3u8"), "失效", "播放列表无可播放片段"},
      {server_.url("/audio.ts"), "有效", "仅音频", "有效 仅音频"},
      {server_.url("/black.ts"), "有效", "", "失效 黑屏"},
      {server_.url("/still.ts"), "有效", "", "失效 画面静止"},
      {"rtsp://" + refused + "/live", "失效", "协议不支持"},
      // A port that speaks plain HTTP, and a certificate nobody vouches for:
      // the player must neither play the one nor wait to be asked about it.
      {"https://127.0.0.1:" + std::to_string(server_.port()) + "/live.ts", "失效", "TLS握手失败"},
      {untrusted.url("/live.ts"), "失效", "TLS握手失败"},
  };
  std::vector<NewSource> records;
  for (const Case& c : cases) records.push_back({"n", c.address, "t", ""});
  ASSERT_NO_FATAL_FAILURE(addRows(records));

  // The latest check of each row as the history prints it, without its time.
  const auto latest = [&] {
    int status = -1;
    const std::string out = runCli("history " + path_ + " --last 1", &status);
    EXPECT_EQ(status, 0) << out;
    std::map<long long, std::string> lines;
    const std::regex line("([0-9]+)\t[0-9-]+ [0-9:]+ UTC ([^\n]*)\n");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
      lines[std::stoll((*it)[1].str())] = (*it)[2].str();
    }
    return lines;
  };
  const std::regex measures(" 延迟:[0-9]+MS( [0-9]+x[0-9]+)? [0-9]+kbps");

  int status = -1;
  const std::string out = runCli("check " + path_ + " --wait-ms 4000 --jobs 20 --per-host 20", &status);
  ASSERT_NE(status, -1) << out;
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("reason 拒绝访问(可能限制地区) 2\n"), std::string::npos) << out;
  std::vector<SourceRecord> stored;
  ASSERT_NO_FATAL_FAILURE(loadRows(&stored));
  ASSERT_EQ(stored.size(), cases.size());
  std::map<long long, std::string> lines = latest();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(stored[i].verdict, g(c.verdict)) << c.address;
    const std::string expected = std::string(c.verdict) + (*c.reason ? std::string(" ") + c.reason : "");
    EXPECT_EQ(std::regex_replace(lines[stored[i].id], measures, ""), expected) << c.address << "\n" << out;
  }
  // Neither the player nor the request after it asked for anything over the
  // untrusted connection, though the server serves one who trusts it.
  EXPECT_EQ(untrusted.requestsRead(), 0);
  EXPECT_EQ(untrusted.askTrusting("/live.ts"), "HTTP/1.1 200 OK");

  std::string ids;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].withPicture) ids += (ids.empty() ? "" : ",") + std::to_string(stored[i].id);
  }
  const std::string again = runCli("check " + path_ + " --wait-ms 4000 --jobs 4 --per-host 4 --picture --select ids:" + ids, &status);
  EXPECT_EQ(status, 0) << again;
  stored.clear();
  ASSERT_NO_FATAL_FAILURE(loadRows(&stored));
  lines = latest();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    if (!c.withPicture) continue;
    const std::string expected = c.withPicture;
    EXPECT_EQ(stored[i].verdict, g(expected.substr(0, expected.find(' ')).c_str())) << c.address;
    std::string shown = std::regex_replace(lines[stored[i].id], measures, "") + " ";
    EXPECT_EQ(shown.substr(0, expected.size()), expected) << c.address << " " << shown << "\n" << again;
  }
}

// Without IPv6 (a network namespace whose IPv6 is switched off), an IPv6
// literal is not probed: it shows 无IPv6网络, keeps its stored verdict and
// is counted; an IPv4 source beside it is probed. With IPv6 the same
// address is probed like any other (nothing listens there: refused).
TEST_F(CheckCli, AnIpv6SourceIsLeftAloneWithoutIpv6AndProbedWithIt) {
  if (geteuid() != 0 || std::system("unshare -n true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no network namespace can be made here (needs root and unshare)";
  }
  const std::string six = "http://[::1]:" + std::to_string(closedPort()) + "/live.ts";
  const std::string four = "http://127.0.0.1:" + std::to_string(closedPort()) + "/live.ts";
  ASSERT_NO_FATAL_FAILURE(addRows({{"n", six, "t", g("有效")}, {"n", four, "t", ""}}));

  const std::string command = "unshare -n sh -c 'ip link set lo up && sysctl -qw net.ipv6.conf.all.disable_ipv6=1 && " +
                              std::string(TIVORA_CLI) + " check " + path_ + " --wait-ms 3000' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << out;
  EXPECT_NE(out.find("1\t无IPv6网络\t" + six + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("2\t失效\t" + four + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("checked 2: valid 0, invalid 1, timed out 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("reason 无IPv6网络 1\n"), std::string::npos) << out;
  std::vector<SourceRecord> stored;
  ASSERT_NO_FATAL_FAILURE(loadRows(&stored));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].verdict, g("有效"));

  // With IPv6 on loopback it is probed.
  int status = -1;
  const std::string probed = runCli("check " + path_ + " --wait-ms 3000", &status);
  if (probed.find("无IPv6网络") != std::string::npos) GTEST_SKIP() << "this machine has no IPv6 on loopback";
  EXPECT_NE(probed.find("1\t失效\t" + six + "\n"), std::string::npos) << probed;
  stored.clear();
  ASSERT_NO_FATAL_FAILURE(loadRows(&stored));
  EXPECT_EQ(stored[0].verdict, g("失效"));
}

}  // namespace
}  // namespace tivora::testing
