// The libvlc engine behind the probe player, and the probe record.
//
// One engine instance lives from start-up to shutdown. At most one probe (a
// media and its player) exists at a time; the check run starts and ends it.
//
// Thread safety: openProbeEngine and closeProbeEngine run on the UI thread
// while no probe can start. hasProbe may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>

struct libvlc_instance_t;

namespace tivora {

// The engine and whether a probe exists. The probe itself (its media and
// player) belongs to the check run.
struct ProbePlayer {
  libvlc_instance_t* instance = nullptr;
  // Set while a probe exists; a reload is refused meanwhile.
  std::atomic<bool> probeActive{false};
  // Probes of a parallel run that exist now.
  std::atomic<int> probesPlaying{0};
};

// The process-wide record; the application object owns it and binds it.
ProbePlayer& probePlayer();
void bindProbePlayer(ProbePlayer* player);

// Creates the engine: no window, no sound, and only the plugins of the
// probe's own libvlccore (checker/probe_vlc/), so that nothing but network
// addresses can be opened; on the system's libvlccore no engine is made.
// On failure shows "播放器初始化失败！" and leaves the instance empty;
// returns whether it exists.
bool openProbeEngine();

// Creates the engine for a program without a window (the command-line
// companion): the same engine without libvlc's messages. Shows nothing;
// returns whether it exists.
bool openHeadlessProbeEngine();

// Releases the engine. A probe still playing is not ended first.
void closeProbeEngine();

// Whether a probe exists (its player is set).
bool hasProbe();

// The native window the probe draws into (an X11 window id, or 0 when the
// platform gives none). Set by the window once its hidden surface exists.
void setProbeSurface(std::uintptr_t nativeWindow);
std::uintptr_t probeSurface();

}  // namespace tivora
