// The programme guide at size: a generated XMLTV guide of about 150 MB
// (1,000 channels, written a piece at a time) beside a store of 1,000
// valid sources named after its channels. Each step runs in a process of
// its own, so its peak resident size is its own:
//   1. reading the guide and matching 1,000 names in it;
//   2. cutting the part for the 1,000 channels (guideForChannels, to a sink
//      that only counts);
//   3. GET /epg.xml and /epg.xml.gz from `tivora-cli serve` on the store
//      (first answer built with the guide's channels read, second one
//      kept, third built again after the store changed), the server's peak;
//   4. the guide fetched from a local server: written to a file as it comes
//      (fetchUrlToFile), and whole into memory (fetchUrl) for comparison.
// Usage: bench_guide [MEGABYTES]; TIVORA_BENCH_CLI names another tivora-cli
// to serve with (an older build, for figures from before a change).
#include <fcntl.h>
#include <microhttpd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/channels/channel_name.h"
#include "common/channels/guide_reader.h"
#include "common/file_places.h"
#include "common/gbk.h"
#include "import/url_fetch.h"
#include "store/db_connection.h"
#include "store/source_repository.h"
#include "store/source_store.h"

extern char** environ;

using namespace tivora;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kChannels = 1000;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

long long nowUtc() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Every programme falls in the served window (from 12 hours back to five
// days ahead), so the part served is about the whole guide.
long long writeGuide(const std::string& path, long long megabytes) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return -1;
  std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n", out);
  for (int c = 0; c < kChannels; ++c) {
    std::fprintf(out, "  <channel id=\"ch%d.cn\"><display-name lang=\"zh\">频道 %d 台</display-name></channel>\n", c, c);
  }
  const long long first = nowUtc() / 3600 * 3600 - 12 * 3600;
  long long written = 0;
  long long programmes = 0;
  std::string piece;
  while (written < megabytes * 1000 * 1000) {
    piece.clear();
    const long long start = first + (programmes / kChannels % 120) * 3600;
    const std::string from = xmltvTimeOf(start);
    const std::string to = xmltvTimeOf(start + 1800);
    for (int k = 0; k < kChannels; ++k, ++programmes) {
      piece += "  <programme start=\"" + from + "\" stop=\"" + to + "\" channel=\"ch" + std::to_string(k) +
               ".cn\">\n    <title lang=\"zh\">第" + std::to_string(programmes) +
               "集 新闻联播</title>\n    <desc lang=\"zh\">今天的新闻，天气与体育。</desc>\n  </programme>\n";
    }
    written += static_cast<long long>(std::fwrite(piece.data(), 1, piece.size(), out));
  }
  std::fputs("</tv>\n", out);
  return std::fclose(out) == 0 ? written : -1;
}

bool writeStore(const std::string& path) {
  DbConnection c;
  if (!writeStoreTemplate(path) || !c.OpenAccessFile(path)) return false;
  std::vector<NewSource> rows;
  const std::string valid = gbkFromUtf8("有效 120MS");
  for (int i = 0; i < kChannels; ++i) {
    rows.push_back({gbkFromUtf8("频道" + std::to_string(i) + "台 HD"), "http://10.0.0.1/live/" + std::to_string(i) + ".m3u8",
                    "2026-12-15 10:00:00", valid});
  }
  std::vector<long long> ids;
  const bool ok = static_cast<bool>(SourceRepository(c).appendBatch(rows, &ids));
  return c.Close() && ok;
}

// Runs `step` in a child process; its peak resident size in MB (negative
// when it failed). The step prints its own figures.
double inChild(const std::function<bool()>& step) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const bool ok = step();
    std::fflush(stdout);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  rusage use{};
  if (pid < 0 || ::wait4(pid, &status, 0, &use) != pid) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(use.ru_maxrss) / 1024;
}

// `tivora-cli serve STORE` on a free port; its address ("http://.../live.m3u")
// or empty.
std::string startServe(const std::string& cli, const std::string& store, pid_t* pid) {
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = cli, serve = "serve", file = store, listen = "--listen", where = "127.0.0.1:0";
  char* argv[] = {program.data(), serve.data(), file.data(), listen.data(), where.data(), nullptr};
  const int spawned = posix_spawn(pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string line;
  char c = 0;
  while (spawned == 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  const std::string prefix = "serving ";
  if (line.rfind(prefix, 0) != 0) {
    if (spawned == 0) {
      ::kill(*pid, SIGTERM);
      ::waitpid(*pid, nullptr, 0);
    }
    return {};
  }
  return line.substr(prefix.size());
}

// The served guide: `paths` asked one after the other from a fresh server,
// each fetched to a file; a path after "touch" is asked after the store's
// time was set to now (its answer built again, the guide's channels read
// already). The server's peak resident size in MB.
double serveGuide(const std::string& cli, const std::string& store, const std::string& dir,
                  const std::vector<std::string>& paths) {
  pid_t pid = 0;
  const std::string playlist = startServe(cli, store, &pid);
  if (playlist.empty()) {
    std::printf("  tivora-cli serve did not start (%s)\n", cli.c_str());
    return -1;
  }
  const std::string base = playlist.substr(0, playlist.rfind('/'));
  FetchOptions options;
  options.maxBytes = 4ull << 30;
  bool ok = true;
  for (const std::string& path : paths) {
    if (path == "touch") {
      ::utimensat(AT_FDCWD, store.c_str(), nullptr, 0);
      continue;
    }
    const Clock::time_point t = Clock::now();
    const FetchResult r = fetchUrlToFile(base + path, dir + "/answer", options, {}, StopToken());
    const double seconds = since(t);
    if (!r.ok()) {
      std::printf("  GET %s failed: %s\n", path.c_str(), utf8FromGbk(r.message).c_str());
      ok = false;
      break;
    }
    std::printf("  GET %-12s %7.1f MB in %.2f s\n", path.c_str(), static_cast<double>(r.size) / 1e6, seconds);
  }
  std::remove((dir + "/answer").c_str());
  ::kill(pid, SIGTERM);
  int status = 0;
  rusage use{};
  ::wait4(pid, &status, 0, &use);
  return ok ? static_cast<double>(use.ru_maxrss) / 1024 : -1;
}

MHD_Result serveFile(void* cls, MHD_Connection* connection, const char*, const char*, const char*, const char*,
                     std::size_t*, void**) {
  const auto* path = static_cast<const std::string*>(cls);
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return MHD_NO;
  MHD_Response* response = MHD_create_response_from_fd(static_cast<std::size_t>(st.st_size), fd);
  if (response == nullptr) return MHD_NO;
  const MHD_Result r = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const long long megabytes = argc > 1 ? std::atoll(argv[1]) : 150;
  const char* otherCli = std::getenv("TIVORA_BENCH_CLI");
  const std::string cli = otherCli != nullptr && *otherCli != '\0' ? otherCli : TIVORA_CLI;
  std::string pattern = (std::filesystem::temp_directory_path() / "tivora-bench-guide-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string dir = pattern;
  const std::string store = dir + "/store.mdb";
  const std::string path = guidePathFor(store);
  const long long written = writeGuide(path, megabytes);
  if (written < 0 || !writeStore(store)) {
    std::printf("could not write the guide or the store in %s\n", dir.c_str());
    std::filesystem::remove_all(dir);
    return 1;
  }
  std::printf("guide of %.0f MB, %d channels; store of %d valid sources named after them\n",
              static_cast<double>(written) / 1e6, kChannels, kChannels);
  bool ok = true;

  const double readPeak = inChild([&] {
    const Clock::time_point t0 = Clock::now();
    GuideSummary guide;
    std::string error;
    if (!readGuideSummary(path, &guide, &error)) {
      std::printf("guide not read: %s\n", utf8FromGbk(error).c_str());
      return false;
    }
    const double readSeconds = since(t0);
    const Clock::time_point t1 = Clock::now();
    const GuideIndex index(guide);
    int matched = 0;
    for (int c = 0; c < kChannels; ++c) {
      const std::string name = gbkFromUtf8("频道" + std::to_string(c) + "台 HD");
      if (index.match(channelOf(name, {}, nullptr).name, {}).kind == GuideMatchKind::Matched) ++matched;
    }
    std::printf("1. read: %zu channels, %lld programmes in %.2f s; %d of %d names matched in %.3f s\n",
                guide.channels.size(), guide.programmes, readSeconds, matched, kChannels, since(t1));
    return matched == kChannels;
  });
  std::printf("   peak resident size: %.1f MB (goal < 100 MB)\n", readPeak);
  ok = ok && readPeak > 0;

  const double cutPeak = inChild([&] {
    struct Counting final : GuideSink {
      long long bytes = 0;
      bool write(std::string_view b) override {
        bytes += static_cast<long long>(b.size());
        return true;
      }
      bool restart() override {
        bytes = 0;
        return true;
      }
    } sink;
    std::vector<std::string> ids;
    for (int c = 0; c < kChannels; ++c) ids.push_back("ch" + std::to_string(c) + ".cn");
    const long long now = nowUtc();
    std::string error;
    const Clock::time_point t = Clock::now();
    if (!guideForChannels(path, ids, now - 86400, now + 7 * 86400, sink, &error)) {
      std::printf("part not cut: %s\n", utf8FromGbk(error).c_str());
      return false;
    }
    std::printf("2. part for %d channels: %.1f MB in %.2f s\n", kChannels, static_cast<double>(sink.bytes) / 1e6,
                since(t));
    return true;
  });
  std::printf("   peak resident size: %.1f MB\n", cutPeak);
  ok = ok && cutPeak > 0;

  // The window the grid's now-on tooltips keep: an hour back, a day ahead.
  const double windowPeak = inChild([&] {
    const long long now = nowUtc();
    GuideWindow window;
    std::string error;
    const Clock::time_point t = Clock::now();
    if (!readGuideWindow(path, now - 3600, now + 24 * 3600, &window, &error)) {
      std::printf("window not read: %s\n", utf8FromGbk(error).c_str());
      return false;
    }
    std::size_t kept = 0;
    for (const auto& entry : window.programmes) kept += entry.second.size();
    std::printf("2b. now-on window (an hour back, a day ahead): %zu channels, %zu programmes in %.2f s\n",
                window.programmes.size(), kept, since(t));
    return true;
  });
  std::printf("   peak resident size: %.1f MB\n", windowPeak);
  ok = ok && windowPeak > 0;

  // A store or guide changed in the last two seconds is too fresh for an
  // answer to be kept (store_state.h): let them settle, so the second
  // request of each pair shows a kept answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  std::printf("3. served guide for %d channels (%s):\n", kChannels, cli.c_str());
  const double plainPeak = serveGuide(cli, store, dir, {"/epg.xml", "/epg.xml", "touch", "/epg.xml"});
  std::printf("   peak resident size of the server: %.1f MB\n", plainPeak);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the store touched above settles
  const double packedPeak = serveGuide(cli, store, dir, {"/epg.xml.gz", "/epg.xml.gz", "touch", "/epg.xml.gz"});
  std::printf("   peak resident size of the server: %.1f MB\n", packedPeak);
  ok = ok && plainPeak > 0 && packedPeak > 0;

  // The guide file served as it is, from this process.
  std::string served = path;
  MHD_Daemon* daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO, 0, nullptr, nullptr,
                                        &serveFile, &served, MHD_OPTION_END);
  const MHD_DaemonInfo* info = daemon != nullptr ? MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT) : nullptr;
  if (info == nullptr) {
    std::printf("4. no local server for the download\n");
    ok = false;
  } else {
    const std::string url = "http://127.0.0.1:" + std::to_string(info->port) + "/guide.xml";
    FetchOptions options;
    options.maxBytes = 4ull << 30;
    const double filePeak = inChild([&] {
      const Clock::time_point t = Clock::now();
      const FetchResult r = fetchUrlToFile(url, dir + "/fetched.xml", options, {}, StopToken());
      if (!r.ok()) {
        std::printf("4. download failed: %s\n", utf8FromGbk(r.message).c_str());
        return false;
      }
      std::printf("4. download to a file (fetchUrlToFile): %.1f MB in %.2f s\n", static_cast<double>(r.size) / 1e6,
                  since(t));
      return true;
    });
    std::printf("   peak resident size: %.1f MB\n", filePeak);
    std::remove((dir + "/fetched.xml").c_str());
    const double memoryPeak = inChild([&] {
      const Clock::time_point t = Clock::now();
      const FetchResult r = fetchUrl(url, options, {}, StopToken());
      if (!r.ok()) return false;
      std::printf("   download into memory (fetchUrl): %.1f MB in %.2f s\n", static_cast<double>(r.bytes.size()) / 1e6,
                  since(t));
      return true;
    });
    std::printf("   peak resident size: %.1f MB\n", memoryPeak);
    ok = ok && filePeak > 0 && memoryPeak > 0;
    MHD_stop_daemon(daemon);
  }
  std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
