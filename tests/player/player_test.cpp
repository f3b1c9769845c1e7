/*
 * Exercises the player-launching code with real processes: a small recording program is copied
 * into a temporary folder, started through playSource or spawnProgram, and watched from outside.
 * It writes its arguments to a file named after its process ID, so polling for that file tells a
 * test both that the child is up and exactly what it received. The fixture holds the folder and
 * the list of children to kill and reap. A pid has to be registered there before an assertion can
 * leave the test, or the process would outlive it. Template and header handling is checked through
 * playerCommand alone, which starts nothing.
 */
#include "player/player_launch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/file_io.h"
#include "common/gbk.h"
#include "common/job_runner.h"
#include "player/process_control.h"
#include "tests/settings/temp_dir.h"
#include "tests/support/nul_split.h"

namespace tivora {
namespace {

using namespace std::chrono_literals;

// Literals here are UTF-8 while the player code takes paths and addresses as GBK bytes. ASCII text
// is identical in both, so some calls pass plain literals unconverted.
std::string g(const std::string& utf8) { return gbkFromUtf8(utf8); }

// Starts from the defaults and changes just the three player fields. The type is stored as a plain
// number, which lets a test put a value outside the enum there afterwards.
Settings playerSettings(PlayerType type, int allowSeveral, const std::string& utf8Path = {}) {
  Settings s = defaultSettings();
  s.playerType = static_cast<long long>(type);
  s.allowSeveralPlayers = allowSeveral;
  s.playerPath = g(utf8Path);
  return s;
}

// Stand-in players in a fresh folder; every process a test starts is ended
// and reaped at the end, and no other process is ever signalled.
class PlayerTest : public ::testing::Test {
 protected:
  // The negative pid signals the whole process group led by the child; if there is no such group
  // that call simply fails and the second kill does the work. The blocking waitpid then reaps the
  // child. A pid that has already been reaped should not be in the list, because the kernel may
  // have given its number to another process.
  void TearDown() override {
    for (pid_t pid : children_) {
      ::kill(-pid, SIGKILL);  // a wrapper's player too
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // A copy of the stand-in under `name` in the test's folder.
  std::string installStandIn(const std::string& name) {
    const std::string path = dir_.file(name);
    std::filesystem::copy_file(TIVORA_STAND_IN, path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  // Starts a stand-in and waits until it runs.
  pid_t startStandIn(const std::string& path) {
    // Calls spawnProgram directly and so bypasses playSource, which is how a test gets a player
    // that playSource did not start. The pid is tracked before the wait, so a child that never
    // records its arguments is still cleaned up.
    const SpawnResult spawned = spawnProgram(path, {});
    EXPECT_GT(spawned.pid, 0) << path;
    if (spawned.pid <= 0) return -1;
    track(spawned.pid);
    EXPECT_TRUE(argumentsOf(spawned.pid)) << "the stand-in did not start";
    return spawned.pid;
  }

  // Results without a process carry -1, which must stay out of the list: kill with -1 signals
  // every process the user may signal, and 0 means the caller's own group.
  void track(pid_t pid) {
    if (pid > 0) children_.push_back(pid);
  }

  // The arguments a stand-in recorded, once it has.
  std::optional<std::vector<std::string>> argumentsOf(pid_t pid) {
    // The record is renamed into place once complete, so a successful read yields the whole
    // argument list and not a part of it. After five seconds without a record the result is
    // nullopt, which compares unequal to any expected list.
    const std::string record = dir_.file(std::to_string(pid) + ".args");
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
      std::string bytes;
      if (readWholeFile(record, bytes) == FileReadResult::Read) {
        return testsupport::splitAtNul(bytes);
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }

  // Waits for a child to end; true when SIGTERM ended it.
  bool endedByTerminate(pid_t pid) {
    // WNOHANG keeps a player that ignores the signal from hanging the test; it fails after five
    // seconds instead. Once the child is reaped its pid leaves children_, so TearDown does not
    // signal a number that may have been reused. Another signal or a normal exit also reaps the
    // child but returns false.
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
      int status = 0;
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        children_.erase(std::remove(children_.begin(), children_.end(), pid), children_.end());
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // waitpid gives 0 for a child that has not ended, and -1 for one already reaped or not a child
  // of this process, which counts as not running. Asking about a child that has just ended reaps
  // it, so its exit status cannot be collected afterwards.
  static bool running(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
  }

  // The number of stand-ins that have recorded their arguments.
  int recordsWritten() const {
    // Counts files, not live processes, so a player that has since ended still counts. A record in
    // progress ends in ".part" and is left out.
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      if (e.path().extension() == ".args") ++n;
    }
    return n;
  }

  // Skips a test that would end a "vlc" that is not one of ours.
  bool onlyOurVlcsRun() const {
    for (pid_t pid : processesNamed("vlc")) {
      if (std::find(children_.begin(), children_.end(), pid) == children_.end()) return false;
    }
    return true;
  }

  // A name no process outside this test carries.
  static std::string uniqueName(const std::string& stem) {
    return stem + "-" + std::to_string(::getpid());
  }

  // TearDown runs before the members are destroyed, so the tracked players are dead before this
  // folder object goes away.
  test::TempDir dir_;
  // Children still to be killed and reaped.
  std::vector<pid_t> children_;
};

TEST_F(PlayerTest, DefaultVlcBesideTheProgramGetsTheAddressAsOneArgument) {
  const std::string vlc = installStandIn("vlc");
  // Spaces, quotes, semicolons, backticks and $(...) would be split or executed if a shell took
  // part in the launch.
  const std::vector<std::string> addresses = {
      "http://live.example.com/news/index.m3u8",
      "http://example.com/a b/c  d.m3u8",
      "rtmp://example.net/live/\"quoted\" 'single' \\\"",
      "udp://239.1.1.8:5000;rm -rf ~;echo $HOME `id` $(id) | cat > x &",
      "http://例子.cn/直播/新闻?频道=1&x=\"2\"",
      "",
  };
  // Several players are allowed here, so each launch leaves the earlier ones alone.
  for (const std::string& address : addresses) {
    const PlayResult result = playSource(playerSettings(PlayerType::DefaultVlc, 1), g(address), dir_.path());
    track(result.started);
    ASSERT_EQ(result.outcome, PlayOutcome::Started) << address;
    EXPECT_EQ(result.program, vlc);
    // The address went in as GBK and is compared as UTF-8, so this also covers the conversion on
    // the way to the player.
    EXPECT_EQ(argumentsOf(result.started), std::vector<std::string>{address});
  }
}

TEST_F(PlayerTest, OnlyThePlayerThisProgramStartedIsEndedNeverOneTheUserStarted) {
  // Both players run the same file under the same name, so the name alone cannot tell them apart.
  // What decides is whether playSource started the process.
  const std::string vlc = installStandIn("vlc");
  // Started by the user, under the same name.
  const pid_t users = startStandIn(vlc);

  const PlayResult first = playSource(playerSettings(PlayerType::DefaultVlc, 0), g("http://x/新闻 1"), dir_.path());
  track(first.started);
  ASSERT_EQ(first.outcome, PlayOutcome::Started);
  // A "vlc" is already running and several players are not allowed, yet nothing is ended: that
  // process does not come from an earlier playSource.
  EXPECT_FALSE(first.ended);
  // Waiting for the record makes sure the first player is fully up before the next launch ends it.
  ASSERT_TRUE(argumentsOf(first.started));
  EXPECT_TRUE(running(users));

  const PlayResult second = playSource(playerSettings(PlayerType::DefaultVlc, 0), "http://x/2", dir_.path());
  track(second.started);
  ASSERT_EQ(second.outcome, PlayOutcome::Started);
  EXPECT_EQ(second.ended, first.started);
  EXPECT_TRUE(endedByTerminate(first.started));
  EXPECT_TRUE(running(users));
  EXPECT_EQ(argumentsOf(second.started), std::vector<std::string>{"http://x/2"});
}

TEST_F(PlayerTest, SeveralPlayersAllowedEndsNothing) {
  const std::string vlc = installStandIn("vlc");
  const pid_t first = startStandIn(vlc);
  const pid_t second = startStandIn(vlc);

  const PlayResult result = playSource(playerSettings(PlayerType::DefaultVlc, 1), "http://x/1", dir_.path());
  track(result.started);
  ASSERT_EQ(result.outcome, PlayOutcome::Started);
  EXPECT_FALSE(result.ended);
  // The new player is awaited first, so the two checks below look at the earlier processes after
  // the launch has taken full effect.
  ASSERT_TRUE(argumentsOf(result.started));
  EXPECT_TRUE(running(first));
  EXPECT_TRUE(running(second));
}

TEST_F(PlayerTest, AnUnknownPlayerTypeEndsAndStartsNothing) {
  const std::string vlc = installStandIn("vlc");
  const pid_t running1 = startStandIn(vlc);
  // The known types are 0 and 1. The remaining settings describe a launch that could work, with an
  // installed path and several players not allowed, so the type is the one thing holding it back.
  for (long long type : {2LL, -1LL, 100LL}) {
    Settings s = playerSettings(PlayerType::DefaultVlc, 0, vlc);
    s.playerType = type;
    const PlayResult result = playSource(s, "http://x/1", dir_.path());
    EXPECT_EQ(result.outcome, PlayOutcome::NoPlayerType);
    EXPECT_FALSE(result.ended);
    EXPECT_EQ(result.started, -1);
    EXPECT_EQ(playResultText(result), "");
  }
  EXPECT_TRUE(running(running1));
  // The single record belongs to the process the test started itself.
  EXPECT_EQ(recordsWritten(), 1);
}

TEST_F(PlayerTest, AWrapperScriptIsEndedTogetherWithThePlayerItStarted) {
  const std::string standIn = installStandIn(uniqueName("player"));
  const std::string wrapper = dir_.file("wrap.sh");
  {
    // The inner scope closes the stream, so the script is complete on disk and no longer open for
    // writing when it is run.
    std::ofstream script(wrapper);
    script << "#!/bin/sh\n\"" << standIn << "\" \"$@\"\n";
  }
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);

  const PlayResult first = playSource(playerSettings(PlayerType::CustomPath, 0, wrapper), "http://x/a b", dir_.path());
  track(first.started);
  ASSERT_EQ(first.outcome, PlayOutcome::Started);
  // The wrapper's player records its arguments under its own process ID.
  pid_t player = -1;
  // The player's pid is not returned by playSource, which knows the shell's. It is taken from the
  // record's name: "4321.args" has the stem "4321".
  for (auto until = std::chrono::steady_clock::now() + 5s; player < 0 && std::chrono::steady_clock::now() < until;) {
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      if (e.path().extension() == ".args") player = std::stoi(e.path().stem().string());
    }
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GT(player, 0);
  EXPECT_EQ(argumentsOf(player), std::vector<std::string>{"http://x/a b"});

  const PlayResult second = playSource(playerSettings(PlayerType::CustomPath, 0, wrapper), "http://x/2", dir_.path());
  track(second.started);
  // The reported pid is the shell's; the player below it has to go as well, which the loop further
  // down checks.
  EXPECT_EQ(second.ended, first.started);
  EXPECT_TRUE(endedByTerminate(first.started));
  // The wrapper's player is not this process's child: it is gone, or a
  // zombie waiting for whoever adopted it.
  bool playerGone = false;
  for (auto until = std::chrono::steady_clock::now() + 5s; !playerGone && std::chrono::steady_clock::now() < until;) {
    // The state letter follows the name in parentheses, as in "4321 (name) Z 1". A zombie keeps
    // its /proc entry, so a missing file cannot be the sole sign of an ended process.
    std::ifstream stat("/proc/" + std::to_string(player) + "/stat");
    std::string line;
    playerGone = !std::getline(stat, line) || line.find(") Z") != std::string::npos;
    if (!playerGone) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(playerGone);
}

TEST_F(PlayerTest, ProcessNamesComeFromTheExecutableNotTheShortName) {
  // Longer than the kernel's 15-byte short name, which would cut it.
  const std::string name = uniqueName("a-rather-long-player-name");
  const pid_t pid = startStandIn(installStandIn(name));
  EXPECT_EQ(processesNamed(name), std::vector<pid_t>{pid});
  // The first 15 bytes are "a-rather-long-p", all that the short name can hold. Finding nothing
  // shows that the full file name is compared; the longer name below rules out a prefix match the
  // other way.
  EXPECT_TRUE(processesNamed(name.substr(0, 15)).empty());
  EXPECT_TRUE(processesNamed(name + "x").empty());
  EXPECT_TRUE(processesNamed("").empty());
  EXPECT_EQ(terminateProcessByName(name + "x"), std::nullopt);
  EXPECT_TRUE(running(pid));
}

TEST_F(PlayerTest, TemplatesInBraces) {
  struct Case {
    std::string path, program, argument, processName;
  };
  const std::string a = "http://x/a b";
  // Text inside the braces becomes the one argument, with each $直播地址 replaced, even when letters
  // follow it. The program is the path without the braces and without a space before them. Empty
  // braces, or a closing brace ahead of the opening one, leave the path literal. With
  // "player{x}y{x}" both copies of "{x}" are removed, giving "playery" and the argument "x". A
  // placeholder broken by a space is not recognised and stays as written.
  const std::vector<Case> cases = {
      {"/opt/tv/player{/url=$直播地址}", "/opt/tv/player", "/url=" + a, "player"},
      {"/opt/tv/player {--a=$直播地址 --b=$直播地址}", "/opt/tv/player", "--a=" + a + " --b=" + a, "player"},
      {"/opt/tv/player", "/opt/tv/player", a, "player"},
      {"/opt/tv/pl{}ayer", "/opt/tv/pl{}ayer", a, "pl{}ayer"},
      {"/opt/tv/player}x{", "/opt/tv/player}x{", a, "player}x{"},
      {"/opt/tv/player{x}y{x}", "/opt/tv/playery", "x", "playery"},
      {"/opt/tv/player{$直播地址X $直播地址x}", "/opt/tv/player", a + "X " + a + "x", "player"},
      {"/opt/tv/player{$直播地址}", "/opt/tv/player", a, "player"},
      {"/opt/tv/player{ $直播 地址 }", "/opt/tv/player", " $直播 地址 ", "player"},
      {"mpv{--fs=$直播地址}", "mpv", "--fs=" + a, "mpv"},
      // In GBK the second byte of 亄 is "{" and of 亇 is "}": not braces.
      {"/opt/亄亇/播放器", "/opt/亄亇/播放器", a, "播放器"},
      {"/opt/亄/播放器 {$直播地址 亇}", "/opt/亄/播放器", a + " 亇", "播放器"},
  };
  for (const Case& c : cases) {
    // playerCommand just composes the command, so neither the program nor "/nowhere" has to exist.
    // The input is GBK; program, arguments and process name are compared as UTF-8.
    const auto command = playerCommand(playerSettings(PlayerType::CustomPath, 0, c.path), g(a), "/nowhere");
    ASSERT_TRUE(command) << c.path;
    EXPECT_EQ(command->program, c.program) << c.path;
    EXPECT_EQ(command->arguments, std::vector<std::string>{c.argument}) << c.path;
    EXPECT_EQ(command->processName, c.processName) << c.path;
  }
}

// A source's headers go to VLC (the default player, or a custom one named
// vlc) and mpv in their own options, one argument each in front of the
// address or the filled template; other players get none.
TEST_F(PlayerTest, TheHeadersBecomeTheOptionsOfVlcAndMpv) {
  const std::string a = "http://x/a b";
  // Quotes, a semicolon and $(x) have to arrive literally inside one argument.
  const StreamHeaders both{"UA \"1\"; $(x)", "http://r/?a=1&b=2"};
  struct Case {
    long long type;
    std::string path;
    StreamHeaders headers;
    std::vector<std::string> arguments;
  };
  // An empty header produces no option, and the user agent comes before the referrer. VLC and mpv
  // name the options differently, and the program's file name picks the set: "/opt/vlc/vlc" is a
  // custom path but is treated as VLC, while "/opt/tv/player" gets the address alone.
  const std::vector<Case> cases = {
      {0, "", both, {"--http-user-agent=UA \"1\"; $(x)", "--http-referrer=http://r/?a=1&b=2", a}},
      {0, "", {"", "http://r/"}, {"--http-referrer=http://r/", a}},
      {0, "", {}, {a}},
      {1, "/opt/vlc/vlc", {"U", ""}, {"--http-user-agent=U", a}},
      {1, "/usr/bin/mpv {--fs $直播地址}", both,
       {"--user-agent=UA \"1\"; $(x)", "--referrer=http://r/?a=1&b=2", "--fs " + a}},
      {1, "/opt/tv/player", both, {a}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto command = playerCommand(playerSettings(static_cast<PlayerType>(c.type), 0, c.path), g(a), "/nowhere",
                                       c.headers);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->arguments, c.arguments);
  }
}

TEST_F(PlayerTest, TheFilledTemplateReachesThePlayerAsOneArgument) {
  const std::string program = installStandIn(uniqueName("tpl"));
  // This file really has "{}" in its name, so the launch succeeds only if the empty braces are
  // kept as part of the path.
  const std::string braces = installStandIn(uniqueName("pl{}ayer"));
  const std::string address = "http://x/a b;\"c\"";
  struct Case {
    std::string path, argument;
  };
  const std::vector<Case> cases = {
      {program + " {--a=$直播地址 --b=$直播地址}", "--a=" + address + " --b=" + address},
      {braces, address},
  };
  for (const Case& c : cases) {
    const PlayResult result = playSource(playerSettings(PlayerType::CustomPath, 1, c.path), address, dir_.path());
    track(result.started);
    ASSERT_EQ(result.outcome, PlayOutcome::Started) << c.path;
    EXPECT_EQ(argumentsOf(result.started), std::vector<std::string>{c.argument}) << c.path;
  }
}

TEST_F(PlayerTest, ThePlayerGetsTheAddressWithoutItsLineLabel) {
  installStandIn("vlc");
  const std::string program = installStandIn(uniqueName("tpl"));
  struct Case {
    Settings settings;
    std::string stored, argument;
  };
  const std::vector<Case> cases = {
      {playerSettings(PlayerType::DefaultVlc, 1), "http://127.0.0.1/a.ts$线路1", "http://127.0.0.1/a.ts"},
      {playerSettings(PlayerType::CustomPath, 1, program + " {/url=$直播地址}"), "http://x/1.m3u8$高清",
       "/url=http://x/1.m3u8"},
      // A "$" inside a query is part of the address.
      {playerSettings(PlayerType::DefaultVlc, 1), "http://x/p?a=$b&c=1", "http://x/p?a=$b&c=1"},
  };
  for (const Case& c : cases) {
    const PlayResult result = playSource(c.settings, g(c.stored), dir_.path());
    track(result.started);
    ASSERT_EQ(result.outcome, PlayOutcome::Started) << c.stored;
    EXPECT_EQ(argumentsOf(result.started), std::vector<std::string>{c.argument}) << c.stored;
  }
}

TEST_F(PlayerTest, FailedStartIsReportedAndTheEndedPlayerStaysEnded) {
  const std::string name = uniqueName("gone");
  installStandIn(name);
  const PlayResult before = playSource(playerSettings(PlayerType::CustomPath, 0, dir_.file(name)), "http://x/0", dir_.path());
  track(before.started);
  const pid_t old = before.started;
  // The record proves that the program has been executed. From then on removing its file does not
  // disturb the running process, whereas removing it earlier could make the first start fail.
  ASSERT_TRUE(argumentsOf(old));
  // The running one's file is removed: the start fails, the old one is ended.
  std::filesystem::remove(dir_.file(name));

  const PlayResult result =
      playSource(playerSettings(PlayerType::CustomPath, 0, dir_.file(name)), "http://x/1", dir_.path());
  EXPECT_EQ(result.outcome, PlayOutcome::StartFailed);
  // The old player is ended before the new one is tried, so the result carries both the failure
  // and the pid that was ended.
  EXPECT_EQ(result.ended, old);
  EXPECT_TRUE(endedByTerminate(old));
  // The exec error of the new process comes back to the caller, and the message below puts it into
  // words.
  EXPECT_EQ(result.error, ENOENT);
  EXPECT_EQ(playResultText(result), g("无法启动播放器: " + dir_.file(name) + " (文件或文件夹不存在)"));

  const PlayResult empty = playSource(playerSettings(PlayerType::CustomPath, 1, ""), "http://x/1", dir_.path());
  EXPECT_EQ(empty.outcome, PlayOutcome::StartFailed);
  EXPECT_EQ(playResultText(empty), g("无法启动播放器: 没有设置自定义播放器路径"));
}

TEST_F(PlayerTest, DefaultVlcFallsBackToThePathAndSaysWhenItIsNotThere) {
  // A subfolder keeps "vlc" out of dir_ itself, so the lookup beside the program finds nothing and
  // PATH decides.
  const std::string bin = dir_.file("bin");
  std::filesystem::create_directory(bin);
  const char* oldPath = std::getenv("PATH");
  // Copied because the pointer from getenv may become invalid once setenv changes the variable.
  const std::string savedPath = oldPath ? oldPath : "";

  ::setenv("PATH", bin.c_str(), 1);
  // PATH now names just the empty folder, so a VLC installed on the machine cannot be found by
  // accident.
  const PlayResult missing = playSource(playerSettings(PlayerType::DefaultVlc, 1), "http://x/1", dir_.path());
  EXPECT_EQ(missing.outcome, PlayOutcome::StartFailed);
  EXPECT_EQ(missing.program, "vlc");
  EXPECT_NE(playResultText(missing).find("vlc"), std::string::npos);

  std::filesystem::copy_file(TIVORA_STAND_IN, bin + "/vlc");
  // PATH is put back right after this call, ahead of the assertions, since a failing ASSERT
  // returns at once and would leave it changed for later tests.
  const PlayResult found = playSource(playerSettings(PlayerType::DefaultVlc, 1), "http://x/1", dir_.path());
  ::setenv("PATH", savedPath.c_str(), 1);
  track(found.started);
  ASSERT_EQ(found.outcome, PlayOutcome::Started);
  EXPECT_EQ(found.program, "vlc");
  // The stand-in records beside its own file.
  const std::string record = bin + "/" + std::to_string(found.started) + ".args";
  // argumentsOf looks in dir_ and not in bin, so this record is polled for here: 500 rounds of 10
  // ms, about five seconds.
  for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(std::filesystem::exists(record));
}

TEST_F(PlayerTest, AnAddressThatLooksLikeAnOptionIsNotHandedOn) {
  const std::string name = uniqueName("opt");
  const std::string program = installStandIn(name);
  const pid_t old = startStandIn(program);
  // A leading "-" would make a player read the address as one of its options, so such addresses
  // are refused before any start.
  for (const char* address : {"--extraintf=http", "-I dummy"}) {
    const PlayResult result = playSource(playerSettings(PlayerType::CustomPath, 0, program), address, dir_.path());
    EXPECT_EQ(result.outcome, PlayOutcome::OptionAddress) << address;
    EXPECT_FALSE(result.ended);
    EXPECT_NE(playResultText(result), "");
  }
  EXPECT_TRUE(running(old));
  EXPECT_EQ(recordsWritten(), 1);
}

TEST_F(PlayerTest, AnEndedPlayerIsReapedAndLeavesNoZombie) {
  const std::string program = installStandIn(uniqueName("reaped"));
  std::vector<pid_t> pids;
  for (int i = 0; i < 2; ++i) {
    // These pids stay out of children_: reapWhenEnded collects them, and by TearDown their numbers
    // could belong to other processes.
    const SpawnResult spawned = spawnProgram(program, {});
    ASSERT_GT(spawned.pid, 0);
    ASSERT_TRUE(argumentsOf(spawned.pid));
    reapWhenEnded(spawned.pid);
    pids.push_back(spawned.pid);
  }
  // Both players are running before the first is signalled, so two waits are pending at once.
  for (pid_t pid : pids) {
    ::kill(pid, SIGTERM);
    const std::string proc = "/proc/" + std::to_string(pid);
    // A zombie keeps its /proc entry until someone waits for it, so the entry's disappearance
    // proves the reaping and not merely the end.
    for (int i = 0; i < 500 && std::filesystem::exists(proc); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(std::filesystem::exists(proc)) << "still there, a zombie: " << pid;
  }
  // No job may be left on the shared runner once both processes have been collected.
  jobRunner().waitIdle(5s);
  EXPECT_EQ(jobRunner().running(), 0);
}

}  // namespace
}  // namespace tivora
