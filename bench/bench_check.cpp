// Prints figures for the check run over streams served on 127.0.0.1:
//   - rows per minute for live TS and HLS rows checked one after the other
//     (goal >= 50/min);
//   - time from play to verdict for each kind of address;
//   - 500 probes: growth of resident memory (goal < 20 MB), of open file
//     descriptors (goal < 10), and whether the thread count comes back;
//   - 200 rows (140 live, 40 failing at once, 20 silent), checkWaitMs 5 s,
//     with 1, 4, 8 and 16 probes at once: rows per minute, the CPU load,
//     the resident memory at its peak (goal < 400 MB with 16) and after
//     the run (goal: within 20 MB of the start).
// Figures only; nothing here fails on a slow machine.
#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "check_rows_memory.h"
#include "checker/probe.h"
#include "checker/probe_engine.h"
#include "common/gbk.h"
#include "common/uptime.h"
#include "settings/settings.h"
#include "stream_fixtures.h"

using namespace tivora;
using namespace tivora::testing;
using tivora::testsupport::LocalHttpServer;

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

void useSettings(long long waitMs, int parallel = 1) {
  Settings s = defaultSettings();
  s.checkWaitMs = waitMs;
  s.parallelChecks = parallel;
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

}  // namespace

int main(int argc, char** argv) {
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
  closeProbeEngine();
  return 0;
}
