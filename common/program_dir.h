// Where the running program lives.
#pragma once

#include <string>

namespace tivora {

// The directory of the running executable (read from /proc/self/exe), as an
// absolute path without a trailing slash ("/" for an executable in the root),
// in the file system's own bytes (not GBK working text).
// Files that live beside the program (pz.ini, the database) are found here.
// Empty when the link cannot be read. Thread-safe; the result is cached.
std::string programDirectory();

// `directory` joined with `name` by exactly one "/".
std::string joinPath(const std::string& directory, const std::string& name);

}  // namespace tivora
