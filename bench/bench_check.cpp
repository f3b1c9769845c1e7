// Prints figures for the check run over streams served on 127.0.0.1:
//   - rows per minute for live TS and HLS rows checked one after the other
//     (goal >= 50/min);
//   - time from play to verdict for each kind of address;
//   - 500 probes: growth of resident memory (goal < 20 MB), of open file
//     descriptors (goal < 10), and whether the thread count comes back;
//   - 200 rows (140 live, 40 failing at once, 20 silent), checkWaitMs 5 s,
//     with 1, 4, 8 and 16 probes at once: rows per minute, the CPU load,
//     the resident memory at its peak (goal < 400 MB with 16) and after
//     the run (goal: within 20 MB of the start);
//   - "mix [N] [JOBS,...]": N sources (301 unless given) like a real list:
//     55 % playable TS (paced as live, or whole) and HLS behind 50-800 ms
//     of server latency, 30 %
//     dead at once (refused, 404, HTML, empty, garbage, HLS without
//     segments), 15 % silent or stalled; checked at each number of jobs
//     (1, 8, 16, 32 and 64 unless given; 1 job on a fifth of the mix) and
//     probed alongside with ffprobe (-rw_timeout 5 s) by a pool of as many
//     processes. Per kind the median time from start to verdict of both;
//     the wall times, the best the check could do (its own times to verdict
//     summed over the jobs) and the best in list order, the verdicts that
//     are wrong, and memory and threads at the peak; each for a first run
//     and for a re-check of the same rows with the history the first one
//     kept. Goals: wall time <= 0.9x ffprobe's at 8, 16 and 32 jobs; at 64
//     jobs <= 1.15x the best; fast-dead kinds within 1.2x ffprobe's median.
//   - "retries [N] [JOBS,...]": the later looks off and on over the mix's
//     playable sources (nothing fails; goal: under 5 % more time) and over
//     the whole mix (16 jobs unless given).
//   "--picture" anywhere checks with 检测画面 on; the mix then also prints
//   the CPU time per probe, to be set beside a run without it.
//   - "picture [N] [JOBS]": 检测画面 off and on over one mix (101 sources,
//     16 jobs unless given): CPU per probe, the CPU spent in the picture
//     signatures alone, wall time and time to verdict of the playable
//     kinds (goal: under 3 % more CPU per probe).
// Figures only; nothing here fails on a slow machine.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "check_rows_memory.h"
#include "checker/probe.h"
#include "checker/probe_engine.h"
#include "common/gbk.h"
#include "common/uptime.h"
#include "settings/settings.h"
#include "stream_fixtures.h"

extern char** environ;

using namespace tivora;
using namespace tivora::testing;
using tivora::testsupport::LocalHttpServer;
using tivora::testsupport::replyHandler;

namespace {

long statusField(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string head = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(head, 0) == 0) return std::strtol(line.c_str() + head.size(), nullptr, 10);
  }
  return -1;
}
long residentKb() { return statusField("VmRSS"); }
long threadCount() { return statusField("Threads"); }

int openDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n - 1;  // the one opendir holds
}

bool gPicture = false;  // --picture: every run with the picture check

// One look per source unless asked: the figures of the other parts stay
// comparable with runs before the later looks.
void useSettings(long long waitMs, int parallel = 1, int rechecks = 0) {
  Settings s = defaultSettings();
  s.checkPicture = gPicture ? 1 : 0;
  s.checkWaitMs = waitMs;
  s.parallelChecks = parallel;
  s.recheckCount = rechecks;
  settingsStore().publish(s);
}

// One whole run over `rows`; its length in seconds.
double runAll(MemoryCheckRows& rows, const CheckRunLimits& limits = {}) {
  JobRunner runner;
  const std::uint64_t t0 = uptimeMs();
  beginCheckRun(CheckMode::AllRows);
  const auto job = runner.start("check run", [&](const StopToken& stop) {
    runCheck(rows, CheckMode::AllRows, probePlayer().instance, 0, runner, stop, limits);
  });
  if (!job) {
    std::fprintf(stderr, "the run could not be started\n");
    std::exit(2);
  }
  runner.waitIdle(std::chrono::hours(1));
  return static_cast<double>(uptimeMs() - t0) / 1000.0;
}

void rowsPerMinute(LocalHttpServer& server) {
  constexpr int kRows = 40;
  MemoryCheckRows rows;
  for (int i = 1; i <= kRows; ++i) rows.add(i, server.url(i % 2 ? "/live.ts" : "/hls/index.m3u8"));
  useSettings(10000);
  const double seconds = runAll(rows);
  int valid = 0;
  for (int i = 1; i <= kRows; ++i) valid += rows.get(i).shown == gbkFromUtf8("有效");
  std::printf("%d live TS/HLS rows one after the other: %6.1f s, %6.1f rows/min  (goal >= 50/min; %d valid)\n",
              kRows, seconds, kRows * 60.0 / seconds, valid);
}

void playToVerdict(LocalHttpServer& server, const SilentPort& silent, const RtmpRelay& relay) {
  struct Kind {
    const char* name;
    std::string address;
    long long waitMs = 5000;
  };
  std::vector<Kind> kinds = {
      {"live TS", server.url("/live.ts")},
      {"HLS", server.url("/hls/index.m3u8")},
      {"dead HLS", server.url("/dead/index.m3u8")},
      {"HTML page", server.url("/page.html")},
      {"404", server.url("/missing.ts")},
      {"closed port", "http://127.0.0.1:" + std::to_string(closedPort()) + "/live.ts"},
      {"silent port", "http://127.0.0.1:" + std::to_string(silent.port()) + "/live.ts"},
      {"audio only", server.url("/audio.ts")},
  };
  // libvlc needs some four seconds to play RTMP.
  if (!relay.url().empty()) kinds.push_back({"RTMP", relay.url(), 15000});
  std::printf("\nfrom pick to verdict (checkWaitMs 5 s, 15 s for RTMP), each kind alone:\n");
  for (const Kind& k : kinds) {
    useSettings(k.waitMs);
    MemoryCheckRows rows;
    rows.add(1, k.address);
    runAll(rows);
    const MemoryRow r = rows.get(1);
    std::printf("  %-12s %-6s %6llu ms\n", k.name, utf8FromGbk(r.shown).c_str(),
                static_cast<unsigned long long>(r.firstVerdictAtMs - r.pickedAtMs));
  }
  if (relay.url().empty()) std::printf("  RTMP: %s\n", relay.whyNot().c_str());
}

// Plays until a frame was decoded or the stream failed, as a run's probe would.
void playUntilVerdict(const std::string& address) {
  auto probe = Probe::startProbe(probePlayer().instance, address, 0);
  const std::uint64_t start = uptimeMs();
  while (probe && uptimeMs() - start < 5000) {
    const ProbeObservation seen = probe->observe();
    if ((seen.playing && seen.decodedFrames > 0) || seen.failed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void manyProbes(LocalHttpServer& server) {
  constexpr int kProbes = 500;
  const std::string addresses[] = {server.url("/live.ts"), server.url("/hls/index.m3u8"), server.url("/missing.ts"),
                                   server.url("/page.html")};
  // One round first, so libvlc's plugins and caches are in place.
  for (const std::string& a : addresses) playUntilVerdict(a);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  malloc_trim(0);
  const long rss0 = residentKb();
  const int fds0 = openDescriptors();
  const long threads0 = threadCount();
  const std::uint64_t t0 = uptimeMs();
  for (int i = 0; i < kProbes; ++i) {
    if (i % 100 == 0 && i > 0) {
      std::printf("  after %d probes: %+.1f MB\n", i, (residentKb() - rss0) / 1024.0);
    }
    playUntilVerdict(addresses[i % 4]);
  }
  const double seconds = static_cast<double>(uptimeMs() - t0) / 1000.0;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::printf("\n%d probes (live TS, HLS, 404, HTML in turn) in %.1f s:\n", kProbes, seconds);
  const long rss1 = residentKb();
  malloc_trim(0);
  std::printf("  resident memory: %+.1f MB, %+.1f MB once the allocator gave back what is free  (goal < 20 MB; %.1f MB before)\n",
              (rss1 - rss0) / 1024.0, (residentKb() - rss0) / 1024.0, rss0 / 1024.0);
  std::printf("  open descriptors: %+d  (goal < 10)\n", openDescriptors() - fds0);
  std::printf("  threads: %ld before, %ld after\n", threads0, threadCount());
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void parallelRuns(LocalHttpServer& server, const SilentPort& silent) {
  const std::string failing[] = {server.url("/missing.ts"), server.url("/page.html"), server.url("/dead/index.m3u8"),
                                 "http://127.0.0.1:" + std::to_string(closedPort()) + "/x"};
  const std::string quiet = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
  // 7 live, 2 failing, 1 silent in every 10 rows.
  const auto fill = [&](MemoryCheckRows& rows, int count) {
    for (int i = 1; i <= count; ++i) {
      const int k = i % 10;
      std::string address = k < 7   ? server.url(k % 2 ? "/live.ts" : "/hls/index.m3u8")
                            : k < 9 ? failing[static_cast<std::size_t>(i) % 4]
                                    : quiet + std::to_string(i);
      rows.add(i, address);
    }
  };
  std::printf("\n7 live, 2 failing, 1 silent in every 10 rows, checkWaitMs 5 s; every fixture is on 127.0.0.1,\n"
              "so the per-host limit is set to the number of probes (with 4 per host, 127.0.0.1 would\n"
              "cap every run at 4):\n");
  std::printf("  %-4s %5s %8s %9s %10s %-27s %7s\n", "N", "rows", "seconds", "rows/min", "CPU cores",
              " RSS MB: before/peak/after/trimmed", "valid");
  for (int jobs : {1, 4, 8, 16}) {
    const long before = residentKb();
    // One at a time, 200 rows take minutes: a quarter of them, in the same
    // mix, stands for all.
    const int count = jobs == 1 ? 50 : 200;
    MemoryCheckRows rows;
    fill(rows, count);
    useSettings(5000, jobs);
    std::atomic<long> peak{residentKb()};
    JobRunner sampler;
    std::atomic<bool> done{false};
    sampler.start("rss sampler", [&](const StopToken& stop) {
      while (!done && !stop.stopRequested()) {
        peak.store(std::max(peak.load(), residentKb()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    const double cpu0 = cpuSeconds();
    const double seconds = runAll(rows, CheckRunLimits{jobs});
    const double cpu = cpuSeconds() - cpu0;
    done = true;
    sampler.waitIdle(std::chrono::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int valid = 0;
    for (int i = 1; i <= count; ++i) valid += rows.get(i).shown == gbkFromUtf8("有效");
    const long after = residentKb();
    // What the allocator keeps for threads that are gone is not a leak.
    malloc_trim(0);
    std::printf("  %-4d %5d %8.1f %9.1f %10.2f   %6.1f/%6.1f/%6.1f/%6.1f    %4d/%d\n", jobs, count, seconds,
                count * 60.0 / seconds, cpu / seconds, before / 1024.0, peak.load() / 1024.0, after / 1024.0,
                residentKb() / 1024.0, valid, count * 7 / 10);
    std::fflush(stdout);
  }
  std::printf("  goals: peak < 400 MB with 16; after within 20 MB of before; N = 8 at least 5x the rows/min of N = 1\n");
}


// --- the mix -------------------------------------------------------------

enum class Expect { Valid, Invalid, TimedOut };

struct MixKind {
  const char* name;
  Expect expect;
};

const MixKind kMixKinds[] = {
    {"TS", Expect::Valid},           {"HLS", Expect::Valid},      {"refused", Expect::Invalid},
    {"404", Expect::Invalid},        {"HTML", Expect::Invalid},   {"empty", Expect::Invalid},
    {"garbage", Expect::Invalid},    {"dead HLS", Expect::Invalid}, {"silent", Expect::TimedOut},
    {"stalled", Expect::TimedOut},   {"TS whole", Expect::Valid},
};
constexpr std::size_t kKindCount = std::size(kMixKinds);

constexpr int kLatenciesMs[] = {50, 100, 200, 300, 400, 500, 650, 800};

bool sleepUnlessStopping(int ms, const std::atomic<bool>& stopping) {
  for (int waited = 0; waited < ms && !stopping; waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, ms - waited)));
  }
  return !stopping;
}

// Every path of the mix on one server: each playable kind behind each
// latency (the playlist and its segments alike), and the dead ones.
void serveMix(LocalHttpServer& server) {
  const MediaFiles& m = mediaFiles();
  const auto delayed = [](int ms, LocalHttpServer::Handler inner) {
    return [ms, inner](int s, const std::atomic<bool>& stopping) {
      if (sleepUnlessStopping(ms, stopping)) inner(s, stopping);
    };
  };
  const long long pace = static_cast<long long>(static_cast<double>(m.liveTs.size()) / kLiveTsSeconds);
  for (const int ms : kLatenciesMs) {
    const std::string at = "/lat" + std::to_string(ms);
    server.on(at + "/live.ts", delayed(ms, replyHandler({200, "video/mp2t", m.liveTs, pace})));
    server.on(at + "/whole.ts", delayed(ms, replyHandler({200, "video/mp2t", m.liveTs})));
    server.on(at + "/hls/index.m3u8", delayed(ms, replyHandler({200, "application/vnd.apple.mpegurl", m.playlist})));
    for (const auto& [name, bytes] : m.segments) {
      server.on(at + "/hls/" + name, delayed(ms, replyHandler({200, "video/mp2t", bytes})));
    }
  }
  std::string garbage(64 * 1024, '\0');
  std::mt19937 random(7);
  for (char& c : garbage) c = static_cast<char>(random() & 0xFF);
  server.serve("/empty.ts", {200, "video/mp2t", ""});
  server.serve("/garbage.ts", {200, "application/octet-stream", garbage});
  // The head and the stream's first packets (tables, no picture), then nothing.
  const std::string start = m.liveTs.substr(0, 188 * 4);
  server.on("/stalled.ts", [start](int s, const std::atomic<bool>& stopping) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nConnection: close\r\n\r\n" + start;
    if (::send(s, head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
    while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
}

struct MixSource {
  std::size_t kind = 0;
  std::string address;
};

// 11 playable, 6 dead at once and 3 silent or stalled in every 20.
std::vector<MixSource> makeMix(int count, LocalHttpServer& server, const SilentPort& silent) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort()) + "/live.ts";
  std::vector<MixSource> mix;
  for (int i = 0; i < count; ++i) {
    const int k = i % 20;
    const std::string at = "/lat" + std::to_string(kLatenciesMs[static_cast<std::size_t>(i / 20 + i) % std::size(kLatenciesMs)]);
    MixSource m;
    if (k < 11) {
      // TS as a live source gives it (paced) and as a file (all at once).
      m.kind = k % 2 == 1 ? 1 : k % 4 == 0 ? 0 : 10;
      m.address = server.url(at + (m.kind == 1 ? "/hls/index.m3u8" : m.kind == 0 ? "/live.ts" : "/whole.ts"));
    } else if (k < 17) {
      m.kind = static_cast<std::size_t>(k - 11 + 2);
      const std::string dead[] = {refused, server.url("/missing.ts"), server.url("/page.html"),
                                  server.url("/empty.ts"), server.url("/garbage.ts"), server.url("/dead/index.m3u8")};
      m.address = dead[k - 11];
    } else {
      m.kind = k == 18 ? 9 : 8;
      m.address = k == 18 ? server.url("/stalled.ts")
                          : "http://127.0.0.1:" + std::to_string(silent.port()) + "/s" + std::to_string(i);
    }
    mix.push_back(m);
  }
  return mix;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

struct MixResult {
  double wallS = 0;
  std::vector<double> msToVerdict;  // per source
  std::vector<int> verdict;         // per source: 0 valid, 1 invalid, 2 timed out, -1 none
  long peakRssKb = 0;
  long peakThreads = 0;
};

// Samples memory and threads while `work` runs.
template <typename Work>
void sampled(MixResult& r, Work work) {
  std::atomic<bool> done{false};
  std::atomic<long> rss{residentKb()};
  std::atomic<long> threads{threadCount()};
  std::thread sampler([&] {
    while (!done) {
      rss.store(std::max(rss.load(), residentKb()));
      threads.store(std::max(threads.load(), threadCount()));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const std::uint64_t t0 = uptimeMs();
  work();
  r.wallS = static_cast<double>(uptimeMs() - t0) / 1000.0;
  done = true;
  sampler.join();
  r.peakRssKb = rss.load();
  r.peakThreads = threads.load();
}

void addMix(MemoryCheckRows& rows, const std::vector<MixSource>& mix) {
  for (std::size_t i = 0; i < mix.size(); ++i) rows.add(static_cast<long long>(i) + 1, mix[i].address);
}

// One run over `rows` (the mix, with whatever history they kept from runs
// before).
MixResult checkMixRows(MemoryCheckRows& rows, const std::vector<MixSource>& mix, int jobs, int rechecks = 0,
                       bool asks = true) {
  useSettings(5000, jobs, rechecks);
  MixResult r;
  // Every source is on 127.0.0.1. A player still being released counts
  // against its host, and libvlc takes up to twice a server's latency to
  // release an HLS player: with room for one being released per probe the
  // limit does not hide the jobs.
  CheckRunLimits limits{2 * jobs};
  if (!asks) limits.askAnswer = [](const CheckRow&) { return HttpAnswer{}; };
  sampled(r, [&] { runAll(rows, limits); });
  for (std::size_t i = 0; i < mix.size(); ++i) {
    const MemoryRow row = rows.get(static_cast<long long>(i) + 1);
    r.msToVerdict.push_back(static_cast<double>(row.outcome.msToVerdict()));
    const VerdictKind v = row.outcome.verdict;
    r.verdict.push_back(v == VerdictKind::Valid ? 0 : v == VerdictKind::Invalid ? 1 : v == VerdictKind::TimedOut ? 2 : -1);
  }
  return r;
}

MixResult checkMix(const std::vector<MixSource>& mix, int jobs, int rechecks = 0, bool asks = true) {
  MemoryCheckRows rows;
  addMix(rows, mix);
  return checkMixRows(rows, mix, jobs, rechecks, asks);
}

// The two bounds of a run, from its own times to verdict: every row's time
// summed over the jobs (at least the longest), and the best a run that
// starts its rows in list order could do (each row on the slot free first).
struct Bounds {
  double sumOverN = 0;
  double listOrder = 0;
};

Bounds boundsOf(const MixResult& r, int jobs) {
  double sum = 0;
  double longest = 0;
  std::vector<double> freeAt(static_cast<std::size_t>(jobs), 0.0);
  for (double ms : r.msToVerdict) {
    sum += std::max(0.0, ms);
    longest = std::max(longest, ms);
    const auto slot = std::min_element(freeAt.begin(), freeAt.end());
    *slot += std::max(0.0, ms);
  }
  return {std::max(sum / jobs, longest) / 1000.0, *std::max_element(freeAt.begin(), freeAt.end()) / 1000.0};
}

// ffprobe on one address: whether it found a stream, and how long it took.
std::pair<bool, double> ffprobeOnce(const std::string& address) {
  int out[2];
  if (pipe(out) != 0) return {false, -1};
  std::vector<std::string> words = {"ffprobe", "-v", "quiet", "-rw_timeout", "5000000", "-show_entries",
                                    "stream=codec_type", "-of", "csv=p=0", address};
  std::vector<char*> args;
  for (std::string& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::uint64_t t0 = uptimeMs();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "ffprobe", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return {false, -1};
  }
  std::string output;
  char buffer[512];
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) {
      kill(pid, SIGKILL);  // never within its own time-out: give up on it
      break;
    }
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = static_cast<double>(uptimeMs() - t0);
  const bool found = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                     (output.find("video") != std::string::npos || output.find("audio") != std::string::npos);
  return {found, ms};
}

MixResult ffprobeMix(const std::vector<MixSource>& mix, int jobs) {
  MixResult r;
  r.msToVerdict.assign(mix.size(), -1);
  r.verdict.assign(mix.size(), -1);
  sampled(r, [&] {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (int j = 0; j < jobs; ++j) {
      pool.emplace_back([&] {
        for (std::size_t i = next++; i < mix.size(); i = next++) {
          const auto [found, ms] = ffprobeOnce(mix[i].address);
          r.msToVerdict[i] = ms;
          r.verdict[i] = found ? 0 : 1;
        }
      });
    }
    for (std::thread& t : pool) t.join();
  });
  return r;
}

void mixRuns(int count, const std::vector<int>& jobsList) {
  LocalHttpServer server;
  serveFixtures(server);
  serveMix(server);
  SilentPort silent;
  // One round first, so libvlc's plugins and the page cache are warm.
  {
    const std::vector<MixSource> warm = makeMix(20, server, silent);
    std::vector<MixSource> quick;
    for (const MixSource& m : warm) {
      if (kMixKinds[m.kind].expect != Expect::TimedOut) quick.push_back(m);
    }
    checkMix(quick, 8);
    ffprobeMix(quick, 8);
  }
  std::printf("\nthe mix: 55%% TS/HLS behind 50-800 ms latency, 30%% dead at once, 15%% silent or stalled;\n"
              "checkWaitMs 5 s against ffprobe -rw_timeout 5 s, as many ffprobe processes as probes;\n"
              "probes per host twice the jobs (all on 127.0.0.1; players being released count)\n");
  for (const int jobs : jobsList) {
    // One at a time the whole mix takes many minutes: a fifth stands for it.
    const int n = jobs == 1 ? std::max(20, count / 5) : count;
    const std::vector<MixSource> mix = makeMix(n, server, silent);
    malloc_trim(0);
    const long rss0 = residentKb();
    const long threads0 = threadCount();
    const double cpu0 = cpuSeconds();
    // The first run knows no history; the re-check runs over the same rows
    // with the checks the first one kept, as a list checked every day.
    MemoryCheckRows rows;
    addMix(rows, mix);
    const MixResult ours = checkMixRows(rows, mix, jobs);
    const double cpuPerProbeMs = (cpuSeconds() - cpu0) * 1000.0 / static_cast<double>(mix.size());
    const MixResult again = checkMixRows(rows, mix, jobs);
    const MixResult theirs = ffprobeMix(mix, jobs);
    const Bounds first = boundsOf(ours, jobs);
    const Bounds second = boundsOf(again, jobs);
    std::printf("\n%d jobs, %d sources (first run, then a re-check with the first run's history):\n", jobs, n);
    std::printf("  %-9s %5s %9s %9s %10s %6s %9s %9s %8s\n", "kind", "rows", "first ms", "again ms", "ffprobe ms",
                "ratio", "first bad", "again bad", "ffp bad");
    for (std::size_t k = 0; k < kKindCount; ++k) {
      std::vector<double> a;
      std::vector<double> a2;
      std::vector<double> b;
      int wrongOurs = 0;
      int wrongAgain = 0;
      int wrongTheirs = 0;
      for (std::size_t i = 0; i < mix.size(); ++i) {
        if (mix[i].kind != k) continue;
        a.push_back(ours.msToVerdict[i]);
        a2.push_back(again.msToVerdict[i]);
        b.push_back(theirs.msToVerdict[i]);
        const Expect e = kMixKinds[k].expect;
        wrongOurs += ours.verdict[i] != static_cast<int>(e);
        wrongAgain += again.verdict[i] != static_cast<int>(e);
        // ffprobe cannot tell a silent source from a dead one.
        wrongTheirs += theirs.verdict[i] != (e == Expect::Valid ? 0 : 1);
      }
      if (a.empty()) continue;
      const double ma = median(a);
      const double mb = median(b);
      std::printf("  %-9s %5zu %9.0f %9.0f %10.0f %6.2f %9d %9d %8d\n", kMixKinds[k].name, a.size(), ma, median(a2), mb,
                  mb > 0 ? ma / mb : 0.0, wrongOurs, wrongAgain, wrongTheirs);
    }
    std::printf("  wall: first run %.1f s, re-check %.1f s, ffprobe %.1f s (ratio %.2f and %.2f, goal <= 0.9 at 8-32)\n",
                ours.wallS, again.wallS, theirs.wallS, ours.wallS / theirs.wallS, again.wallS / theirs.wallS);
    std::printf("  sum-over-N bound: first run %.1f s (ratio %.2f), re-check %.1f s (ratio %.2f; goal <= 1.15 at 64)\n",
                first.sumOverN, ours.wallS / first.sumOverN, second.sumOverN, again.wallS / second.sumOverN);
    std::printf("  list-order bound: first run %.1f s (ratio %.2f), re-check %.1f s (ratio %.2f): in list order a\n"
                "  source that times out near the end of the list holds the run for its whole wait\n",
                first.listOrder, ours.wallS / first.listOrder, second.listOrder, again.wallS / second.listOrder);
    std::printf("  CPU per probe: %.1f ms (first run; picture check %s)\n", cpuPerProbeMs, gPicture ? "on" : "off");
    std::printf("  peak: first run %+.1f MB (%.2f MB per probe), %ld threads more; re-check %+.1f MB, %ld threads "
                "more; ffprobe pool %ld threads\n",
                (ours.peakRssKb - rss0) / 1024.0, (ours.peakRssKb - rss0) / 1024.0 / jobs, ours.peakThreads - threads0,
                (again.peakRssKb - rss0) / 1024.0, again.peakThreads - threads0, theirs.peakThreads - threads0);
    std::fflush(stdout);
  }
}

// The later looks on and off: the mix's playable sources alone (nothing
// fails, so what is measured is what the looks and the small requests after
// failures cost a run that needs none), then the whole mix, where the dead
// and silent sources get their second look.
void retryRuns(int count, const std::vector<int>& jobsList) {
  LocalHttpServer server;
  serveFixtures(server);
  serveMix(server);
  SilentPort silent;
  checkMix(makeMix(20, server, silent), 8);  // warm
  const auto verdicts = [](const MixResult& r) {
    int counts[3] = {0, 0, 0};
    for (const int v : r.verdict) {
      if (v >= 0) ++counts[v];
    }
    char text[64];
    std::snprintf(text, sizeof text, "%d valid, %d invalid, %d timed out", counts[0], counts[1], counts[2]);
    return std::string(text);
  };
  std::printf("\nlater looks (复检次数) off and on, checkWaitMs 5 s\n");
  for (const int jobs : jobsList) {
    const std::vector<MixSource> mix = makeMix(count, server, silent);
    std::vector<MixSource> playable;
    for (const MixSource& m : mix) {
      if (kMixKinds[m.kind].expect == Expect::Valid) playable.push_back(m);
    }
    // Each twice, alternating, the faster of each kept: the machine's noise
    // is of the order of the figure.
    double off = 1e9;
    double on = 1e9;
    MixResult lastOn;
    for (int round = 0; round < 2; ++round) {
      off = std::min(off, checkMix(playable, jobs, 0).wallS);
      lastOn = checkMix(playable, jobs, 1);
      on = std::min(on, lastOn.wallS);
    }
    std::printf("\n%d jobs, %zu playable sources (nothing fails): off %.2f s, on %.2f s (%+.1f %%, goal < 5 %%); on: %s\n",
                jobs, playable.size(), off, on, (on / off - 1) * 100, verdicts(lastOn).c_str());
    const MixResult quiet = checkMix(mix, jobs, 0, false);
    const MixResult wholeOff = checkMix(mix, jobs, 0);
    std::printf("%d jobs, the whole mix of %zu, one look: without the small requests after failures %.1f s, "
                "with them %.1f s (%+.1f %%)\n",
                jobs, mix.size(), quiet.wallS, wholeOff.wallS, (wholeOff.wallS / quiet.wallS - 1) * 100);
    const MixResult wholeOn = checkMix(mix, jobs, 1);
    std::printf("%d jobs, the whole mix of %zu (dead and silent ones fail twice): off %.1f s, on %.1f s (%+.0f %%)\n"
                "  off: %s\n  on:  %s\n",
                jobs, mix.size(), wholeOff.wallS, wholeOn.wallS, (wholeOn.wallS / wholeOff.wallS - 1) * 100,
                verdicts(wholeOff).c_str(), verdicts(wholeOn).c_str());
    std::fflush(stdout);
  }
}

// 检测画面's cost: one mix checked with it off and on, twice each in turn,
// the lower CPU time of each kept (other work on the machine only adds).
// The CPU time is the whole process's (libvlc, the run, and the fixture
// server in this process, the same in both); the signature's own is the
// thread CPU time inside the luma signature alone, which runs on every
// picture a probe is given whether the check is on or off.
void pictureCost(int count, int jobs) {
  LocalHttpServer server;
  serveFixtures(server);
  serveMix(server);
  SilentPort silent;
  const std::vector<MixSource> mix = makeMix(count, server, silent);
  checkMix(makeMix(20, server, silent), 8);  // warm
  struct Run {
    double cpuMs = 1e18;  // per probe
    double wallS = 0;
    double signatureMs = 0;  // per probe
    long long pictures = 0;
    MixResult result;
  };
  Run runs[2];
  timePictureSignatures(true);
  for (int round = 0; round < 2; ++round) {
    for (const bool picture : {false, true}) {
      gPicture = picture;
      malloc_trim(0);
      const SignatureTime sig0 = pictureSignatureTime();
      const double cpu0 = cpuSeconds();
      MixResult r = checkMix(mix, jobs);
      const double cpuMs = (cpuSeconds() - cpu0) * 1000.0 / static_cast<double>(mix.size());
      const SignatureTime sig1 = pictureSignatureTime();
      Run& run = runs[picture ? 1 : 0];
      if (cpuMs < run.cpuMs) {
        run.cpuMs = cpuMs;
        run.wallS = r.wallS;
        run.signatureMs = static_cast<double>(sig1.cpuNs - sig0.cpuNs) / 1e6 / static_cast<double>(mix.size());
        run.pictures = sig1.pictures - sig0.pictures;
        run.result = std::move(r);
      }
    }
  }
  timePictureSignatures(false);
  gPicture = false;
  std::printf("\n检测画面 off and on over one mix of %zu sources at %d jobs (checkWaitMs 5 s; of two runs each,\n"
              "the one with less CPU time):\n", mix.size(), jobs);
  std::printf("  %-22s %10s %10s\n", "", "off", "on");
  std::printf("  %-22s %10.1f %10.1f\n", "wall s", runs[0].wallS, runs[1].wallS);
  std::printf("  %-22s %10.2f %10.2f\n", "CPU ms per probe", runs[0].cpuMs, runs[1].cpuMs);
  std::printf("  %-22s %10.4f %10.4f\n", "signature CPU ms/probe", runs[0].signatureMs, runs[1].signatureMs);
  std::printf("  %-22s %10.1f %10.1f\n", "pictures per probe", static_cast<double>(runs[0].pictures) / mix.size(),
              static_cast<double>(runs[1].pictures) / mix.size());
  for (std::size_t k = 0; k < kKindCount; ++k) {
    if (kMixKinds[k].expect != Expect::Valid) continue;
    std::vector<double> a[2];
    for (std::size_t i = 0; i < mix.size(); ++i) {
      if (mix[i].kind != k) continue;
      for (int on = 0; on < 2; ++on) a[on].push_back(runs[on].result.msToVerdict[i]);
    }
    const std::string label = std::string(kMixKinds[k].name) + " median ms";
    std::printf("  %-22s %10.0f %10.0f\n", label.c_str(), median(a[0]), median(a[1]));
  }
  int wrong[2] = {0, 0};
  for (int on = 0; on < 2; ++on) {
    for (std::size_t i = 0; i < mix.size(); ++i) {
      wrong[on] += runs[on].result.verdict[i] != static_cast<int>(kMixKinds[mix[i].kind].expect);
    }
  }
  std::printf("  %-22s %10d %10d\n", "wrong verdicts", wrong[0], wrong[1]);
  const double added = runs[1].cpuMs - runs[0].cpuMs;
  std::printf("  added by 检测画面: %.2f ms CPU per probe (%+.1f %%, goal < 3 %%), of which the signatures\n"
              "  themselves %.4f ms (%+.2f %%); the rest is the longer watch of playable sources\n",
              added, added / runs[0].cpuMs * 100, runs[1].signatureMs - runs[0].signatureMs,
              (runs[1].signatureMs - runs[0].signatureMs) / runs[0].cpuMs * 100);
  std::fflush(stdout);
}

std::vector<int> jobsFrom(const std::string& text) {
  std::vector<int> jobs;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    const int n = std::atoi(part.c_str());
    if (n >= 1 && n <= kMaxParallelChecks) jobs.push_back(n);
  }
  return jobs;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> words;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--picture") {
      gPicture = true;
    } else {
      words.push_back(argv[i]);
    }
  }
  argc = static_cast<int>(words.size());
  argv = words.data();
  const std::string only = argc > 1 ? argv[1] : "";
  if (mediaFiles().liveTs.empty()) {
    std::fprintf(stderr, "ffmpeg could not make the media\n");
    return 2;
  }
  if (!openHeadlessProbeEngine()) {
    std::fprintf(stderr, "libvlc could not be started\n");
    return 2;
  }
  {
    LocalHttpServer server;
    serveFixtures(server);
    SilentPort silent;
    if (only.empty() || only == "rate") rowsPerMinute(server);
    if (only.empty() || only == "kinds") {
      RtmpRelay relay;
      playToVerdict(server, silent, relay);
    }
    if (only.empty() || only == "probes") manyProbes(server);
    if (only.empty() || only == "parallel") parallelRuns(server, silent);
  }
  if (only.empty() || only == "mix") {
    const int count = argc > 2 ? std::max(20, std::atoi(argv[2])) : 301;
    std::vector<int> jobs = argc > 3 ? jobsFrom(argv[3]) : std::vector<int>{1, 8, 16, 32, 64};
    if (jobs.empty()) jobs = {8};
    mixRuns(count, jobs);
  }
  if (only == "picture") {
    const int count = argc > 2 ? std::max(20, std::atoi(argv[2])) : 101;
    const std::vector<int> jobs = argc > 3 ? jobsFrom(argv[3]) : std::vector<int>{16};
    pictureCost(count, jobs.empty() ? 16 : jobs.front());
  }
  if (only == "retries") {
    const int count = argc > 2 ? std::max(20, std::atoi(argv[2])) : 301;
    std::vector<int> jobs = argc > 3 ? jobsFrom(argv[3]) : std::vector<int>{16};
    if (jobs.empty()) jobs = {16};
    retryRuns(count, jobs);
  }
  closeProbeEngine();
  return 0;
}
