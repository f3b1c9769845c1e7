// Writes that fail for real: the system's limit on file size
// (RLIMIT_FSIZE) set below the store's size makes every page write past it
// fail with EFBIG, for root too, while reads and opens go on working. The
// signal such a write raises is ignored, so the write just fails.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <csignal>

namespace tivora::testsupport {

// While it lives, this process cannot write a file past `bytes`.
class WriteFault {
 public:
  explicit WriteFault(rlim_t bytes = 4096) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit low = previous_;
    low.rlim_cur = bytes;
    active_ = setrlimit(RLIMIT_FSIZE, &low) == 0;
  }
  ~WriteFault() { end(); }
  WriteFault(const WriteFault&) = delete;
  WriteFault& operator=(const WriteFault&) = delete;

  bool active() const { return active_; }
  // Lifts the limit again (the write fault was a passing one).
  void end() {
    if (!active_) return;
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
    active_ = false;
  }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = SIG_DFL;
  bool active_ = false;
};

// The same limit imposed on another process (a child started with SIGXFSZ
// ignored). True when set.
inline bool limitFileSizeOf(pid_t pid, rlim_t bytes = 4096) {
  rlimit low{bytes, bytes};
  return prlimit(pid, RLIMIT_FSIZE, &low, nullptr) == 0;
}

}  // namespace tivora::testsupport
