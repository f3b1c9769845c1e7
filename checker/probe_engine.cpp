#include "checker/probe_engine.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <vlc/vlc.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <string>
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

// Whether libvlc runs on the probe's own libvlccore: libvlc takes its
// plugins from the folder beside it, which holds no module that opens
// files or devices, and the refusing module in its access folder. On the
// system's libvlccore (a program linked some other way) every redirect
// could open a local file, so no engine is made.
bool onProbeVlccore() {
  void* const symbol = dlsym(RTLD_DEFAULT, "vlc_module_load");
  Dl_info info{};
  if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return false;
  std::string folder = info.dli_fname;
  const std::size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return false;
  folder.resize(slash);
  const std::string access = folder + "/vlc/plugins/access/";
  struct stat st {};
  return ::stat((access + "lib" TIVORA_PROBE_PLUGIN ".so").c_str(), &st) == 0 &&
         ::stat((access + "libfilesystem_plugin.so").c_str(), &st) != 0;
}

libvlc_instance_t* newEngine(bool quiet) {
  if (!onProbeVlccore()) return nullptr;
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
