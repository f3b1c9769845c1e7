/*
 * Supplies the streams and peers that the checker's tests connect to. mediaFiles() has ffmpeg make
 * short clips once and keeps their bytes in memory; serveFixtures() puts them on a local HTTP
 * server beside refusals, noise and a stalled reply, and RtmpRelay pushes the live clip through
 * nginx for an RTMP address. SilentPort and CountingPort hold connections on threads of their own,
 * which their destructors stop and join. Media that cannot be made come back empty and a relay
 * that cannot start has no address, so callers must look before they use them.
 */
#include "stream_fixtures.h"

#include <chrono>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/loopback_socket.h"

// POSIX leaves this declaration to the program; spawn() passes it on so that the children inherit
// the environment.
extern char** environ;

namespace tivora::testing {

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// True for exit status 0 alone. The command goes through the shell unquoted, so paths in it must
// hold no spaces or special characters.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

// The thread starts inside the initializer and uses stopping_, listener_ and held_ at once, so
// those must be constructed before acceptor_. Its short accept wait lets it notice stopping_.
SilentPort::SilentPort()
    : acceptor_([this] {
        while (!stopping_ && listener_.fd() >= 0) {
          const int s = listener_.acceptWithin(100);
          if (s >= 0) held_.push_back(s);
        }
      }) {}

SilentPort::~SilentPort() {
  // The thread adds to held_ without a lock, so it must be joined before the sockets are closed
  // here.
  stopping_ = true;
  acceptor_.join();
  for (int s : held_) ::close(s);
}

CountingPort::CountingPort() : thread_([this] { loop(); }) {}

CountingPort::~CountingPort() {
  stopping_ = true;
  thread_.join();
}

// One thread accepts, watches and closes, so `open` needs no lock. The highest number of
// connections open together ends up in most_, the total in accepted_.
void CountingPort::loop() {
  std::vector<int> open;
  // Drops the connections their clients have closed; `waitMs` 0 only looks.
  const auto reap = [&open](int waitMs) {
    std::vector<pollfd> fds;
    for (int s : open) fds.push_back({s, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), waitMs) <= 0) return;
    std::vector<int> still;
    for (const pollfd& p : fds) {
      char buffer[4096];
      // A result of 0 means the client closed. Data that arrives is read and dropped, and the
      // connection stays; MSG_DONTWAIT keeps one socket from blocking the loop.
      if (p.revents != 0 && ::recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
        ::close(p.fd);
      } else {
        still.push_back(p.fd);
      }
    }
    open.swap(still);
  };
  while (!stopping_ && listener_.fd() >= 0) {
    reap(0);
    const int s = listener_.acceptWithin(100);
    if (s >= 0) {
      // A client that closed one connection before it opened this one must
      // not be counted twice.
      reap(0);
      open.push_back(s);
      ++accepted_;
      // Load and then store is enough as long as this thread is the sole writer.
      if (static_cast<int>(open.size()) > most_.load()) most_.store(static_cast<int>(open.size()));
    }
  }
  for (int s : open) ::close(s);
}

namespace {

// Finds the program on the PATH and returns its process ID, or -1 when it could not be started.
// The caller must hand the ID to end(), which also reaps it.
int spawn(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The actions run in order: descriptor 1 already points at the log here, so errors land in the
  // same file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Allows 100 waits of 20 ms, about 2 seconds, before SIGKILL. IDs of 0 or less are turned away,
// since kill() would take them as a whole group of processes.
void end(int pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

bool accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(s);
  return ok;
}

}  // namespace

// url_ is set as the last step, so it stays empty on every early return.
RtmpRelay::RtmpRelay() {
  const std::string module = "/usr/lib/nginx/modules/ngx_rtmp_module.so";
  if (!std::filesystem::exists(module)) {
    whyNot_ = "libnginx-mod-rtmp is not installed (scripts/setup installs it)";
    return;
  }
  if (mediaFiles().liveTs.empty()) {
    whyNot_ = "ffmpeg could not make the media";
    return;
  }
  char pattern[] = "/tmp/tivora-rtmp-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  dir_ = pattern;
  const std::string d = dir_.string();
  {
    std::ofstream(dir_ / "live.ts", std::ios::binary) << mediaFiles().liveTs;
  }
  const int port = closedPort();
  // The temporary stream closes at the end of the statement, so nginx finds a complete file. With
  // daemon and master process off, nginx stays the one process whose ID spawn() returned, and
  // end() reaches it.
  std::ofstream(dir_ / "nginx.conf")
      << "load_module " << module << ";\ndaemon off;\nmaster_process off;\nworker_processes 1;\n"
      << "error_log " << d << "/error.log;\npid " << d << "/nginx.pid;\n"
      << "events { worker_connections 64; }\n"
      << "rtmp { server { listen 127.0.0.1:" << port << "; application live { live on; } } }\n";
  nginx_ = spawn({"nginx", "-p", d, "-c", d + "/nginx.conf"}, d + "/nginx.out");
  // Up to 100 tries 30 ms apart, about 3 seconds, because ffmpeg would fail if it connected before
  // nginx listens.
  for (int i = 0; i < 100 && nginx_ > 0 && !accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  if (nginx_ <= 0 || !accepts(port)) {
    whyNot_ = "nginx did not start";
    return;
  }
  const std::string target = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/test";
  // -re sends at playing speed and -stream_loop -1 repeats the clip without end, like a live
  // channel. FLV carries AAC without the ADTS headers of a transport stream, hence the bitstream
  // filter.
  ffmpeg_ = spawn({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-stream_loop", "-1", "-i", d + "/live.ts",
                   "-c", "copy", "-bsf:a", "aac_adtstoasc", "-f", "flv", target},
                  d + "/ffmpeg.out");
  if (ffmpeg_ <= 0) {
    whyNot_ = "ffmpeg did not start";
    return;
  }
  url_ = target;
}

RtmpRelay::~RtmpRelay() {
  // The publisher ends before its server, and both before the folder that holds their logs is
  // removed.
  end(ffmpeg_);
  end(nginx_);
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

// The temporary listener closes on return, so the number is one that was just free and now has
// nobody listening.
int closedPort() { return testsupport::LoopbackListener().port(); }

const MediaFiles& mediaFiles() {
  // A static local: the encoding runs once per process, and threads that arrive meanwhile wait for
  // it.
  static const MediaFiles files = [] {
    MediaFiles f;
    char pattern[] = "/tmp/tivora-media-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return f;
    f.dir = pattern;
    const std::string d = f.dir.string();
    const std::string ff = "ffmpeg -hide_banner -loglevel error -y ";
    const std::string video = "-f lavfi -i testsrc=size=640x360:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 ";
    // At 25 frames a second -g 25 puts a key frame at least every second, so the HLS muxer can cut
    // its 2-second segments.
    const std::string codecs = "-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -b:a 64k ";
    std::filesystem::create_directories(f.dir / "hls");
    if (!run(ff + video + "-t 6 " + codecs + "-f mpegts " + d + "/live.ts") ||
        !run(ff + "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 6 -c:a aac -b:a 64k -f mpegts " + d +
             "/audio.ts") ||
        !run(ff + video + "-t 6 " + codecs + "-f hls -hls_time 2 -hls_list_size 0 -hls_segment_filename " + d +
             "/hls/seg%d.ts " + d + "/hls/index.m3u8") ||
        !run(ff + "-f lavfi -i color=black:size=320x180:rate=25 -t 4 -c:v libx264 -preset ultrafast -g 25 "
                  "-pix_fmt yuv420p -f mpegts " + d + "/black.ts") ||
        !run(ff + "-f lavfi -i smptebars=size=320x180:rate=25 -t 4 -c:v libx264 -preset ultrafast -g 25 "
                  "-pix_fmt yuv420p -f mpegts " + d + "/still.ts")) {
      // All or nothing: one failed command empties every field, so testing liveTs alone tells
      // whether the media exist.
      return MediaFiles{};
    }
    f.liveTs = readFile(f.dir / "live.ts");
    f.audioTs = readFile(f.dir / "audio.ts");
    f.blackTs = readFile(f.dir / "black.ts");
    f.stillTs = readFile(f.dir / "still.ts");
    f.playlist = readFile(f.dir / "hls" / "index.m3u8");
    for (const auto& entry : std::filesystem::directory_iterator(f.dir / "hls")) {
      // Keyed by bare file name, such as seg0.ts, to be served beside the playlist that refers to
      // them.
      if (entry.path().extension() == ".ts") f.segments[entry.path().filename().string()] = readFile(entry.path());
    }
    std::filesystem::remove_all(f.dir);
    return f;
  }();
  return files;
}

void serveFixtures(testsupport::LocalHttpServer& server) {
  const MediaFiles& m = mediaFiles();
  server.serve("/live.ts", {200, "video/mp2t", m.liveTs});
  server.serve("/audio.ts", {200, "video/mp2t", m.audioTs});
  // The clip's average bytes per second: 600000 bytes over 6 seconds would give 100000.
  server.serve("/paced/live.ts", {200, "video/mp2t", m.liveTs,
                                  static_cast<long long>(static_cast<double>(m.liveTs.size()) / kLiveTsSeconds)});
  server.serve("/hls/index.m3u8", {200, "application/vnd.apple.mpegurl", m.playlist});
  for (const auto& [name, bytes] : m.segments) server.serve("/hls/" + name, {200, "video/mp2t", bytes});
  // The same playlist, but no segment is served under /dead/, so it loads and then everything it
  // lists is missing.
  server.serve("/dead/index.m3u8", {200, "application/vnd.apple.mpegurl", m.playlist});
  server.serve("/black.ts", {200, "video/mp2t", m.blackTs});
  server.serve("/still.ts", {200, "video/mp2t", m.stillTs});
  server.serve("/forbidden.ts", {403, "text/plain", "forbidden"});
  server.serve("/blocked.ts", {451, "text/plain", "unavailable for legal reasons"});
  server.serve("/busy.ts", {429, "text/plain", "slow down"});
  server.serve("/broken.ts", {500, "text/plain", "internal error"});
  std::string garbage;
  // Noise that is the same on every run: unsigned overflow wraps, and the cast keeps the low 8
  // bits. It begins with 0 for i = 0 and 187 for i = 1.
  for (unsigned i = 0; garbage.size() < 65536; ++i) garbage += static_cast<char>((i * 2654435761u) >> 13);
  server.serve("/garbage.ts", {200, "application/octet-stream", garbage});
  const std::string start = m.liveTs.substr(0, 1024);
  // `start` is captured by value because the handler runs after this function has returned.
  server.on("/stalled.ts", [start](int socket, const std::atomic<bool>& stopping) {
    // Promises 100000000 bytes, of which 1024 follow; the connection then stays open and silent
    // until the server stops.
    testsupport::sendAll(socket, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: 100000000\r\n\r\n");
    testsupport::sendAll(socket, start);
    while (!stopping.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  // Status 200 with a web page as its body, so the status alone does not show that nothing can be
  // played.
  server.serve("/page.html", {200, "text/html",
                              "<!DOCTYPE html><html><head><title>x</title></head><body><p>not a stream</p></body></html>"});
}

}  // namespace tivora::testing
