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
#include <memory>
#include <string>

struct libvlc_instance_t;

namespace tivora {

// What a probe has shown so far.
struct ProbeObservation {
  bool playing = false;       // the Playing notification came
  long long playingDelayMs = 0;  // from play to Playing
  bool failed = false;        // an error, a stop or the end came
  long long decodedFrames = 0;   // decoded audio and video frames
};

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
  // that play many at once. Nothing when libvlc gives no media or no player.
  static std::unique_ptr<Probe> startProbe(libvlc_instance_t* engine, const std::string& address,
                                           std::uintptr_t surface, bool oneDecoderThread = false);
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

  // The delay, the picture size and the bitrate so far. The bitrate is the
  // bytes libvlc's input read since play over the time since play: a live
  // source gives its stream no faster than it plays. libvlc updates its
  // read counter only every few hundred milliseconds, so the time taken is
  // when observe() saw the counter change, not now.
  virtual ProbeMeasure measure() const = 0;

  // Releases the player, then the media; later calls do nothing.
  virtual void endProbe() = 0;

 protected:
  Probe() = default;
  std::uint64_t startMs_ = 0;
};

}  // namespace tivora
