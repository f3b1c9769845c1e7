// Starting a program and ending one by its executable's file name.
//
// Plain POSIX over /proc; no shell is ever involved, so every argument
// reaches the program exactly as given.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivora {

struct SpawnResult {
  pid_t pid = -1;  // the started process, -1 when none was started
  int error = 0;   // errno of the failure, 0 when started
};

// Starts `program` with `arguments` after it (argv[0] is `program`). A program
// without "/" is looked up in PATH. The child gets the default signal
// handling, an empty signal mask, a session of its own and none of this
// process's descriptors beyond 0, 1 and 2. The caller reaps the child.
SpawnResult spawnProgram(const std::string& program, const std::vector<std::string>& arguments);

// Whether `path` names a regular file this process may execute.
bool isExecutableFile(const std::string& path);

// The file-name part of `path`: what follows its last "/".
std::string fileNamePart(std::string_view path);

// The processes of this user (this one excepted), in ascending process-ID
// order, whose executable has the file name `name`, letter case ignored. The
// name comes from the process's executable link, or from its first argument
// (a process may have been started under another name than its file's); the
// kernel's 15-byte short name is never used. An empty name matches nothing.
std::vector<pid_t> processesNamed(std::string_view name);

// Ends (SIGTERM) the first of processesNamed(name); returns its process ID,
// or nothing when no process could be ended.
std::optional<pid_t> terminateProcessByName(std::string_view name);

// The player this program started last: rememberStartedPlayer notes it (by
// process ID and start time, so a reused process ID is never mistaken for
// it); endStartedPlayer ends it (SIGTERM to its process group, which also
// ends a wrapper script's player, and to the process itself) while it still
// runs, and returns its process ID. A player the user started on their own
// is never touched, whatever its name.
void rememberStartedPlayer(pid_t pid);
std::optional<pid_t> endStartedPlayer();

// Reaps the child `pid` once it has ended, so that a closed player leaves no
// zombie behind: one job on the program's runner looks after every started
// player until the last has ended. Children left when the runner stops are
// looked after by the next call, or go with the process.
void reapWhenEnded(pid_t pid);

}  // namespace tivora
