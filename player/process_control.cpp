#include "player/process_control.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "common/job_runner.h"

extern char** environ;

namespace tivora {
namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

std::optional<std::string> readLink(const std::string& path) {
  std::string buffer(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The first NUL-terminated field of /proc/<pid>/cmdline: argv[0].
std::optional<std::string> firstArgument(const std::string& procDir) {
  const int fd = ::open((procDir + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[512];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.find('\0') != std::string::npos || text.size() > 65536) break;
  }
  ::close(fd);
  const std::size_t end = text.find('\0');
  if (end != std::string::npos) text.resize(end);
  if (text.empty()) return std::nullopt;
  return text;
}

bool processHasName(const std::string& procDir, std::string_view name) {
  if (std::optional<std::string> exe = readLink(procDir + "/exe")) {
    // An executable replaced or removed since it started keeps its old name.
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe->size() > kDeleted.size() && exe->ends_with(kDeleted)) exe->resize(exe->size() - kDeleted.size());
    if (sameNameIgnoringCase(fileNamePart(*exe), name)) return true;
  }
  if (std::optional<std::string> first = firstArgument(procDir)) {
    if (sameNameIgnoringCase(fileNamePart(*first), name)) return true;
  }
  return false;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::string fileNamePart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

SpawnResult spawnProgram(const std::string& program, const std::vector<std::string>& arguments) {
  SpawnResult result;
  if (program.empty()) {
    result.error = ENOENT;
    return result;
  }
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    result.error = rc;
    return result;
  }
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
    posix_spawnattr_destroy(&attr);
    result.error = rc;
    return result;
  }

  // The player must not inherit what this program ignores or blocks, nor
  // stop with it when the terminal it was started from goes away.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
  flags |= POSIX_SPAWN_SETSID;
#endif
  int rc = posix_spawnattr_setflags(&attr, flags);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // A long-running player must not keep the store file (and its lock) open.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    result.error = rc;
    return result;
  }
  result.pid = pid;
  return result;
}

std::vector<pid_t> processesNamed(std::string_view name) {
  std::vector<pid_t> found;
  if (name.empty()) return found;
  std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) return found;

  std::vector<pid_t> candidates;
  const pid_t self = ::getpid();
  const uid_t user = ::geteuid();
  while (const dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == self) continue;
    struct stat st {};
    const std::string dir = std::string("/proc/") + entry->d_name;
    if (::stat(dir.c_str(), &st) != 0 || st.st_uid != user) continue;
    candidates.push_back(static_cast<pid_t>(pid));
  }
  std::sort(candidates.begin(), candidates.end());
  for (pid_t pid : candidates) {
    if (processHasName("/proc/" + std::to_string(pid), name)) found.push_back(pid);
  }
  return found;
}

std::optional<pid_t> terminateProcessByName(std::string_view name) {
  for (pid_t pid : processesNamed(name)) {
    // One that ended since the walk is not running any more; the next one is
    // then the first running match.
    if (::kill(pid, SIGTERM) == 0) return pid;
  }
  return std::nullopt;
}

namespace {

// The started players not reaped yet, whether a job is reaping them, and
// the last player started with its start time (0: none).
struct Reaping {
  std::mutex mutex;
  std::vector<pid_t> children;
  bool jobRunning = false;
  pid_t player = -1;
  unsigned long long playerStart = 0;
};

// The start time of process `pid` (clock ticks after boot, field 22 of its
// stat line), 0 when it is gone or unreadable.
unsigned long long processStartTime(pid_t pid) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[1024];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buffer[n] = '\0';
  // The name in parentheses may hold blanks; fields are counted after it.
  const char* p = std::strrchr(buffer, ')');
  if (p == nullptr) return 0;
  ++p;
  for (int field = 3; field <= 22 && *p != '\0'; ++field) {
    while (*p == ' ') ++p;
    if (field == 22) return std::strtoull(p, nullptr, 10);
    while (*p != ' ' && *p != '\0') ++p;
  }
  return 0;
}

Reaping& reaping() {
  static Reaping r;
  return r;
}

// Reaps the children that have ended.
void reapEnded(Reaping& r) {
  std::lock_guard<std::mutex> lock(r.mutex);
  std::erase_if(r.children, [&r](pid_t pid) {
    const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
    const bool gone = done == pid || (done < 0 && errno == ECHILD);
    if (gone && pid == r.player) {
      r.player = -1;
      r.playerStart = 0;
    }
    return gone;
  });
}

}  // namespace

void rememberStartedPlayer(pid_t pid) {
  Reaping& r = reaping();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.player = pid;
  r.playerStart = pid > 0 ? processStartTime(pid) : 0;
}

std::optional<pid_t> endStartedPlayer() {
  Reaping& r = reaping();
  std::lock_guard<std::mutex> lock(r.mutex);
  const pid_t pid = r.player;
  if (pid <= 0 || r.playerStart == 0) return std::nullopt;
  // The same process (not a later one given its ID), and not yet reaped: its
  // ID and its group's ID cannot be handed to another process meanwhile.
  const bool same = processStartTime(pid) == r.playerStart;
  r.player = -1;
  r.playerStart = 0;
  if (!same) return std::nullopt;
  const int group = ::kill(-pid, SIGTERM);
  const int self = ::kill(pid, SIGTERM);
  if (group != 0 && self != 0) return std::nullopt;
  return pid;
}

void reapWhenEnded(pid_t pid) {
  if (pid <= 0) return;
  Reaping& r = reaping();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.children.push_back(pid);
    if (r.jobRunning) return;
    r.jobRunning = true;
  }
  // One job for all running players; it ends when the last one is reaped or
  // the program shuts down.
  const auto started = jobRunner().start("player reaper", [&r](const StopToken& stop) {
    for (;;) {
      reapEnded(r);
      {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.children.empty() || stop.stopRequested()) {
          r.jobRunning = false;
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  if (!started) {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.jobRunning = false;
  }
}

}  // namespace tivora
