#include "checker/probe_engine.h"

#include <vlc/vlc.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <vector>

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

// The arguments every probe engine is made with. A probe shows nothing and
// plays no sound: the video goes to a dummy output unless a probe hands its
// frames to a scratch buffer of its own, so no player ever opens a window,
// however many play at once; and no probe connects to the sound server,
// whose client library sets the process's umask to 077 while it makes its
// runtime folder and puts it back afterwards, which players created on
// several threads at once turn into a lasting 077 (files the program
// writes after a check would become private). Lua scripts are not needed
// to judge a stream.
std::vector<const char*> engineArguments(bool quiet) {
  std::vector<const char*> arguments = {"--vout=dummy", "--aout=dummy", "--no-video-title-show", "--no-lua"};
  if (quiet) arguments.insert(arguments.begin(), "--quiet");
  return arguments;
}

libvlc_instance_t* newEngine(bool quiet) {
  const std::vector<const char*> arguments = engineArguments(quiet);
  return libvlc_new(static_cast<int>(arguments.size()), arguments.data());
}

}  // namespace

ProbePlayer& probePlayer() { return processSlot<ProbePlayer>().get(); }
void bindProbePlayer(ProbePlayer* player) { processSlot<ProbePlayer>().bind(player); }

bool openProbeEngine() {
  limitAllocatorArenas();
  ProbePlayer& p = probePlayer();
  p.instance = newEngine(false);
  if (p.instance == nullptr) {
    showMessage(gbkFromUtf8("播放器初始化失败！"));
    return false;
  }
  return true;
}

bool openHeadlessProbeEngine() {
  limitAllocatorArenas();
  ProbePlayer& p = probePlayer();
  p.instance = newEngine(true);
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
