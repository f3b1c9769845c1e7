// Streams served on 127.0.0.1 for the check run's tests: media made by
// ffmpeg once per test program, served by the local HTTP server, a port that
// accepts and never answers, and a port nobody listens on.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/local_http_server.h"
#include "tests/support/loopback_socket.h"

namespace tivora::testing {

// Accepts connections and keeps them open without a word.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  int port() const { return listener_.port(); }

 private:
  testsupport::LoopbackListener listener_;
  std::atomic<bool> stopping_{false};
  std::vector<int> held_;
  std::thread acceptor_;
};

// Accepts connections, reads what comes and never answers; counts the
// connections open at once (a connection ends when the client closes it).
class CountingPort {
 public:
  CountingPort();
  ~CountingPort();
  int port() const { return listener_.port(); }
  int mostAtOnce() const { return most_.load(); }
  int accepted() const { return accepted_.load(); }

 private:
  void loop();
  testsupport::LoopbackListener listener_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> most_{0};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// A live RTMP stream: nginx with its RTMP module on a port of 127.0.0.1,
// fed by ffmpeg with live.ts in a loop. Both processes end with the object.
class RtmpRelay {
 public:
  RtmpRelay();
  ~RtmpRelay();
  // Empty when nginx, its RTMP module or ffmpeg could not be started.
  const std::string& url() const { return url_; }
  const std::string& whyNot() const { return whyNot_; }

 private:
  std::filesystem::path dir_;
  int nginx_ = -1;
  int ffmpeg_ = -1;
  std::string url_;
  std::string whyNot_;
};

// A port on 127.0.0.1 that refuses connections (bound once, then closed).
int closedPort();

// How long live.ts plays.
constexpr double kLiveTsSeconds = 6.0;

// The media files, made once: live.ts (640x360 H.264 + AAC), audio.ts (AAC
// only) and an HLS playlist hls/index.m3u8 with its segments. Empty when
// ffmpeg failed.
struct MediaFiles {
  std::filesystem::path dir;
  std::string liveTs, audioTs, playlist;
  std::string blackTs, stillTs;  // video only: all black, and colour bars that never move
  std::map<std::string, std::string> segments;  // name -> bytes
};
const MediaFiles& mediaFiles();

// A server with every fixture on it: /live.ts, /audio.ts, /hls/index.m3u8
// and its segments, /dead/index.m3u8 (the segments missing), /page.html,
// /paced/live.ts (live.ts at its own bitrate, as a live source gives it),
// and nothing at /missing.ts; for the reasons: /black.ts, /still.ts,
// /forbidden.ts (403), /blocked.ts (451), /busy.ts (429), /broken.ts (500),
// /garbage.ts (200 with bytes that are no stream) and /stalled.ts (the
// head and the first kilobyte of live.ts, then nothing).
void serveFixtures(testsupport::LocalHttpServer& server);

}  // namespace tivora::testing
