#include "checker/probe_engine.h"

#include <vlc/vlc.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <iterator>

#include "common/gbk.h"
#include "common/process_slot.h"
#include "uikit/bridge/prompts.h"

namespace tivora {

namespace {
std::atomic<std::uintptr_t> gSurface{0};
}  // namespace

namespace {

// Every probe brings libvlc threads of its own; the allocator would give
// each new thread an arena that keeps its freed memory, and a parallel run
// would leave hundreds of megabytes behind. Two arenas serve the few
// threads that allocate much at once.
void limitAllocatorArenas() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace

ProbePlayer& probePlayer() { return processSlot<ProbePlayer>().get(); }
void bindProbePlayer(ProbePlayer* player) { processSlot<ProbePlayer>().bind(player); }

bool openProbeEngine() {
  limitAllocatorArenas();
  ProbePlayer& p = probePlayer();
  p.instance = libvlc_new(0, nullptr);
  if (p.instance == nullptr) {
    showMessage(gbkFromUtf8("播放器初始化失败！"));
    return false;
  }
  return true;
}

bool openHeadlessProbeEngine() {
  static const char* const kArguments[] = {"--quiet", "--vout=dummy", "--aout=dummy", "--no-video-title-show"};
  limitAllocatorArenas();
  ProbePlayer& p = probePlayer();
  p.instance = libvlc_new(static_cast<int>(std::size(kArguments)), kArguments);
  return p.instance != nullptr;
}

void closeProbeEngine() {
  ProbePlayer& p = probePlayer();
  if (p.instance != nullptr) libvlc_release(p.instance);
  p.instance = nullptr;
}

bool hasProbe() { return probePlayer().probeActive.load() || probePlayer().probesPlaying.load() > 0; }

void setProbeSurface(std::uintptr_t nativeWindow) { gSurface.store(nativeWindow); }
std::uintptr_t probeSurface() { return gSurface.load(); }

}  // namespace tivora
