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
struct libvlc_media_t;
struct libvlc_media_player_t;
struct libvlc_event_manager_t;

namespace tivora {

struct ProbePlayer {
  libvlc_instance_t* instance = nullptr;
  libvlc_media_t* media = nullptr;
  std::atomic<libvlc_media_player_t*> player{nullptr};
  libvlc_event_manager_t* eventManager = nullptr;
};

// The process-wide probe record.
ProbePlayer& probePlayer();

// Creates the engine (libvlc_new with no arguments). On failure shows
// "播放器初始化失败！" and leaves the instance empty; returns whether it exists.
bool openProbeEngine();

// Releases the engine. A probe still playing is not ended first.
void closeProbeEngine();

// Whether a probe exists (its player is set).
bool hasProbe();

// The native window the probe draws into (an X11 window id, or 0 when the
// platform gives none). Set by the window once its hidden surface exists.
void setProbeSurface(std::uintptr_t nativeWindow);
std::uintptr_t probeSurface();

}  // namespace tivora
