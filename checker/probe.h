// One probe: a stream address played through libvlc where nobody sees it,
// with what libvlc has told about it so far.
//
// The probe owns its media and its player; destroying it (or endProbe)
// releases the player, then the media. libvlc's notifications arrive on
// libvlc's own threads and only set flags here, so reading them never waits
// for libvlc and libvlc never waits for a reader.
//
// Thread safety: startProbe, observe, readProbeSize, muteProbe and endProbe
// belong to one thread (the check run's); the flags are written by libvlc's
// threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct libvlc_instance_t;

namespace tivora {

// What a probe has shown so far.
struct ProbeObservation {
  bool playing = false;       // the Playing notification came
  long long playingDelayMs = 0;  // from play to Playing
  bool failed = false;        // an error, a stop or the end came
  long long decodedFrames = 0;   // decoded audio and video frames
  long long decodedVideo = 0;    // of which pictures
  long long readBytes = 0;       // what libvlc's input has read
  int videoTracks = 0;           // video tracks the player has found
};

// How the decoded pictures looked, from a small luma signature of each.
struct ProbePicture {
  long long frames = 0;    // pictures measured
  bool varied = false;     // one of them was not a single colour
  bool moved = false;      // two following ones differed
};

// For the benchmark: whether the thread CPU time spent computing the
// pictures' signatures is added up (off unless asked), and the sum so far.
struct SignatureTime {
  long long cpuNs = 0;     // on libvlc's video threads, inside the signature only
  long long pictures = 0;  // pictures measured meanwhile
};
void timePictureSignatures(bool on);
SignatureTime pictureSignatureTime();

// What a probe measured of its stream, for the check history.
struct ProbeMeasure {
  long long delayMs = 0;   // play to the first decoded frame seen; 0 when none came
  unsigned width = 0;      // picture size, 0 when unknown
  unsigned height = 0;
  long long bitrate = 0;   // bits per second read since play; 0 when nothing was decoded
};

// A probe as the check run sees it. startProbe makes one that plays through
// libvlc; tests give the run probes of their own through a ProbeOpener.
class Probe {
 public:
  // Starts a probe on `engine` for `address` (GBK, as the row holds it).
  // The player draws into a small buffer of the probe's own and plays no
  // sound, so no probe ever shows a window, however many play at once;
  // `surface` (the window's hidden native child, or 0) is not drawn into.
  // `oneDecoderThread` keeps the video decoder to one thread, for probes
  // that play many at once. `mediaOptions` (":name=value", UTF-8) go to the
  // media before it plays. Nothing when libvlc gives no media or no player.
  static std::unique_ptr<Probe> startProbe(libvlc_instance_t* engine, const std::string& address,
                                           std::uintptr_t surface, bool oneDecoderThread = false,
                                           const std::vector<std::string>& mediaOptions = {});
  virtual ~Probe() = default;
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // Uptime right after the player was told to play.
  std::uint64_t startMs() const { return startMs_; }

  // The notifications so far and the decoded-frame counters now.
  virtual ProbeObservation observe() const = 0;

  // libvlc's picture size of the first video track: 0 when it gave one
  // (either value may be 0); otherwise the outputs keep their values.
  virtual int readProbeSize(unsigned* width, unsigned* height) const = 0;
  virtual void muteProbe() = 0;
  // Stops decoding the sound (it plays no part in judging the pictures).
  virtual void dropSound() {}

  // The delay, the picture size and the bitrate so far. The bitrate is the
  // bytes libvlc's input read since play over the time since play: a live
  // source gives its stream no faster than it plays. libvlc updates its
  // read counter only every few hundred milliseconds, so the time taken is
  // when observe() saw the counter change, not now.
  virtual ProbeMeasure measure() const = 0;

  // The pictures so far (none for a probe that draws nothing).
  virtual ProbePicture picture() const { return {}; }

  // Releases the player, then the media; later calls do nothing.
  virtual void endProbe() = 0;

  // Who is told, on the notifying thread, each time libvlc has news of the
  // probe, so a waiting run looks at once instead of at its next poll. It
  // must only wake someone: never call back into the probe.
  void setListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    listener_ = std::move(listener);
  }

 protected:
  Probe() = default;
  // Any thread.
  void tellListener() const {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    if (listener_) listener_();
  }
  std::uint64_t startMs_ = 0;

 private:
  mutable std::mutex listenerMutex_;
  std::function<void()> listener_;
};

}  // namespace tivora
