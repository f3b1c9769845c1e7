#include "checker/probe.h"

#include <vlc/vlc.h>

#include <algorithm>
#include <atomic>
#include <ctime>

#include "common/gbk.h"
#include "common/source_address.h"
#include "common/uptime.h"

namespace tivora {

namespace {

// A probe's pictures are tiny: the size read back comes from the stream,
// not from this format.
constexpr unsigned kScratchWidth = 32;
constexpr unsigned kScratchHeight = 18;
constexpr unsigned kScratchPitch = kScratchWidth * 4;

constexpr int kPixels = static_cast<int>(kScratchWidth * kScratchHeight);
// A picture whose luma varies less than this (variance, levels squared) is
// one colour; two pictures differ when this many pixels moved by more than
// kMovedLevels from the first one, which encoder noise on a still picture
// never reaches.
constexpr long long kUniformVariance = 16;
constexpr int kMovedLevels = 10;
constexpr int kMovedPixels = 2;

// Where the player draws, and what the pictures drawn there looked like.
// The buffer and the previous luma belong to libvlc's video thread; the
// results are read by the run.
struct PictureWatch {
  std::unique_ptr<unsigned char[]> pixels{new unsigned char[kScratchPitch * kScratchHeight]};
  unsigned char firstLuma[kPixels] = {};
  bool haveFirst = false;
  std::atomic<long long> frames{0};
  std::atomic<bool> varied{false};
  std::atomic<bool> moved{false};
};

void* lockPicture(void* opaque, void** planes) {
  planes[0] = static_cast<PictureWatch*>(opaque)->pixels.get();
  return nullptr;
}
void unlockPicture(void*, void*, void* const*) {}

std::atomic<bool> gTimeSignatures{false};
std::atomic<long long> gSignatureNs{0};
std::atomic<long long> gSignaturePictures{0};

long long threadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void measurePicture(PictureWatch* w);

// A 32x18 picture costs a few hundred additions: its luma, their variance,
// and how many pixels moved since the first picture.
void showPicture(void* opaque, void*) {
  PictureWatch* w = static_cast<PictureWatch*>(opaque);
  if (!gTimeSignatures.load(std::memory_order_relaxed)) {
    measurePicture(w);
    return;
  }
  const long long start = threadCpuNs();
  measurePicture(w);
  gSignatureNs.fetch_add(threadCpuNs() - start);
  gSignaturePictures.fetch_add(1);
}

void measurePicture(PictureWatch* w) {
  unsigned char luma[kPixels];
  long long sum = 0;
  long long squares = 0;
  const unsigned char* p = w->pixels.get();
  for (int i = 0; i < kPixels; ++i, p += 4) {
    // B, G, R, X in memory.
    const int y = (29 * p[0] + 150 * p[1] + 77 * p[2]) >> 8;
    luma[i] = static_cast<unsigned char>(y);
    sum += y;
    squares += static_cast<long long>(y) * y;
  }
  const long long variance = (squares - sum * sum / kPixels) / kPixels;
  if (variance >= kUniformVariance) w->varied.store(true);
  // Against the first picture, not the one before: slow motion adds up,
  // while a still picture stays what it was.
  if (w->haveFirst) {
    int movedPixels = 0;
    for (int i = 0; i < kPixels; ++i) {
      const int d = luma[i] - w->firstLuma[i];
      if (d > kMovedLevels || d < -kMovedLevels) ++movedPixels;
    }
    if (movedPixels >= kMovedPixels) w->moved.store(true);
  } else {
    std::copy(luma, luma + kPixels, w->firstLuma);
    w->haveFirst = true;
  }
  w->frames.fetch_add(1);
}
void playSamples(void*, const void*, unsigned, int64_t) {}

// The probe that plays through libvlc.
class VlcProbe final : public Probe {
 public:
  VlcProbe() = default;
  ~VlcProbe() override { endProbe(); }

  ProbeObservation observe() const override;
  int readProbeSize(unsigned* width, unsigned* height) const override;
  void muteProbe() override;
  void dropSound() override;
  ProbeMeasure measure() const override;
  ProbePicture picture() const override;
  void endProbe() override;

  static void onEvent(const libvlc_event_t* event, void* self);

  libvlc_media_t* media_ = nullptr;
  libvlc_media_player_t* player_ = nullptr;
  std::atomic<bool> playing_{false};
  std::atomic<bool> failed_{false};
  std::atomic<std::uint64_t> playingAtMs_{0};
  // When observe() first counted a decoded frame.
  mutable std::atomic<std::uint64_t> firstDecodedAtMs_{0};
  // The read counter as observe() last saw it change, and when.
  mutable long long readBytes_ = 0;
  mutable std::uint64_t readBytesAtMs_ = 0;
  // Where the player draws its pictures; it outlives the player.
  std::unique_ptr<PictureWatch> scratch_;
};

}  // namespace

void timePictureSignatures(bool on) { gTimeSignatures.store(on); }

SignatureTime pictureSignatureTime() {
  SignatureTime t;
  t.cpuNs = gSignatureNs.load();
  t.pictures = gSignaturePictures.load();
  return t;
}

std::unique_ptr<Probe> Probe::startProbe(libvlc_instance_t* engine, const std::string& address,
                                         std::uintptr_t surface, bool oneDecoderThread,
                                         const std::vector<std::string>& mediaOptions) {
  if (engine == nullptr) return nullptr;
  std::unique_ptr<VlcProbe> probe(new VlcProbe);
  // libvlc takes UTF-8 locations; rows keep GBK. A line label is for
  // people: the stream does not know it.
  probe->media_ = libvlc_media_new_location(engine, utf8FromGbk(addressForPlaying(address)).c_str());
  if (probe->media_ == nullptr) return nullptr;
  // A verdict needs one decoded frame; a thread pool and its frames per
  // probe only cost memory when sixteen play at once.
  if (oneDecoderThread) libvlc_media_add_option(probe->media_, ":avcodec-threads=1");
  // The source's own headers (a playlist's User-Agent and Referer).
  for (const std::string& option : mediaOptions) libvlc_media_add_option(probe->media_, option.c_str());
  probe->player_ = libvlc_media_player_new_from_media(probe->media_);
  if (probe->player_ == nullptr) return nullptr;  // the destructor releases the media
  libvlc_event_manager_t* events = libvlc_media_player_event_manager(probe->player_);
  for (libvlc_event_e kind : {libvlc_MediaPlayerPlaying, libvlc_MediaPlayerEncounteredError,
                              libvlc_MediaPlayerStopped, libvlc_MediaPlayerForward,
                              libvlc_MediaPlayerEndReached}) {
    libvlc_event_attach(events, kind, &VlcProbe::onEvent, probe.get());
  }
  // Never a window, not even the hidden surface: with several probes at
  // once, every player but the one holding the surface made a window of its
  // own on the display. Each probe's pictures go to its own scratch buffer.
  (void)surface;
  probe->scratch_.reset(new PictureWatch);
  libvlc_video_set_callbacks(probe->player_, lockPicture, unlockPicture, showPicture, probe->scratch_.get());
  libvlc_video_set_format(probe->player_, "RV32", kScratchWidth, kScratchHeight, kScratchPitch);
  libvlc_audio_set_callbacks(probe->player_, playSamples, nullptr, nullptr, nullptr, nullptr, nullptr);
  libvlc_audio_set_format(probe->player_, "S16N", 44100, 2);
  libvlc_media_player_play(probe->player_);
  probe->startMs_ = uptimeMs();
  return probe;
}

void VlcProbe::onEvent(const libvlc_event_t* event, void* self) {
  VlcProbe* probe = static_cast<VlcProbe*>(self);
  if (event->type == libvlc_MediaPlayerPlaying) {
    if (!probe->playing_.load()) {
      probe->playingAtMs_.store(uptimeMs());
      probe->playing_.store(true);
    }
  } else {
    probe->failed_.store(true);
  }
  probe->tellListener();
}

ProbeObservation VlcProbe::observe() const {
  ProbeObservation seen;
  // The flags first: a failure seen now came after any frames counted below.
  seen.failed = failed_.load();
  seen.playing = playing_.load();
  if (seen.playing) {
    const std::uint64_t at = playingAtMs_.load();
    seen.playingDelayMs = at > startMs_ ? static_cast<long long>(at - startMs_) : 0;
  }
  if (media_ != nullptr) {
    libvlc_media_stats_t stats{};
    if (libvlc_media_get_stats(media_, &stats)) {
      seen.decodedFrames = static_cast<long long>(stats.i_decoded_video) + stats.i_decoded_audio;
      seen.decodedVideo = stats.i_decoded_video;
      seen.readBytes = stats.i_read_bytes;
      if (stats.i_read_bytes > readBytes_) {
        readBytes_ = stats.i_read_bytes;
        readBytesAtMs_ = uptimeMs();
      }
    }
  }
  if (seen.decodedFrames > 0 && firstDecodedAtMs_.load() == 0) firstDecodedAtMs_.store(uptimeMs());
  if (player_ != nullptr) seen.videoTracks = std::max(0, libvlc_video_get_track_count(player_));
  return seen;
}

ProbePicture VlcProbe::picture() const {
  ProbePicture p;
  if (!scratch_) return p;
  // The count first: the flags of every picture counted are set by then.
  p.frames = scratch_->frames.load();
  p.moved = scratch_->moved.load();
  p.varied = scratch_->varied.load();
  return p;
}

ProbeMeasure VlcProbe::measure() const {
  ProbeMeasure m;
  const std::uint64_t decodedAt = firstDecodedAtMs_.load();
  if (decodedAt == 0 || media_ == nullptr) return m;
  m.delayMs = decodedAt > startMs_ ? static_cast<long long>(decodedAt - startMs_) : 0;
  unsigned w = 0;
  unsigned h = 0;
  if (readProbeSize(&w, &h) == 0) {
    m.width = w;
    m.height = h;
  }
  long long bytes = readBytes_;
  std::uint64_t at = readBytesAtMs_;
  if (bytes == 0) {
    // Never seen changing: the best there is, the counter now.
    libvlc_media_stats_t stats{};
    if (libvlc_media_get_stats(media_, &stats)) bytes = stats.i_read_bytes;
    at = uptimeMs();
  }
  if (bytes > 0 && at > startMs_) m.bitrate = bytes * 8 * 1000 / static_cast<long long>(at - startMs_);
  return m;
}

int VlcProbe::readProbeSize(unsigned* width, unsigned* height) const {
  if (player_ == nullptr) return -1;
  unsigned w = 0;
  unsigned h = 0;
  const int status = libvlc_video_get_size(player_, 0, &w, &h);
  if (status == 0) {
    *width = w;
    *height = h;
  }
  return status;
}

void VlcProbe::muteProbe() {
  if (player_ != nullptr) libvlc_audio_set_volume(player_, 0);
}

void VlcProbe::dropSound() {
  // The input thread deselects the track when it gets to it; no wait here.
  if (player_ != nullptr) libvlc_audio_set_track(player_, -1);
}

void VlcProbe::endProbe() {
  // The player first: releasing it ends its notifications, and the media
  // must outlive it.
  if (player_ != nullptr) libvlc_media_player_release(player_);
  player_ = nullptr;
  if (media_ != nullptr) libvlc_media_release(media_);
  media_ = nullptr;
}

}  // namespace tivora
