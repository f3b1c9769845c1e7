/*
 * Runs another program to its end and gives the wall time, process start included, or -1 if it
 * could not start, was killed by a signal or exited with a code other than 0.
 */
#include "timed_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>

extern char** environ;

namespace tivora::bench {

double timedRun(const std::vector<std::string>& argv) {
  // The spawn call wants writable char pointers, hence the copy. `words` must not change once
  // `args` points into its strings.
  std::vector<std::string> words = argv;
  std::vector<char*> args;
  for (std::string& a : words) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace tivora::bench
